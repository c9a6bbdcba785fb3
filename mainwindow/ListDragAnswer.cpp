/*
 * Sets the drop action before accepting; an entering drag without an action of its own takes the
 * proposed one.
 */
#include "mainwindow/ListDragAnswer.h"

#include <QDropEvent>

void answerListDrag(QDropEvent* drag, bool entering, Qt::DropAction action)
{
    if (entering) {
        drag->setDropAction(action == Qt::IgnoreAction ? drag->proposedAction() : action);
        drag->accept();
    } else if (action == Qt::IgnoreAction) {
        drag->ignore();
    } else {
        drag->setDropAction(action);
        drag->accept();
    }
}
