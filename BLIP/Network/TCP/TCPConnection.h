#pragma once

#include "BLIP/Network/IP/IPAddress.h"
#include "BLIP/Network/TCP/TCPEndpoint.h"
#include "platform/core/Error.h"

#include <QPointer>
#include <limits>
#include <memory>

class QTimer;
class TCPConnectionDelegate;
class TCPListener;
class TCPReader;
class TCPStream;
class TCPWriter;
class TCPSocketHandle;
class MYBonjourService;

// One bidirectional TCP connection on a non-blocking socket, driven by the Qt
// event loop of the thread that opens it: a reader and a writer stream, a
// status machine, open and close time-outs, and the list of live connections
// that keeps each one alive from open() until it has closed.
//
// Made through create<T>(): BLIP's connection is a subclass with its own
// reader and writer (makeReader, makeWriter).
class TCPConnection : public TCPEndpoint, public std::enable_shared_from_this<TCPConnection>
{
    Q_OBJECT
public:
    enum Status { kTCP_Disconnected = -1, kTCP_Closed = 0, kTCP_Opening = 1, kTCP_Open = 2, kTCP_Closing = 3 };

    // Outgoing, to `address` (connected at open()).
    explicit TCPConnection(IPAddressRef address);
    // On a native socket, which the connection then owns: outgoing and already
    // connected, or accepted by `listener`.
    TCPConnection(int socket, bool incoming, TCPListener* listener = nullptr);
    ~TCPConnection() override;

    // Makes a connection of class T with the constructor arguments; none when
    // its socket or streams cannot be made ("Failed to create ...").
    template <class T = TCPConnection, class... Args> static std::shared_ptr<T> create(Args&&... args)
    {
        auto connection = std::make_shared<T>(std::forward<Args>(args)...);
        if (!connection->initialize())
            return nullptr;
        return connection;
    }
    // Outgoing to a DNS-SD service: resolves it (blocking, a few seconds at
    // most) and connects to its host and port; none when it does not resolve.
    template <class T = TCPConnection> static std::shared_ptr<T> createToBonjourService(MYBonjourService& service)
    {
        IPAddressRef address = resolveBonjourService(service);
        return address ? create<T>(address) : nullptr;
    }

    TCPConnectionDelegate* delegate() const { return m_delegate; }
    void setDelegate(TCPConnectionDelegate* delegate) { m_delegate = delegate; }

    Error error() const { return m_error; }
    IPAddressRef address() const { return m_address; }
    bool isIncoming() const { return m_isIncoming; }
    Status status() const { return m_status; }
    std::shared_ptr<TCPReader> reader() const { return m_reader; }
    std::shared_ptr<TCPWriter> writer() const { return m_writer; }
    TCPListener* server() const;
    double openTimeout() const { return m_openTimeout; }
    void setOpenTimeout(double seconds) { m_openTimeout = seconds; }
    QVariant actualSecurityLevel() const;

    void open();
    void close() { closeWithTimeout(60.0); }
    // 0 or less disconnects at once when the streams are busy; infinity waits.
    void closeWithTimeout(double seconds);
    void disconnect();

    static void closeAllWithTimeout(double seconds);
    // Runs the event loop until every live connection has closed.
    static void waitTillAllClosed();
    static int liveConnectionCount();

    QString description() const override;

    // Called by the streams.
    void _streamOpened(TCPStream* stream);
    bool _streamPeerCertAvailable(TCPStream* stream);
    void _streamGotError(TCPStream* stream, const Error& error);
    void _streamGotEOF(TCPStream* stream);
    void _streamCanClose(TCPStream* stream);
    void _streamDisconnected(TCPStream* stream);

protected:
    virtual std::shared_ptr<TCPReader> makeReader();
    virtual std::shared_ptr<TCPWriter> makeWriter();
    virtual void _beginClose();
    void _unclose();
    void _closed();
    bool _checkIfClosed();
    void _setStreamProperty(const QVariant& value, const QString& key);

    template <class Call> void tellConnectionDelegate(Call&& call) noexcept
    {
        if (m_delegate)
            tellDelegate([&] { call(m_delegate); });
    }

    std::shared_ptr<TCPSocketHandle> socketHandle() const { return m_socket; }

private:
    friend class TCPStream;
    bool initialize();
    void openTimedOut();
    void closeTimedOut();
    void cancelOpenTimeout();
    void cancelCloseTimeout();
    static IPAddressRef resolveBonjourService(MYBonjourService& service);

    QPointer<TCPListener> m_server;
    IPAddressRef m_address;
    bool m_isIncoming = false;
    bool m_checkedPeerCert = false;
    Status m_status = kTCP_Closed;
    std::shared_ptr<TCPReader> m_reader;
    std::shared_ptr<TCPWriter> m_writer;
    Error m_error;
    double m_openTimeout = 0;
    TCPConnectionDelegate* m_delegate = nullptr;
    std::shared_ptr<TCPSocketHandle> m_socket;
    int m_initialSocket = -1;
    QTimer* m_openTimer = nullptr;
    QTimer* m_closeTimer = nullptr;
};

using TCPConnectionRef = std::shared_ptr<TCPConnection>;
