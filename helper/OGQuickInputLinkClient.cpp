/*
 * Speaks the helper's side of a protocol of requests, answers and events over one
 * ipc::LinkConnection. connectToApplication opens the link, wires its signals and sends a hello;
 * only an answer with the same version sets m_greeted, and until then isConnected is false and
 * neither panel states nor the three requests go out. Events from the application become signals
 * in handleEvent, while answers are turned into plain types inside the request callbacks, nullopt
 * standing for no answer. Closing the link from this side detaches the signals first, so linkLost
 * is not emitted for it.
 */
#include "helper/OGQuickInputLinkClient.h"

#include "helper/HelperLogging.h"

#include "platform/ipc/LinkConnection.h"
#include "platform/ipc/QuickInputMessages.h"

#include <QCborArray>
#include <QCborValue>
#include <QCoreApplication>

namespace quickinputclient {
const QString HelloRequest = QStringLiteral("hello");

// Shared by createItem and fitsInMessage, so that the size is measured on the same body that is
// sent.
QCborMap createBody(const QString& entityName, const QCborMap& properties)
{
    return QCborMap{{quickinput::EntityKey, entityName}, {quickinput::PropertiesKey, properties}};
}
} // namespace quickinputclient

using namespace quickinputclient;
using namespace quickinput;

OGQuickInputLinkClient::OGQuickInputLinkClient(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock))
{
}

OGQuickInputLinkClient::~OGQuickInputLinkClient()
{
    // The connection is destroyed only after this body has run; anything it signalled then would
    // reach an object already partly destroyed.
    if (m_connection)
        m_connection->disconnect(this);
}

std::expected<void, Error> OGQuickInputLinkClient::connectToApplication(const QString& socketPath, qint64 ownerPid)
{
    // The old link goes first, so a failed attempt leaves the client with no link at all.
    disconnectFromApplication();
    auto connection = ipc::LinkConnection::connectToServer(socketPath, ownerPid);
    if (!connection)
        return std::unexpected(connection.error());
    m_connection = std::move(*connection);
    connect(m_connection.get(), &ipc::LinkConnection::eventReceived, this, &OGQuickInputLinkClient::handleEvent);
    connect(m_connection.get(), &ipc::LinkConnection::requestReceived, this,
            [this](quint64 id, const QString& type, const QCborValue&) {
                // The application asks nothing of the helper: it only tells.
                qCWarning(lcHelper).noquote() << "the application asked for the unknown" << type;
                // Null is still an answer, so the sender is not left waiting for one.
                m_connection->reply(id, QCborValue(nullptr));
            });
    // m_greeted falls before linkLost goes out, so a slot that asks isConnected gets false. The
    // connection object is kept, as it is the one emitting this signal; the next connect or
    // disconnect lets it go.
    connect(m_connection.get(), &ipc::LinkConnection::closed, this, [this] {
        m_greeted = false;
        qCInfo(lcHelper) << "lost the link to the application";
        emit linkLost();
    });
    m_connection->request(HelloRequest,
                          QCborMap{{QStringLiteral("version"), ipc::LinkConnection::Version},
                                   {QStringLiteral("pid"), QCoreApplication::applicationPid()}},
                          [this](std::optional<QCborValue> answer) {
                              if (!answer)
                                  return;
                              // An answer that is no map, or has no integer version, counts as
                              // version -1.
                              if (answer->toMap().value(QStringLiteral("version")).toInteger(-1)
                                  != ipc::LinkConnection::Version) {
                                  qCWarning(lcHelper) << "the application speaks another version of the link";
                                  m_connection->close();
                                  return;
                              }
                              // The peer is admitted and m_greeted set before the signal, because
                              // a slot on connected may send a request at once.
                              m_connection->admitPeer();
                              m_greeted = true;
                              emit connected();
                          });
    // Success here means only that the link is open and the hello was handed over; requests are
    // refused until connected.
    return {};
}

bool OGQuickInputLinkClient::isConnected() const
{
    return m_greeted && m_connection && m_connection->isOpen();
}

void OGQuickInputLinkClient::disconnectFromApplication()
{
    if (!m_connection)
        return;
    // Detaching before closing keeps the closed handler from emitting linkLost for a wanted end.
    // That handler no longer runs, so m_greeted has to be cleared here as well.
    m_connection->disconnect(this);
    m_connection->close();
    m_connection.reset();
    m_greeted = false;
}

void OGQuickInputLinkClient::sendPanelState(bool visible, bool canShow)
{
    // A state reported before the greeting is dropped, not kept for later.
    if (isConnected())
        m_connection->send(PanelStateEvent, QCborMap{{VisibleKey, visible}, {CanShowKey, canShow}});
}

