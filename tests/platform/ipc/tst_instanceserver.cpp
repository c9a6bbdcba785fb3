// The serving end in this process, with starts on threads of their own: the
// lock that keeps a second server out, answers given late and from any
// thread, and a server that ends while a start waits.
#include "platform/ipc/InstanceClient.h"
#include "platform/ipc/InstanceServer.h"
#include "platform/ipc/IpcError.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace ipc;

namespace {

// A start on a thread of its own, since it blocks until it is answered.
class Start
{
public:
    // The thread starts at once and works with copies of both strings, so the caller's may go
    // away. It writes into this object through `this`, which is why the destructor has to wait for
    // it.
    Start(const QString& socketPath, const QString& argument)
        : m_thread([this, socketPath, argument] {
              m_result = forwardToSocket(socketPath, {{argument}, {}, QStringLiteral("/tmp")});
              // Set after the result is stored. The atomic flag is what lets the test's thread
              // read m_result without a lock once it has seen true.
              m_done = true;
          })
    {
    }
    // Blocks until forwardToSocket() returns, so the server must have answered or closed by then.
    // Without the join, destroying a running std::thread would end the program.
    ~Start() { m_thread.join(); }

    bool waitUntilDone()
    {
        return waitFor([this] { return m_done.load(); }, 20000);
    }
    // To be read after waitUntilDone() has returned true; before that the other thread may still
    // be writing it.
    const std::expected<ForwardOutcome, Error>& result() const { return m_result; }

private:
    std::expected<ForwardOutcome, Error> m_result;
    std::atomic_bool m_done = false;
    // Declared last because members are initialised in this order: the thread may write the result
    // and the flag as soon as it exists.
    std::thread m_thread;
};

} // namespace

class InstanceServerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // The tests share the folder "Varnoth", so a server has to give up its lock when its test
    // ends, or the next listen() is refused.
    QString dataFolder(const QString& name = QStringLiteral("Varnoth")) const { return m_scratch.filePath(name); }

private slots:
    void oneServerPerDataFolder()
    {
        InstanceServer first;
        QVERIFY_OK(first.listen(dataFolder()));
        InstanceServer second;
        // Both servers live in one process, so the lock has to keep out a second object too, not
        // just a second process.
        const auto refused = second.listen(dataFolder());
        QVERIFY(!refused);
        QVERIFY(refused.error().is(IpcError::Domain, IpcError::AlreadyServed));
        QVERIFY(!second.isListening());

        // Another library has a copy of its own.
        InstanceServer other;
        QVERIFY_OK(other.listen(dataFolder(QStringLiteral("Other"))));
        QVERIFY(other.socketPath() != first.socketPath());

        first.close();
        // The same object that was refused can listen once the lock is free; the failure left
        // nothing behind that blocks it.
        QVERIFY_OK(second.listen(dataFolder()));
    }

    void requestsWaitForTheHandler()
    {
        InstanceServer server;
        QVERIFY_OK(server.listen(dataFolder()));
        Start start(server.socketPath(), QStringLiteral("/tmp/early.txt"));
        // The receipt comes from the server's own thread; the request waits
        // here until the application sets its handler.
        waitFor([] { return false; }, 300);
        QStringList received;
        server.setHandler([&](const InstanceRequest& request, InstanceServer::Reply reply) {
            received << request.arguments;
            reply({0, QStringLiteral("opened")});
        });
        QVERIFY(start.waitUntilDone());
        QVERIFY_OK(start.result());
        QCOMPARE(start.result()->state, ForwardOutcome::State::Answered);
        QCOMPARE(*start.result()->answer, (InstanceAnswer{0, QStringLiteral("opened")}));
        // One entry in the list also shows that the waiting request was handed over once, not
        // repeated.
        QCOMPARE(received, QStringList{QStringLiteral("/tmp/early.txt")});
    }

    void answerComesLaterFromAnyThreadOnce()
    {
        InstanceServer server;
        QVERIFY_OK(server.listen(dataFolder()));
        InstanceServer::Reply held;
        // Copies the reply out and returns without answering, which leaves the start waiting.
        server.setHandler([&](const InstanceRequest&, InstanceServer::Reply reply) { held = reply; });
        Start start(server.socketPath(), QStringLiteral("/tmp/held.txt"));
        QVERIFY(waitFor([&] { return bool(held); }, 20000));
        // Joined at once, so both answers have been given before the start's result is looked at.
        std::thread([&] {
            held({1, QStringLiteral("could not be imported")});
            held({0, QStringLiteral("a second answer is ignored")});
        }).join();
        QVERIFY(start.waitUntilDone());
        QVERIFY_OK(start.result());
        // The first call counts: code 1, not the 0 of the second.
        QCOMPARE(*start.result()->answer, (InstanceAnswer{1, QStringLiteral("could not be imported")}));
    }

    void serverEndingBeforeItAnswersFailsTheStart()
    {
        // Both outlive the inner block, so the reply can be called and the socket tried after the
        // server is destroyed.
        InstanceServer::Reply held;
        QString socketPath;
        {
            InstanceServer server;
            QVERIFY_OK(server.listen(dataFolder()));
            socketPath = server.socketPath();
            server.setHandler([&](const InstanceRequest&, InstanceServer::Reply reply) { held = reply; });
            Start start(server.socketPath(), QStringLiteral("/tmp/dropped.txt"));
            QVERIFY(waitFor([&] { return bool(held); }, 20000));
            server.close();
            QVERIFY(start.waitUntilDone());
            QVERIFY(!start.result());
            // The handler already had the request, so this is an error and not the NotListening
            // that a start gets below, where nobody took it.
            QCOMPARE(start.result().error().code(), qint64(IpcError::ConnectionLost));
        }
        // An answer given after the server has gone reaches nobody, harmlessly.
        held({0, {}});
        const auto nobody = forwardToSocket(socketPath, {});
        // Finding no server is a result, not an error: the expected holds a value whose state says
        // so.
        QVERIFY_OK(nobody);
        QCOMPARE(nobody->state, ForwardOutcome::State::NotListening);
        QCOMPARE_OK(forwardToRunningInstance(dataFolder(), {}), std::optional<InstanceAnswer>());
    }

    void requestTooLargeIsNotSent()
    {
        InstanceServer server;
        QVERIFY_OK(server.listen(dataFolder()));
        // Each argument has 5 + 40 = 45 characters, so 2000 of them make 90,000 bytes even before
        // the CBOR around them, more than the 65536 a message may have.
        const QStringList many(2000, QStringLiteral("/tmp/%1").arg(QString(40, QLatin1Char('x'))));
        const auto sent = forwardToSocket(server.socketPath(), {many, {}, {}});
        QVERIFY(!sent);
        QCOMPARE(sent.error().code(), qint64(IpcError::RequestTooLarge));
    }
};

VARNOTH_TEST_GUILESS_MAIN(InstanceServerTest)
#include "tst_instanceserver.moc"
