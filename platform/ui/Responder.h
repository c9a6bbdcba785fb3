#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class QWidget;

namespace objectstore {
class UndoManager;
}

namespace ui {

struct ValidatedItem;

// One link of the responder chain: something that takes named actions
// ("copy", "markAsFlagged") from menus, toolbars and shortcuts. A view
// controller is attached to its view and a window controller to its window
// (setResponder); the router walks from the focus widget outwards (see
// ResponderChain) and gives an action to the first responder that answers it.
//
// A responder answers an action in validateItem() and performs it in
// performAction(). Subclasses either override both, or register each action
// with handleAction() and leave the two to the base.
class Responder
{
public:
    using Perform = std::function<void(QObject* sender)>;
    using Validate = std::function<void(ValidatedItem& item)>;

    Responder();
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Runs `action`; false when the responder refuses it after all (the
    // router beeps). The sender is the QAction, or whatever sent the action
    // by name; its tag and represented object are actionTag() and
    // representedObject().
    virtual bool performAction(const QString& action, QObject* sender);
    // True when this responder takes item.action, after setting whether it is
    // enabled (it starts enabled) and, where it wishes, its state, text and
    // icon. False lets the next responder answer.
    virtual bool validateItem(ValidatedItem& item);

    // Who answers what this responder does not. An embedded editor becomes
    // its window controller's next responder, taking over the one before.
    virtual Responder* nextResponder() const { return m_nextResponder; }
    void setNextResponder(Responder* responder) { m_nextResponder = responder; }

    // The undo manager that undo and redo of this responder's window act on;
    // the first responder of a window that has one decides.
    virtual objectstore::UndoManager* undoManager() const { return nullptr; }

    // A responder still alive: chains skip links that were destroyed while
    // someone still named them as next responder.
    static bool isAlive(const Responder* responder);

    // Every action a responder of this process has taken on so far, through
    // handleAction() or declareActions(), sorted: the commands that menus,
    // toolbars, buttons and keys are there to reach.
    static QStringList knownActions();

protected:
    // Registers an action that this responder always answers; without a
    // validation it is enabled.
    void handleAction(const QString& action, Perform perform, Validate validate = {});
    // Names the actions a responder answers in its own performAction() and
    // validateItem(), so that knownActions() lists them as well.
    static void declareActions(const QStringList& actions);

private:
    struct Handler
    {
        Perform perform;
        Validate validate;
    };
    QHash<QString, Handler> m_handlers;
    Responder* m_nextResponder = nullptr;
};

// Attaches `responder` to `widget` (a view controller to its view, a window
// controller to its window); nullptr detaches. The attachment ends when
// either is destroyed.
void setResponder(QWidget* widget, Responder* responder);
Responder* responder(const QWidget* widget);

// The last link of every chain, after the windows' own.
void setApplicationResponder(Responder* responder);
Responder* applicationResponder();

} // namespace ui
