// The Quick Input link's bounds on what a peer may send, against the real
// server on a private folder. Before its hello a peer gets no more than a
// hello's room: a large frame closes the connection as soon as its length is
// read, so its bytes are never held. After the hello a message may be large,
// but however it is encoded it holds a bounded number of values, nested a
// bounded depth, which is checked before anything is decoded.
#include "platform/ipc/InstanceMessage.h"
#include "platform/ipc/LinkConnection.h"
#include "platform/ipc/LinkServer.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ipc;

namespace linkbounds {

// The process's peak resident size in KiB, from /proc/self/status.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak anew from the present size (a kernel feature since 4.0).
bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A server on a private folder that records the helper's requests.
struct Served
{
    QTemporaryDir folder;
    LinkServer server;
    QString path;
    QStringList requests;
    int helpers = 0;
    int helpersLeft = 0;

    bool listen()
    {
        if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0700) != 0)
            return false;
        path = folder.filePath(QStringLiteral("link"));
        QObject::connect(&server, &LinkServer::helperConnected, &server, [this](LinkConnection* helper) {
            ++helpers;
            QObject::connect(helper, &LinkConnection::requestReceived, helper,
                             [this](quint64, const QString& type, const QCborValue&) { requests << type; });
        });
        QObject::connect(&server, &LinkServer::helperDisconnected, &server, [this] { ++helpersLeft; });
        return bool(server.listen(path));
    }
};

// A hello, with `padding` bytes more in its body.
QByteArray helloFrame(qsizetype padding = 0)
{
    QCborMap body{{QStringLiteral("version"), 1}};
    if (padding > 0)
        body.insert(QStringLiteral("padding"), QByteArray(padding, 'x'));
    return InstanceMessage::frame(QCborMap{{QStringLiteral("v"), 1},
                                           {QStringLiteral("id"), 1},
                                           {QStringLiteral("type"), QStringLiteral("hello")},
                                           {QStringLiteral("body"), body}});
}

// A request {"v": 1, "id": 2, "type": "probe", "body": ...}, its body
// written by `body` straight into the encoding.
QByteArray requestFrame(const std::function<void(QCborStreamWriter&)>& body)
{
    QByteArray payload;
    QCborStreamWriter writer(&payload);
    writer.startMap(4);
    writer.append(QLatin1String("v"));
    writer.append(1);
    writer.append(QLatin1String("id"));
    writer.append(2);
    writer.append(QLatin1String("type"));
    writer.append(QLatin1String("probe"));
    writer.append(QLatin1String("body"));
    body(writer);
    writer.endMap();
    return InstanceMessage::frame(payload);
}

// In a child process, so that none of its bytes count in this one: connects
// to `path` and sends a frame announcing `size` bytes of one-byte array
// elements, then all of them. It says on `report` (a pipe read without
// waiting) "c" when the server closed the connection before it had them
// all, "a" when it took them all, "x" when it cannot connect.
pid_t sendLargeFrame(const QString& path, quint32 size, int& report)
{
    const QByteArray socketPath = QFile::encodeName(path);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        report = ends[0];
        return child;
    }
    const auto end = [&ends](char answer) {
        (void)::write(ends[1], &answer, 1);
        ::_exit(0);
    };
    // Only system calls from here on: the parent's threads are not here.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        end('x');
    unsigned char start[9];
    qToBigEndian<quint32>(size, start);
    start[4] = 0x9a; // an array whose count takes the four bytes that follow
    qToBigEndian<quint32>(size - 5, start + 5);
    if (::send(descriptor, start, sizeof start, MSG_NOSIGNAL) != qint64(sizeof start))
        end('c');
    static char zeros[64 * 1024];
    for (quint64 sent = 5; sent < size;) {
        const ssize_t step =
            ::send(descriptor, zeros, size_t(std::min<quint64>(sizeof zeros, size - sent)), MSG_NOSIGNAL);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            end('c');
        sent += quint64(step);
    }
    end('a');
    return -1;
}

} // namespace linkbounds

using namespace linkbounds;

class LinkConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    // 30 MiB announced before the hello: the connection is closed on its
    // length, and this process's peak resident size hardly moves.
    void largeFrameBeforeHelloIsClosedUnread()
    {
        Served served;
        QVERIFY(served.listen());
        runEventLoopTurns();
        QVERIFY2(resetPeakResident(), "the peak resident size cannot be reset");
        const qint64 before = peakResidentKiB();
        QVERIFY(before > 0);

        int report = -1;
        const pid_t child = sendLargeFrame(served.path, 30u * 1024 * 1024, report);
        QVERIFY(child > 0);
        // The child's answer comes through a pipe: its exit status may be
        // taken by whoever else waits for children in this process.
        char answer = 0;
        QVERIFY(waitFor([&] { return answer != 0 || ::read(report, &answer, 1) == 1; }, 120000));
        ::close(report);
        ::waitpid(child, nullptr, WNOHANG);
        QCOMPARE(answer, 'c');
        runEventLoopTurns();
        const qint64 growth = peakResidentKiB() - before;
        QVERIFY2(growth < 4 * 1024, qPrintable(QStringLiteral("the peak grew by %1 KiB").arg(growth)));
        QCOMPARE(served.helpers, 0);
        QVERIFY(served.requests.isEmpty());
    }

    // After the hello: large messages are taken, but not too many values or
    // values nested too deep, however few bytes encode them.
    void admittedPeerIsBoundedInValuesAndNesting_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("taken");
        QTest::newRow("5 MiB of bytes") << "bytes" << true;
        QTest::newRow("100,000 values") << "some values" << true;
        QTest::newRow("nested 20 deep") << "some nesting" << true;
        QTest::newRow("two million one-byte values") << "many values" << false;
        QTest::newRow("a map of 600,000 pairs") << "many pairs" << false;
        QTest::newRow("arrays nested 100 deep") << "deep arrays" << false;
        QTest::newRow("maps nested 100 deep") << "deep maps" << false;
        QTest::newRow("100 tags in a row") << "deep tags" << false;
    }
    void admittedPeerIsBoundedInValuesAndNesting()
    {
        QFETCH(QString, body);
        QFETCH(bool, taken);
        Served served;
        QVERIFY(served.listen());
        const QByteArray frame = requestFrame([&body](QCborStreamWriter& writer) {
            const auto nest = [&writer](int depth, bool maps) {
                for (int i = 0; i < depth; ++i) {
                    maps ? writer.startMap(1) : writer.startArray(1);
                    if (maps)
                        writer.append(i);
                }
                writer.append(0);
                for (int i = 0; i < depth; ++i)
                    maps ? writer.endMap() : writer.endArray();
            };
            const auto values = [&writer](quint64 count, bool pairs) {
                pairs ? writer.startMap(count) : writer.startArray(count);
                for (quint64 i = 0; i < count; ++i) {
                    writer.append(0);
                    if (pairs)
                        writer.append(0);
                }
                pairs ? writer.endMap() : writer.endArray();
            };
            if (body == QLatin1String("bytes"))
                writer.append(QByteArray(5 * 1024 * 1024, 'x'));
            else if (body == QLatin1String("some values"))
                values(100000, false);
            else if (body == QLatin1String("some nesting"))
                nest(20, false);
            else if (body == QLatin1String("many values"))
                values(2000000, false);
            else if (body == QLatin1String("many pairs"))
                values(600000, true);
            else if (body == QLatin1String("deep arrays"))
                nest(100, false);
            else if (body == QLatin1String("deep maps"))
                nest(100, true);
            else if (body == QLatin1String("deep tags")) {
                for (int i = 0; i < 100; ++i)
                    writer.append(QCborTag(40000 + i));
                writer.append(0);
            }
        });

        QLocalSocket peer;
        peer.connectToServer(served.path);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(helloFrame() + frame);
        QVERIFY(waitFor([&] { return !served.requests.isEmpty() || served.helpersLeft > 0; }, 60000));
        QCOMPARE(served.helpers, 1);
        if (taken) {
            QCOMPARE(served.requests, QStringList{QStringLiteral("probe")});
            QCOMPARE(served.helpersLeft, 0);
            QVERIFY(served.server.helper() && served.server.helper()->isPeerAdmitted());
        } else {
            QCOMPARE(served.requests, QStringList());
            QCOMPARE(served.helpersLeft, 1);
        }
    }

    // Before the hello only a hello's room; our own end never sends what the
    // other end would refuse.
    void boundsHoldOnBothEnds()
    {
        Served served;
        QVERIFY(served.listen());
        QLocalSocket early;
        early.connectToServer(served.path);
        QVERIFY(early.waitForConnected(5000));
        early.write(helloFrame(LinkConnection::MaximumHelloSize));
        QVERIFY(waitFor([&] { return early.state() == QLocalSocket::UnconnectedState; }, 10000));
        QCOMPARE(served.helpers, 0);

        auto helper = LinkConnection::connectToServer(served.path, 0);
        QVERIFY(helper);
        LinkConnection& connection = **helper;
        QVERIFY(!connection.isPeerAdmitted());
        bool answered = false;
        QVERIFY(connection.request(QStringLiteral("hello"), QCborMap{{QStringLiteral("version"), 1}},
                                   [&](std::optional<QCborValue> answer) {
                                       answered = answer.has_value();
                                       connection.admitPeer();
                                   })
                > 0);
        QVERIFY(waitFor([&] { return answered; }, 10000));
        QCborArray nested{0};
        for (int i = 0; i < LinkConnection::MaximumMessageNesting; ++i)
            nested = QCborArray{nested};
        QCOMPARE(connection.request(QStringLiteral("probe"), nested, [](std::optional<QCborValue>) {}), quint64(0));
        QVERIFY(connection.isOpen());
        QVERIFY(connection.request(QStringLiteral("probe"), QCborArray{0}, [](std::optional<QCborValue>) {}) > 0);
        QVERIFY(waitFor([&] { return !served.requests.isEmpty(); }, 10000));
        QCOMPARE(served.requests, QStringList{QStringLiteral("probe")});
    }
};

VARNOTH_TEST_GUILESS_MAIN(LinkConnectionTest)
#include "tst_linkconnection.moc"
