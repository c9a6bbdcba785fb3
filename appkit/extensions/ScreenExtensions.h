#pragma once

#include <QList>
#include <QRect>

class QScreen;

// Edges of the screen layout as they appear to a person: 0 the left, 1 the
// bottom, 2 the right, 3 the top.
enum class ScreenEdge { Left = 0, Bottom = 1, Right = 2, Top = 3 };

// The screen that reaches furthest towards the edge; of equals, the first.
// Another edge value gives the first screen; no screens give none.
QScreen* screenAtEdge(int edge);
// The same over screen frames (global coordinates, y downward): the index of
// the chosen frame, -1 for an empty list.
qsizetype indexOfScreenAtEdge(const QList<QRect>& frames, int edge);
