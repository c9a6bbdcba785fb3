#pragma once

#include <QString>
#include <QVariant>

class QAction;
class QObject;
class QWidget;

namespace ui {

// A QAction names the action it sends down the responder chain when it is
// triggered (by menu, toolbar or shortcut), and its enabled state, check mark,
// text and icon follow the chain's validation. A named action is routed; do
// not also connect its triggered() signal.
void setActionName(QAction* action, const QString& name);
QString actionName(const QObject* action);

// The tag of an action (a number its responder reads, such as a kind or a
// table key); 0 when none was set.
void setActionTag(QAction* action, int tag);
int actionTag(const QObject* sender);
// What the sender stands for: a QAction's data().
QVariant representedObject(const QObject* sender);

// The check mark the last validation gave: Qt::PartiallyChecked is the mixed
// state, which a QAction cannot show by itself.
Qt::CheckState actionState(const QAction* action);

// Sends `action` to the first responder of the key window's chain that
// answers it, after validating it there; beeps and answers false when nobody
// answers, the answer disables it, or the responder refuses. A command that
// raises is logged and presented as an alert instead (answering false): no
// exception leaves a command for the event loop.
bool sendAction(const QString& action, QObject* sender = nullptr);
// Validates `action` against the current chain now and answers whether it is
// enabled; an action nobody answers is disabled.
bool validateAction(QAction* action);
// Validates every named action shown outside menus or with a shortcut now.
void validateActions();

// The window whose chain follows a panel's or a sheet's: the last active
// window that is neither a panel nor modal, while it is shown.
QWidget* mainWindow();
// A window that lends the keyboard to the main window's actions (Qt::Tool).
bool isPanel(const QWidget* window);

} // namespace ui
