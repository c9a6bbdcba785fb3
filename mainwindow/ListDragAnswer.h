#pragma once

#include <Qt>

class QDropEvent;

// Answers a drag entering or moving over one of the library window's lists
// with the action the list chose for that place. An entering drag is always
// taken, even where nothing can be dropped, so that the drag stays with the
// list as it moves from row to row; each move then gives the real answer.
void answerListDrag(QDropEvent* drag, bool entering, Qt::DropAction action);
