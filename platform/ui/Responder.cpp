/*
 * Maps action names to handlers on each Responder and records which responder belongs to a widget
 * or to the application. The live responders, the attachments, the declared action names and the
 * application's link are state shared by the whole process. Constructor and destructor keep it in
 * step: a responder that goes also leaves the attachments and the application's link, so lookups
 * do not return it afterwards.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/ActionRouter.h"
#include "platform/ui/ValidatedItem.h"

#include <QSet>
#include <QWidget>

namespace ui {

namespace {

// Built on first use, so a responder made by a static initializer finds it ready.
QSet<const Responder*>& liveResponders()
{
    static QSet<const Responder*> live;
    return live;
}

QHash<const QWidget*, Responder*>& attachments()
{
    static QHash<const QWidget*, Responder*> attached;
    return attached;
}

QSet<QString>& declaredActions()
{
    static QSet<QString> declared;
    return declared;
}

// Returns a reference to the pointer, so callers set the link by assigning to the call.
Responder*& applicationLink()
{
    static Responder* link = nullptr;
    return link;
}

const char* const attachmentWatchedProperty = "ui_responderAttachmentWatched";

} // namespace

Responder::Responder()
{
    liveResponders().insert(this);
}

Responder::~Responder()
{
    liveResponders().remove(this);
    auto& attached = attachments();
    // One responder may be attached to several widgets, so the whole table is walked; erase()
    // returns the next entry to go on from.
    for (auto it = attached.begin(); it != attached.end();) {
        if (it.value() == this)
            it = attached.erase(it);
        else
            ++it;
    }
    if (applicationLink() == this)
        applicationLink() = nullptr;
}

// Looks up the pointer's value without following it, so a pointer to a destroyed responder may be
// asked about.
bool Responder::isAlive(const Responder* responder)
{
    return responder && liveResponders().contains(responder);
}

QStringList Responder::knownActions()
{
    QStringList known(declaredActions().cbegin(), declaredActions().cend());
    known.sort();
    return known;
}

void Responder::declareActions(const QStringList& actions)
{
    for (const QString& action : actions)
        declaredActions().insert(action);
}

bool Responder::performAction(const QString& action, QObject* sender)
{
    const auto found = m_handlers.constFind(action);
    if (found == m_handlers.constEnd())
        return false;
    found->perform(sender);
    return true;
}

bool Responder::validateItem(ValidatedItem& item)
{
    const auto found = m_handlers.constFind(item.action);
    if (found == m_handlers.constEnd())
        return false;
    // A handler without a validate function leaves the item as it is, and the answer is still true
    // because the action is handled.
    if (found->validate)
        found->validate(item);
    return true;
}

void Responder::handleAction(const QString& action, Perform perform, Validate validate)
{
    // Handling an action declares it too, so it appears in knownActions() without a call to
    // declareActions().
    declaredActions().insert(action);
    m_handlers.insert(action, Handler{std::move(perform), std::move(validate)});
}

void setResponder(QWidget* widget, Responder* responder)
{
    if (!widget)
        return;
    // The router tracks which window was main from the first attachment on.
    ActionRouter::instance();
    if (!responder) {
        attachments().remove(widget);
        return;
    }
    attachments().insert(widget, responder);
    // The property limits this to one connection per widget, however often its responder changes.
    // The connection removes the entry with the widget; otherwise a later widget at the same
    // address would inherit the responder.
    if (!widget->property(attachmentWatchedProperty).toBool()) {
        widget->setProperty(attachmentWatchedProperty, true);
        QObject::connect(widget, &QObject::destroyed, [widget] { attachments().remove(widget); });
    }
}

Responder* responder(const QWidget* widget)
{
    return attachments().value(widget, nullptr);
}

void setApplicationResponder(Responder* responder)
{
    ActionRouter::instance();
    applicationLink() = responder;
}

Responder* applicationResponder()
{
    return applicationLink();
}

} // namespace ui
