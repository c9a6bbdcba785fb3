/*
 * Runs one pairing attempt from the listening side: it accepts connections, checks the passkey
 * each one sends and records the device of a connection that passed. A request goes from its
 * connection to the matching entry in m_peers, then to the handler for its command. Entries stand
 * in order of arrival and carry their own proof flag and deadline, while the passkey, the wrong
 * guesses and the renewals belong to the attempt as a whole. A listed connection that is closed
 * here first leaves the list and loses its delegate, so that closing it cannot call back into a
 * list being changed.
 */
#include "devicesync/OGDevicePairing.h"

#include "devicesync/OGDeviceSyncManager.h"

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/NotificationCenter.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>

Q_LOGGING_CATEGORY(lcPairing, "varnoth.devicesync.pairing")

namespace {

// Empty until a test sets one, which makePasskey() takes to mean the system generator.
OGDevicePairing::RandomSource& testingRandomSource()
{
    static OGDevicePairing::RandomSource source;
    return source;
}

// The request's body as a keyed archive of the type wanted, or nothing.
template <class T> std::optional<T> unarchived(const BLIPRequest& request)
{
    // The type must match exactly and nothing is converted: a number archived in place of a
    // passkey gives nothing rather than its digits.
    auto value = KeyedArchive::unarchive(request.body());
    if (!value || value->metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return value->template value<T>();
}

} // namespace

QString OGDevicePairing::makePasskey(const RandomSource& source)
{
    const RandomSource& draw = source ? source : testingRandomSource();
    // 2^32 is no multiple of 10: values from the largest multiple up would
    // favour the low digits, so they are drawn again.
    constexpr quint32 limit = quint32(0xFFFFFFFFu / 10u) * 10u;
    QString passkey;
    // The limit is 4294967290, so just the six highest values are drawn again. A draw of
    // 1234567897 passes and adds "7 "; four rounds make eight characters, blanks included.
    for (int i = 0; i < 4; ++i) {
        quint32 value = 0;
        do
            value = draw ? draw() : QRandomGenerator::system()->generate();
        while (value >= limit);
        passkey += QChar(u'0' + char16_t(value % 10));
        passkey += QLatin1Char(' ');
    }
    return passkey;
}

void OGDevicePairing::setRandomSourceForTesting(RandomSource source)
{
    testingRandomSource() = std::move(source);
}

bool OGDevicePairing::passkeyMatches(const QString& shownPasskey, const QString& typed)
{
    // Just the shown side loses its blanks: "1 2 3 4 " becomes "1234", which a typed "1234"
    // matches and a typed "1 2 3 4" does not.
    QString expected = shownPasskey;
    expected.remove(QLatin1Char(' '));
    const QByteArray a = expected.toUtf8();
    const QByteArray b = typed.toUtf8();
    // Every byte is looked at whatever differs, so the time taken tells
    // nothing about how many leading digits were right.
    const qsizetype length = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start. The loop pads the shorter side with
    // zeros, so on its own it would take "1234" and "1234" plus a zero byte for equal.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned x = i < a.size() ? quint8(a[i]) : 0u;
        const unsigned y = i < b.size() ? quint8(b[i]) : 0u;
        difference |= x ^ y;
    }
    // Without the second test an empty passkey would match an empty text.
    return difference == 0 && !a.isEmpty();
}

OGDevicePairing::OGDevicePairing(QObject* parent, std::shared_ptr<Clock> clock)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system()), m_passkey(makePasskey())
{
    // One timer serves all peers: it is set for the earliest deadline, and closeLatePeers() sets
    // it again for those that remain.
    m_deadlineTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { closeLatePeers(); });
}

OGDevicePairing::~OGDevicePairing()
{
    stop();
}

std::expected<void, Error> OGDevicePairing::start()
{
    // Calling this while listening changes nothing and counts as success. After a failed open the
    // listener is dropped, so a later call starts with a new one.
    if (isListening())
        return {};
    m_listener = std::make_unique<BLIPListener>(0);
    m_listener->setPickAvailablePort(true);
    m_listener->setClock(m_clock);
    m_listener->setDelegate(this);
    m_listener->setMaxIncomingMessageSize(MaximumMessageSize);
    m_listener->setBonjourServiceType(ServiceType);
    auto opened = m_listener->open();
    if (!opened) {
        qCWarning(lcPairing) << "The pairing listener did not open:" << opened.error().debugDescription();
        m_listener.reset();
        return std::unexpected(opened.error());
    }
    return {};
}

