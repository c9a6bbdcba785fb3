#pragma once

// A small companion on real BLIP over 127.0.0.1: it listens, takes the
// manager's connection, records every request it receives, answers as a
// companion does (or as a test scripts it to misbehave) and can ask for
// syncs itself.

#include "BLIP/Network/BLIP/BLIPConnection.h"
#include "BLIP/Network/BLIP/BLIPConnectionDelegate.h"
#include "BLIP/Network/BLIP/BLIPListener.h"
#include "BLIP/Network/BLIP/BLIPRequest.h"
#include "BLIP/Network/BLIP/BLIPResponse.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"
#include "BLIP/Network/TCP/TCPListenerDelegate.h"
#include "platform/core/KeyedArchive.h"

#include <QHash>
#include <QSet>
#include <QTest>
#include <functional>
#include <optional>

struct ReceivedRequest
{
    QString command;
    BLIPProperties::Dictionary properties;
    QByteArray body;
    QString uuid() const { return properties.value(QStringLiteral("OGDeviceSyncAffectedItemUUID")); }
};

class FakeCompanion : public BLIPConnectionDelegate, public TCPListenerDelegate
{
public:
    // What to answer to a request; nullopt answers nothing (silence), an
    // Error makes an error reply.
    struct Answer
    {
        std::optional<QString> text;
        Error error;
        static Answer say(const QString& text) { return {text, {}}; }
        static Answer silence() { return {std::nullopt, {}}; }
        static Answer fail(const Error& error) { return {std::nullopt, error}; }
    };
    // Called for each request; `change` counts the change requests (inserts,
    // updates, deletes and the first chunk of each body) from 1.
    using Script = std::function<std::optional<Answer>(const ReceivedRequest& request, int change)>;

    FakeCompanion()
    {
        m_listener.setDelegate(this);
        m_listener.setPickAvailablePort(true);
        auto opened = m_listener.open();
        QVERIFY2(opened.has_value(), "the companion's listener did not open");
    }
    ~FakeCompanion() override
    {
        m_listener.setDelegate(nullptr);
        m_listener.close();
        for (const auto& connection : m_connections)
            if (connection->delegate() == this) {
                connection->setDelegate(nullptr);
                connection->disconnect();
            }
    }

    quint16 port() const { return m_listener.port(); }
    std::shared_ptr<BLIPConnection> connection() const
    {
        return m_connections.empty() ? nullptr : m_connections.back();
    }
    int connectionsAccepted() const { return int(m_connections.size()); }

    QList<ReceivedRequest> requests;
    // Assembled bodies of the changes by uuid, and the deleted uuids.
    QHash<QString, QByteArray> bodies;
    QSet<QString> deleted;
    // Requests whose reply was held back (silence).
    std::vector<std::shared_ptr<BLIPRequest>> held;
    Script script;

    int count(const QString& command) const
    {
        int n = 0;
        for (const ReceivedRequest& request : requests)
            n += request.command == command;
        return n;
    }
    QStringList changedUUIDs() const
    {
        QStringList uuids;
        for (const ReceivedRequest& request : requests)
            if (isChange(request) && request.properties.value(QStringLiteral("offset"), QStringLiteral("0")) == "0")
                uuids << request.uuid();
        return uuids;
    }

    // Asks for a sync as the companion does; the reply's text, once it came.
    std::optional<QString> ask(const QString& command, const QByteArray& body = {})
    {
        auto connection = this->connection();
        if (!connection)
            return std::nullopt;
        auto request = connection->requestWithBody(body, {{QStringLiteral("OGDeviceSyncCommandKey"), command}});
        auto reply = std::make_shared<std::optional<QString>>();
        auto target = MYTarget::targetWithFunction(this, QStringLiteral("asked"), [reply](QObject* sender) {
            auto* response = qobject_cast<BLIPResponse*>(sender);
            *reply = response ? QString::fromUtf8(response->body()) : QString();
            return QVariant();
        });
        request->sendWithCallback(target);
        if (!QTest::qWaitFor([&] { return reply->has_value(); }, 10000))
            return std::nullopt;
        return **reply;
    }
    std::optional<QString> askInitialSync()
    {
        return ask(QStringLiteral("OGDeviceSyncDeviceRequestingInitialSyncCommand"));
    }
    std::optional<QString> askUpdateSync(const QSet<QString>& uuids)
    {
        ArchivedSet set;
        for (const QString& uuid : uuids)
            set.values << uuid;
        return ask(QStringLiteral("OGDeviceSyncDeviceRequestingUpdateSyncCommand"),
                   *KeyedArchive::archive(QVariant::fromValue(set)));
    }
    // Two exchanges the manager answers at once with its empty reply. The
    // connection keeps order both ways, and the manager takes each request
    // on a later turn than it handled what came before: once the second
    // answer is here, whatever the manager sent on the turns after the last
    // thing it heard has arrived too. False when the manager did not answer.
    bool roundTrip()
    {
        for (int exchange = 0; exchange < 2; ++exchange)
            if (ask(QStringLiteral("OGDeviceSyncRoundTrip")) != std::optional<QString>(QString()))
                return false;
        return true;
    }
    // Runs the event loop until a Complete request arrived (and was answered).
    bool waitForComplete(int completes = 1, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return count(QStringLiteral("OGDeviceSyncCompleteCommand")) >= completes; },
                               timeoutMs);
    }

    static bool isChange(const ReceivedRequest& request)
    {
        static const QStringList changes{
            QStringLiteral("OGDeviceSyncInsertItemCommand"), QStringLiteral("OGDeviceSyncUpdateItemCommand"),
            QStringLiteral("OGDeviceSyncDeleteItemCommand"), QStringLiteral("OGDeviceSyncChunkedBlobCommand")};
        return changes.contains(request.command);
    }

    // TCPListenerDelegate
    void listenerDidAcceptConnection(TCPListener*, const std::shared_ptr<TCPConnection>& connection) override
    {
        auto blip = std::static_pointer_cast<BLIPConnection>(connection);
        blip->setDelegate(this);
        m_connections.push_back(blip);
    }

    // BLIPConnectionDelegate
    bool connectionReceivedRequest(BLIPConnection*, BLIPRequest* request) override
    {
        ReceivedRequest received{request->valueOfProperty(QStringLiteral("OGDeviceSyncCommandKey")),
                                 request->properties()->allProperties(), request->body()};
        requests.append(received);
        const bool change = isChange(received);
        const QString offset = received.properties.value(QStringLiteral("offset"), QStringLiteral("0"));
        if (change && offset == "0")
            ++m_changes;
        if (change) {
            if (received.command == QStringLiteral("OGDeviceSyncDeleteItemCommand"))
                deleted.insert(received.uuid());
            else if (offset == "0")
                bodies.insert(received.uuid(), received.body);
            else
                bodies[received.uuid()].append(received.body);
        }
        std::optional<Answer> answer = script ? script(received, change ? m_changes : 0) : std::nullopt;
        if (!answer) {
            if (change)
                answer = Answer::say(QStringLiteral("ACK:") + received.uuid());
            else
                answer = Answer::say(QStringLiteral("OGDeviceSyncCommandOK"));
        }
        if (!answer->error.isNull()) {
            request->respondWithError(answer->error);
        } else if (answer->text) {
            request->respondWithString(*answer->text);
        } else {
            request->deferResponse();
            held.push_back(std::static_pointer_cast<BLIPRequest>(request->shared_from_this()));
        }
        return true;
    }

private:
    BLIPListener m_listener;
    std::vector<std::shared_ptr<BLIPConnection>> m_connections;
    int m_changes = 0;
};
