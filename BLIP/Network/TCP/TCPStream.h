#pragma once

#include "BLIP/Network/IP/IPAddress.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QVariantMap>
#include <memory>

class QSocketNotifier;
class TCPConnection;
class TCPSocketHandle;

// One direction of a connection over its native socket: turns readiness of the
// socket into the five stream events (open completed, bytes available, space
// available, error, end encountered) and those into calls on the connection.
// TCPReader and TCPWriter are its subclasses.
class TCPStream : public QObject, public std::enable_shared_from_this<TCPStream>
{
    Q_OBJECT
public:
    enum class Event {
        OpenCompleted = 1,
        HasBytesAvailable = 2,
        HasSpaceAvailable = 4,
        ErrorOccurred = 8,
        EndEncountered = 16
    };
    enum class Status { NotOpen = 0, Opening = 1, Open = 2, AtEnd = 5, Closed = 6, Error = 7 };

    TCPStream(const std::shared_ptr<TCPConnection>& connection, std::shared_ptr<TCPSocketHandle> socket);
    ~TCPStream() override;

    // The connection, until the stream disconnects.
    std::shared_ptr<TCPConnection> connection() const { return m_conn ? m_conn : m_weakConn.lock(); }
    IPAddressRef peerAddress() const;

    QVariant propertyForKey(const QString& key) const { return m_properties.value(key); }
    bool setProperty(const QVariant& value, const QString& key);
    QVariant securityLevel() const { return QVariant(); }
    QVariantMap SSLProperties() const { return m_sslProperties; }
    void setSSLProperties(const QVariantMap& properties);

    Status status() const { return m_status; }
    void open();
    // Asks the stream to close once idle; answers whether it could at once.
    bool close();
    virtual void disconnect();
    void _unclose() { m_shouldClose = false; }
    bool isOpen() const { return m_status == Status::Open; }
    virtual bool isBusy() const { return false; }
    bool isActive() const { return !m_shouldClose || isBusy(); }
    bool shouldClose() const { return m_shouldClose; }

    void handleEvent(Event event);
    // Reports an error of the stream to its connection (as an error event).
    void _gotError(const Error& error);
    void _gotError();

    virtual QString description() const;
    // The native socket, -1 once disconnected.
    int fd() const;

protected:
    virtual bool isOutput() const = 0;
    virtual void _opened();
    virtual void _canRead() {}
    virtual void _canWrite() {}
    virtual void _gotEOF();

    void setNotifierEnabled(bool enabled);
    void rememberError(const Error& error) { m_streamError = error; }

    // Held strongly from open() until the stream disconnects, so a running
    // stream keeps its connection alive; before that only weakly, so that a
    // connection never opened goes away with its last owner.
    std::shared_ptr<TCPConnection> m_conn;
    std::weak_ptr<TCPConnection> m_weakConn;
    std::shared_ptr<TCPSocketHandle> m_socket;
    bool m_shouldClose = false;
    Status m_status = Status::NotOpen;

private:
    void onSocketReady();

    QSocketNotifier* m_notifier = nullptr;
    QVariantMap m_properties;
    QVariantMap m_sslProperties;
    Error m_streamError;
};
