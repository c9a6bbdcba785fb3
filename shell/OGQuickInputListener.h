#pragma once

#include "mainwindow/commands/OGMakeItemCommand.h"
#include "platform/ipc/QuickInputMessages.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace objectstore {
class ManagedObjectContext;
}

// What the Quick Input helper asks of the library: it has none of its own.
// Requests come from the link (OGQuickInputLink) and are served one at a
// time in the order they arrived, on the main thread; a request that
// arrives while another is still running (a password panel is open for it)
// waits for it, and is answered after it.
//
//   "createItem" {entity, properties}  -> true or false
//   "tagCompletions" {substring, index} -> {completions: [text] or null, index}
//   "labelMenu"                        -> [{title, colour: "#rrggbb" or null, uri: text or null}]
//
// The properties are a map of the item's keys, made into an item by
// OGMakeItemCommand, which checks them as it checks every sender's: anything
// of this user may talk to the link, and must not set an item's uuid or
// relationships. A refused request makes nothing and is logged.
class OGQuickInputListener : public QObject
{
    Q_OBJECT

public:
    using Reply = std::function<void(const QCborValue& body)>;

    static inline const QString CreateItemRequest = quickinput::CreateItemRequest;
    static inline const QString TagCompletionsRequest = quickinput::TagCompletionsRequest;
    static inline const QString LabelMenuRequest = quickinput::LabelMenuRequest;

    static OGQuickInputListener& sharedListener();

    // Queues the request; `reply` hears its answer (an unknown request
    // answers null).
    void handleRequest(const QString& type, const QCborValue& body, Reply reply);
    bool isServing() const { return m_serving; }

    // Makes and saves the item; false when nothing was saved. A save that
    // fails answers false at once; its error is shown to the person
    // afterwards, from the event loop.
    bool createNewItem(const QString& entityName, const QCborMap& properties);
    // Nullopt for an empty substring, `index` then left as it was.
    std::optional<QStringList> tagCompletionsForSubstring(const QString& substring, qint64* index);
    QCborArray labelMenuData() const;

    // Why the request must be refused (the key at fault, or the entity), or
    // nullopt when every key is one the entity takes, of its type.
    static std::optional<QString> refusalOf(const QString& entityName, const QCborMap& properties);
    // The helper's properties as the new-item command takes them; nullopt
    // for a key that is no text.
    static std::optional<OGItemProperties> propertySetOf(const QString& entityName, const QCborMap& properties);

signals:
    // A request arrived while another was being served, and waits for it.
    void requestQueued(int waiting);

private:
    struct Waiting
    {
        QString type;
        QCborValue body;
        Reply reply;
    };
    void serveWaiting();
    QCborValue serve(const QString& type, const QCborValue& body);

    std::deque<Waiting> m_waiting;
    bool m_serving = false;
};
