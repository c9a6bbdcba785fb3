#pragma once

#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"
#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

class BLIPConnection;
class BLIPListener;
class BLIPRequest;

// One pairing attempt: what the pairing sheet runs while it is shown, kept
// apart from the window so that it can be driven without one.
//
// It listens on a free port, advertised as "_varnoth-mac._tcp.", shows a
// passkey of four digits, and answers the companion's two pairing commands.
// Only a connection that proved the passkey may record its device. Guesses
// are limited: five wrong ones close the guessing connection and bring a new
// passkey; after the third new passkey has also been guessed wrong five
// times the attempt stops listening altogether (20 guesses at most among
// 10,000 passkeys).
//
// Anyone on the network can connect, so peers cost little until they prove
// the passkey: only a handful of them are kept (a new one closes the oldest),
// and one that has not proved it a few seconds after connecting is closed.
//
// Main thread only.
class OGDevicePairing : public QObject, public TCPListenerDelegate, public BLIPConnectionDelegate
{
    Q_OBJECT

public:
    static inline const QString ServiceType = QStringLiteral("_varnoth-mac._tcp.");
    static inline const QString CommandKey = QStringLiteral("OGDeviceSyncCommandKey");
    static inline const QString ValidatePasskeyCommand = QStringLiteral("OGDeviceSyncValidatePasskeyCommand");
    static inline const QString RecordDeviceIDCommand = QStringLiteral("OGDeviceSyncRecordDeviceIDCommand");
    static inline const QString CommandOK = QStringLiteral("OGDeviceSyncCommandOK");
    static inline const QString CommandFailure = QStringLiteral("OGDeviceSyncCommandFailure");
    static inline const QString DeviceIdentifierKey = QStringLiteral("OGDeviceSyncDeviceIdentifierKey");
    static inline const QString DeviceDisplayNameKey = QStringLiteral("OGDeviceSyncDeviceDisplayNameKey");
    static inline const QString PairingCompletedNotification = QStringLiteral("PairingCompletedNotification");

    // Wrong passkeys per passkey, and new passkeys per attempt.
    static constexpr int MaximumFailedChecks = 5;
    static constexpr int MaximumRenewals = 3;
    // Pairing messages are small; nothing bigger is read.
    static constexpr qint64 MaximumMessageSize = 64 * 1024;
    // What a TXT value holds, and a sane bound for a name shown in the pane.
    static constexpr qsizetype MaximumIdentifierBytes = 255;
    static constexpr qsizetype MaximumNameLength = 255;
    // Connections kept that have not proved the passkey, and how long one
    // may take to prove it.
    static constexpr int MaximumUnprovenPeers = 4;
    static constexpr qint64 PasskeyDeadlineMs = 5000;

    // Where the digits come from: uniformly distributed 32-bit values.
    using RandomSource = std::function<quint32()>;
    // Four decimal digits, each followed by a blank ("1 2 3 4 "), drawn from
    // `source` (the system's secure source when none) without modulo bias.
    static QString makePasskey(const RandomSource& source = {});
    // The passkeys of new attempts come from here (tests give their own).
    static void setRandomSourceForTesting(RandomSource source);

    // Whether what the device sent matches the shown passkey with its blanks
    // removed; the typed text is taken as it is. Takes the same time
    // whichever digits differ.
    static bool passkeyMatches(const QString& shownPasskey, const QString& typed);

    // `clock` times the peers' deadlines and the listener's pauses.
    explicit OGDevicePairing(QObject* parent = nullptr, std::shared_ptr<Clock> clock = Clock::system());
    ~OGDevicePairing() override;

    // Opens the listener on a free port and starts advertising it.
    std::expected<void, Error> start();
    // Closes every connection (with BLIP's close handshake) and the listener.
    void stop();

    QString passkey() const { return m_passkey; }
    bool isListening() const;
    quint16 port() const;
    BLIPListener* listener() const { return m_listener.get(); }
    // New passkeys shown so far, and wrong guesses against the current one.
    int renewals() const { return m_renewals; }
    int failedChecks() const { return m_failedChecks; }
    // True once the guesses ran out: the attempt no longer listens.
    bool gaveUp() const { return m_gaveUp; }
    int openConnectionCount() const;

    // TCPListenerDelegate
    void listenerDidAcceptConnection(TCPListener* listener, const std::shared_ptr<TCPConnection>& connection) override;
    // BLIPConnectionDelegate
    bool connectionReceivedRequest(BLIPConnection* connection, BLIPRequest* request) override;
    void connectionDidClose(TCPConnection* connection) override;
    void connectionFailedToOpen(TCPConnection* connection, const Error& error) override;

signals:
    void passkeyChanged(const QString& passkey);
    // The guesses ran out and listening stopped.
    void gaveUpListening();
    // A device was recorded with the manager. Comes on a later turn of the
    // event loop than the request, so that its reply has gone out first and
    // a receiver may delete this object.
    void paired(const QString& deviceID, const QString& deviceName);

private:
    struct Peer
    {
        std::shared_ptr<BLIPConnection> connection;
        bool passkeyValidated = false;
        qint64 deadline = 0; // on the clock's monotonic time
    };

    Peer* peerFor(const BLIPConnection* connection);
    void handleValidatePasskey(Peer& peer, BLIPRequest& request);
    void handleRecordDeviceID(Peer& peer, BLIPRequest& request);
    void failedCheck(Peer& peer);
    void closePeer(const BLIPConnection* connection);
    void closeAllPeers();
    // Makes room for a new peer by closing the oldest that has not proved
    // the passkey, when there are too many of those.
    void makeRoomForPeer();
    void closeLatePeers();
    void armDeadlineTimer();
    void renewPasskey();

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_deadlineTimer;
    std::unique_ptr<BLIPListener> m_listener;
    std::vector<Peer> m_peers;
    QString m_passkey;
    int m_failedChecks = 0;
    int m_renewals = 0;
    bool m_gaveUp = false;
    bool m_recorded = false;
};