bool OGQuickInputLinkClient::fitsInMessage(const QString& entityName, const QCborMap& properties)
{
    return ipc::LinkConnection::encodedSize(CreateItemRequest, createBody(entityName, properties))
           <= ipc::LinkConnection::MaximumMessageSize;
}

void OGQuickInputLinkClient::handleEvent(const QString& type, const QCborValue& body)
{
    if (type == ToggleEvent) {
        const QCborMap map = body.toMap();
        const QCborValue token = map.value(TokenKey);
        const QCborValue time = map.value(TimeKey);
        // A time counts only from 1 to 0xffffffff; anything else becomes 0. Without the upper
        // bound 4294967297 would wrap to 1 in the cast and pass for a real time. A token that is
        // not a string becomes an empty one.
        emit toggleRequested(token.isString() ? token.toString() : QString(),
                             time.isInteger() && time.toInteger() > 0 && time.toInteger() <= 0xffffffffLL
                                 ? quint32(time.toInteger())
                                 : 0);
    } else if (type == QuitEvent) {
        emit quitRequested();
    } else {
        qCDebug(lcHelper).noquote() << "ignored the application's" << type;
    }
}

bool OGQuickInputLinkClient::createItem(const QString& entityName, const QCborMap& properties,
                                        std::function<void(std::optional<bool>)> done)
{
    if (!isConnected())
        return false;
    // Only a CBOR true counts as created: false, null or another type reports false, and a missing
    // answer reports nullopt. A request id of 0 means that nothing was sent, which the caller sees
    // as false.
    return m_connection->request(CreateItemRequest, createBody(entityName, properties),
                                 [done = std::move(done)](std::optional<QCborValue> answer) {
                                     if (done)
                                         done(answer ? std::optional<bool>(answer->isTrue()) : std::nullopt);
                                 })
           != 0;
}

bool OGQuickInputLinkClient::tagCompletions(const QString& substring, qint64 index,
                                            std::function<void(std::optional<TagCompletions>)> done)
{
    if (!isConnected())
        return false;
    // Monotonic time, so setting the system clock while a request waits does not alter its age.
    const qint64 sent = m_clock->monotonicMSecs();
    // The callback holds its own share of the clock and does not touch the client, so it does not
    // depend on the client's lifetime.
    return m_connection->request(
               TagCompletionsRequest, QCborMap{{SubstringKey, substring}, {IndexKey, index}},
               [clock = m_clock, sent, index, done = std::move(done)](std::optional<QCborValue> answer) {
                   if (!done)
                       return;
                   // Tested before the age, so a lost link is reported however long the request
                   // has waited.
                   if (!answer)
                       return done(std::nullopt);
                   // An answer exactly 2000 ms old is still delivered; at 2001 ms it is dropped.
                   if (clock->monotonicMSecs() - sent > TagCompletionsMaximumAgeMs) {
                       qCDebug(lcHelper) << "dropped tag completions that came too late";
                       return;
                   }
                   const QCborMap map = answer->toMap();
                   TagCompletions result;
                   // An answer without an index takes the one that was sent.
                   result.index = map.value(IndexKey).toInteger(index);
                   const QCborValue completions = map.value(CompletionsKey);
                   // Anything but an array leaves the completions at nullopt, which differs from
                   // an empty array: that gives an empty list. Entries that are not strings are
                   // skipped.
                   if (completions.isArray()) {
                       QStringList names;
                       for (const QCborValue& name : completions.toArray())
                           if (name.isString())
                               names << name.toString();
                       result.completions = names;
                   }
                   done(result);
               })
           != 0;
}

bool OGQuickInputLinkClient::labelMenu(std::function<void(std::optional<QList<LabelMenuItem>>)> done)
{
    if (!isConnected())
        return false;
    return m_connection->request(LabelMenuRequest, QCborValue(nullptr),
                                 [done = std::move(done)](std::optional<QCborValue> answer) {
                                     if (!done)
                                         return;
                                     if (!answer)
                                         return done(std::nullopt);
                                     QList<LabelMenuItem> items;
                                     // An answer that is no array gives an empty list, not
                                     // nullopt. A missing field becomes an empty string, so an
                                     // entry without a URI reads as the no-label entry.
                                     for (const QCborValue& entry : answer->toArray()) {
                                         const QCborMap map = entry.toMap();
                                         items.append({map.value(TitleKey).toString(), map.value(ColourKey).toString(),
                                                       map.value(URIKey).toString()});
                                     }
                                     done(items);
                                 })
           != 0;
}