void OGDevicePairing::stop()
{
    closeAllPeers();
    m_deadlineTimer->stop();
    if (m_listener) {
        // Cleared before the close, because stop() also runs from the destructor and the listener
        // must not call back into an object that is going away.
        m_listener->setDelegate(nullptr);
        m_listener->close();
        m_listener.reset();
    }
}

bool OGDevicePairing::isListening() const
{
    return m_listener && m_listener->isOpen();
}

quint16 OGDevicePairing::port() const
{
    return m_listener ? m_listener->port() : 0;
}

int OGDevicePairing::openConnectionCount() const
{
    return int(m_peers.size());
}

void OGDevicePairing::listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection)
{
    auto blip = std::dynamic_pointer_cast<BLIPConnection>(connection);
    if (!blip || m_gaveUp) {
        connection->disconnect();
        return;
    }
    // Has to come before the new entry is added, which is itself unproven: with four waiting, the
    // oldest goes and the count is four again.
    makeRoomForPeer();
    blip->setMaxIncomingMessageSize(MaximumMessageSize);
    blip->setDelegate(this);
    m_peers.push_back({blip, false, m_clock->monotonicMSecs() + PasskeyDeadlineMs});
    armDeadlineTimer();
}

void OGDevicePairing::makeRoomForPeer()
{
    const auto unproven = [](const Peer& peer) { return !peer.passkeyValidated; };
    if (std::count_if(m_peers.begin(), m_peers.end(), unproven) < MaximumUnprovenPeers)
        return;
    // The oldest: a device that is pairing proves the passkey right after it connects.
    const auto oldest = std::find_if(m_peers.begin(), m_peers.end(), unproven);
    // Moved out before the erase, so that the connection outlives its entry and can still be
    // disconnected.
    std::shared_ptr<BLIPConnection> closing = std::move(oldest->connection);
    m_peers.erase(oldest);
    qCInfo(lcPairing) << "Too many connections without the passkey; closing the oldest";
    closing->setDelegate(nullptr);
    // No handshake: the peer has shown nothing that earns it a goodbye, and
    // its descriptor is wanted now.
    closing->disconnect();
}

void OGDevicePairing::closeLatePeers()
{
    const qint64 now = m_clock->monotonicMSecs();
    std::vector<std::shared_ptr<BLIPConnection>> late;
    // Late connections are only gathered here and are disconnected once the list is settled. A
    // peer that proved the passkey has no deadline any more.
    std::erase_if(m_peers, [&](Peer& peer) {
        if (peer.passkeyValidated || peer.deadline > now)
            return false;
        late.push_back(std::move(peer.connection));
        return true;
    });
    if (!late.empty())
        qCInfo(lcPairing) << late.size() << "connections did not prove the passkey in time";
    for (const auto& connection : late) {
        connection->setDelegate(nullptr);
        connection->disconnect();
    }
    armDeadlineTimer();
}

void OGDevicePairing::armDeadlineTimer()
{
    std::optional<qint64> earliest;
    for (const Peer& peer : m_peers)
        if (!peer.passkeyValidated && (!earliest || peer.deadline < *earliest))
            earliest = peer.deadline;
    if (!earliest) {
        m_deadlineTimer->stop();
        return;
    }
    // A deadline already past gives a wait of 0 instead of a negative one: 5000 seen at 6000 fires
    // at once.
    m_deadlineTimer->start(std::max<qint64>(0, *earliest - m_clock->monotonicMSecs()));
}

OGDevicePairing::Peer* OGDevicePairing::peerFor(const BLIPConnection* connection)
{
    for (Peer& peer : m_peers)
        if (peer.connection.get() == connection)
            return &peer;
    return nullptr;
}

bool OGDevicePairing::connectionReceivedRequest(BLIPConnection* connection, BLIPRequest* request)
{
    Peer* peer = peerFor(connection);
    if (!peer || m_gaveUp) {
        request->respondWithString(CommandFailure);
        return true;
    }
    const QString command = request->valueOfProperty(CommandKey);
    if (command == ValidatePasskeyCommand)
        handleValidatePasskey(*peer, *request);
    else if (command == RecordDeviceIDCommand)
        handleRecordDeviceID(*peer, *request);
    // Any other command: claimed, and answered with the empty default reply.
    return true;
}

void OGDevicePairing::handleValidatePasskey(Peer& peer, BLIPRequest& request)
{
    const std::optional<QString> typed = unarchived<QString>(request);
    if (typed && passkeyMatches(m_passkey, *typed)) {
        peer.passkeyValidated = true;
        request.respondWithString(CommandOK);
        return;
    }
    // A wrong guess takes back an earlier proof. The peer then falls under its first deadline
    // again, possibly long past, which is why the timer is set anew below.
    peer.passkeyValidated = false;
    request.respondWithString(CommandFailure);
    armDeadlineTimer();
    // Must stay last: it can erase the peer from m_peers, and the reference is dead after that.
    failedCheck(peer);
}

