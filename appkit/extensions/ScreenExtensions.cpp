#include "appkit/extensions/ScreenExtensions.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// Whether `candidate` reaches further towards the edge than `current`.
// Global coordinates grow downward, so the bottom edge wants the largest
// bottom and the top edge the smallest top.
bool reachesFurther(const QRect& candidate, const QRect& current, int edge)
{
    switch (ScreenEdge(edge)) {
    case ScreenEdge::Left:
        return candidate.x() < current.x();
    case ScreenEdge::Bottom:
        return candidate.y() + candidate.height() > current.y() + current.height();
    case ScreenEdge::Right:
        return candidate.x() + candidate.width() > current.x() + current.width();
    case ScreenEdge::Top:
        return candidate.y() < current.y();
    }
    return false;
}

} // namespace

qsizetype indexOfScreenAtEdge(const QList<QRect>& frames, int edge)
{
    if (frames.isEmpty())
        return -1;
    qsizetype chosen = 0;
    for (qsizetype i = 1; i < frames.size(); ++i)
        if (reachesFurther(frames.at(i), frames.at(chosen), edge))
            chosen = i;
    return chosen;
}

QScreen* screenAtEdge(int edge)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> frames;
    for (const QScreen* screen : screens)
        frames << screen->geometry();
    const qsizetype index = indexOfScreenAtEdge(frames, edge);
    return index < 0 ? nullptr : screens.at(index);
}
