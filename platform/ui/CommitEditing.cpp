/*
 * Commits a context's pending edits and, once that succeeds, gives focus back to the widgets that
 * held it before.
 */
#include "platform/ui/CommitEditing.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace ui {

bool commitEditingAndRestoreFirstResponder(objectstore::ManagedObjectContext& context)
{
    struct Noted
    {
        // Guarded pointers, since the commit may delete a window or field.
        QPointer<QWidget> window;
        QPointer<QWidget> focus;
    };
    QList<Noted> noted;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (QWidget* focus = window->focusWidget())
            noted.append(Noted{window, focus});
    }
    QPointer<QWidget> applicationFocus = QApplication::focusWidget();
    if (!context.commitEditing())
        return false;
    for (const Noted& entry : noted) {
        if (entry.window && entry.focus && entry.window->focusWidget() != entry.focus && entry.focus->isEnabled())
            entry.focus->setFocus(Qt::OtherFocusReason);
    }
    // Done last, so that restoring another window's focus widget does not decide where keyboard
    // input finally goes.
    if (applicationFocus && QApplication::focusWidget() != applicationFocus && applicationFocus->isEnabled())
        applicationFocus->setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace ui