void OGDevicePairing::failedCheck(Peer& peer)
{
    // The count is shared by all connections, so reconnecting earns no fresh tries, and a right
    // passkey in between does not reset it. One first passkey and three renewals allow 4 x 5 = 20
    // wrong guesses.
    if (++m_failedChecks < MaximumFailedChecks)
        return;
    const BLIPConnection* guessing = peer.connection.get();
    qCInfo(lcPairing) << "Too many wrong passkeys";
    if (m_renewals >= MaximumRenewals) {
        // Set before stop() and the signal, so that a receiver already finds the attempt given up
        // and no longer listening.
        m_gaveUp = true;
        stop();
        emit gaveUpListening();
        return;
    }
    closePeer(guessing);
    renewPasskey();
}

void OGDevicePairing::renewPasskey()
{
    ++m_renewals;
    m_failedChecks = 0;
    m_passkey = makePasskey();
    emit passkeyChanged(m_passkey);
}

void OGDevicePairing::handleRecordDeviceID(Peer& peer, BLIPRequest& request)
{
    // One attempt records one device, even when a second connection has proved the passkey too.
    if (!peer.passkeyValidated || m_recorded) {
        request.respondWithString(CommandFailure);
        return;
    }
    const std::optional<QVariantMap> identity = unarchived<QVariantMap>(request);
    if (!identity) {
        request.respondWithString(CommandFailure);
        return;
    }
    const QVariant identifierValue = identity->value(DeviceIdentifierKey);
    const QVariant nameValue = identity->value(DeviceDisplayNameKey);
    const bool identifierIsText = identifierValue.metaType() == QMetaType::fromType<QString>();
    const QString deviceID = identifierIsText ? identifierValue.toString() : QString();
    // An empty or missing identifier is ignored: nothing is recorded, and
    // the request gets the empty default reply.
    if (deviceID.isEmpty() && (!identifierValue.isValid() || identifierIsText))
        return;
    QString deviceName = nameValue.metaType() == QMetaType::fromType<QString>() ? nameValue.toString() : QString();
    // An identifier of another type, such as a number, is refused here and not ignored like an
    // empty one. The identifier is measured in UTF-8 bytes, as it has to fit a TXT value, but the
    // name in UTF-16 units.
    if (!identifierIsText || deviceID.toUtf8().size() > MaximumIdentifierBytes
        || (nameValue.isValid() && nameValue.metaType() != QMetaType::fromType<QString>())
        || deviceName.size() > MaximumNameLength) {
        request.respondWithString(CommandFailure);
        return;
    }
    // Being paired means a stored name that is not empty: a device without
    // a name goes by its identifier.
    if (deviceName.isEmpty())
        deviceName = deviceID;

    // Set before the manager is told, so that a request handled during the calls below cannot
    // record a second device.
    m_recorded = true;
    OGDeviceSyncManager::sharedManager()->pairedWithDeviceID(deviceID, deviceName);
    request.respondWithString(CommandOK);
    NotificationCenter::defaultCenter().post(PairingCompletedNotification);
    QPointer<OGDevicePairing> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, deviceID, deviceName] {
            if (self)
                emit self->paired(deviceID, deviceName);
        },
        Qt::QueuedConnection);
}

void OGDevicePairing::connectionDidClose(TCPConnection* connection)
{
    // The timer is left alone: if it was set for this peer, it fires, finds nobody late and is set
    // for the next deadline.
    std::erase_if(m_peers, [&](const Peer& peer) {
        if (peer.connection.get() != connection)
            return false;
        peer.connection->setDelegate(nullptr);
        return true;
    });
}

void OGDevicePairing::connectionFailedToOpen(TCPConnection* connection, const Error&)
{
    connectionDidClose(connection);
}

void OGDevicePairing::closePeer(const BLIPConnection* connection)
{
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
        if (it->connection.get() != connection)
            continue;
        std::shared_ptr<BLIPConnection> closing = std::move(it->connection);
        m_peers.erase(it);
        closing->setDelegate(nullptr);
        // With BLIP's handshake: what was answered reaches the device first.
        closing->close();
        return;
    }
}

void OGDevicePairing::closeAllPeers()
{
    // The list is emptied in one step before the first close, so anything that looks at m_peers
    // meanwhile finds no peers.
    std::vector<Peer> peers = std::exchange(m_peers, {});
    for (Peer& peer : peers) {
        peer.connection->setDelegate(nullptr);
        peer.connection->close();
    }
}
