// What the running copy accepts on its socket: one bounded, versioned CBOR
// message from this user. Everything else is closed and logged, and the copy
// goes on serving. The server is the pretend application in its own process;
// the test speaks to it with raw sockets.
#include "ProbeProcess.h"
#include "platform/ipc/InstanceClient.h"
#include "platform/ipc/InstanceMessage.h"
#include "support/AnotherUser.h"
#include "support/TestPrograms.h"

#include <QCborArray>
#include <QCborMap>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/stat.h>
#include <unistd.h>

using namespace ipc;

namespace {

// A message the server would take, and the base from which most of the refused rows are built by
// changing a single thing, so that the logged reason can be put down to that change. It leaves out
// "token" and "tty"; the rows that need a wrong one add it.
QCborMap validMessage()
{
    return QCborMap{{QStringLiteral("v"), 1},
                    {QStringLiteral("args"), QCborArray{QStringLiteral("/tmp/a.txt")}},
                    {QStringLiteral("cwd"), QStringLiteral("/tmp")}};
}

// Gives the valid message with one entry replaced, added or taken out. A default-constructed
// QCborValue is undefined and means "take this key out", so validMessageWith("v", QCborValue())
// has no version at all, while validMessageWith("v", 2) has the wrong one.
QCborMap validMessageWith(const QString& key, const QCborValue& value)
{
    QCborMap message = validMessage();
    if (value.isUndefined())
        message.remove(key);
    else
        message.insert(key, value);
    return message;
}

// A frame's header declaring `size` bytes, whatever follows.
QByteArray header(quint32 size)
{
    // The buffer starts uninitialised, which is fine as long as HeaderSize is the four bytes that
    // qToBigEndian writes for a quint32. header(100) gives 00 00 00 64.
    QByteArray bytes(InstanceMessage::HeaderSize, Qt::Uninitialized);
    qToBigEndian(size, bytes.data());
    return bytes;
}

// An interpreter that has cbor2: Debian's package installs it for Debian's
// Python, which need not be the one CMake found.
QString pythonWithCBOR()
{
    // Tries the import itself rather than looking for a file, since a Python may be there without
    // the module. CMake's interpreter comes first and wins if both have it.
    for (const QString& python : {pythonExecutable(), QStringLiteral("/usr/bin/python3")})
        if (runProcess(python, {QStringLiteral("-c"), QStringLiteral("import cbor2")}).ok())
            return python;
    // An empty string tells the caller to skip the test.
    return {};
}

} // namespace

class InstanceMessagesTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the server, so it is destroyed after it: the folder that holds the socket
    // outlives the object that uses it.
    QTemporaryDir m_scratch;
    ProbeServer m_server;

    // The copy still serves: a request is answered, and it is the next one it received.
    void verifyStillServing(const QString& marker)
    {
        // Forwards a request of one argument, the marker, with an empty token. The marker has to
        // differ from what earlier tests sent, or an old request could pass for this one.
        const auto outcome = forwardToSocket(m_server.socketPath(), {{marker}, {}, QStringLiteral("/tmp")});
        // A check that fails here returns from this helper alone. The calling slot runs on, though
        // Qt Test counts it as failed.
        QVERIFY(outcome);
        QCOMPARE(outcome->state, ForwardOutcome::State::Answered);
        const auto request = m_server.nextRequest();
        QVERIFY2(request, m_server.errors().constData());
        // Had the server passed a malformed message on to the application, that request would come
        // out of nextRequest() first, for example with "/tmp/a.txt", and would not match the
        // marker.
        QCOMPARE(request->value(QStringLiteral("args")).toArray().first().toString(), marker);
    }

private slots:
    // Runs once, so one server process takes the messages of all the tests here. A test whose
    // request is accepted must therefore fetch it with nextRequest(), or the next test finds it in
    // place of its own.
    void initTestCase() { QVERIFY(m_server.start(m_scratch.filePath(QStringLiteral("Varnoth")))); }

    void malformedMessageIsClosed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The end of the expected log line; the test puts "closed a connection that sent " before
        // it.
        QTest::addColumn<QByteArray>("logged");
        using InstanceMessage::frame;
        // The text has eight bytes, so the length of 9 takes in the literal's closing zero byte
        // too. In CBOR 0xff is the "break" code, which cannot begin a value.
        QTest::newRow("not CBOR") << frame(QByteArray("\xff\xff\x1c junk", 9)) << QByteArray("not CBOR");
        QTest::newRow("not a map") << frame(QCborArray{1, 2}.toCborValue().toCbor()) << QByteArray("not a map");
        QTest::newRow("no version") << frame(validMessageWith(QStringLiteral("v"), QCborValue()))
                                    << QByteArray("no version");
        QTest::newRow("wrong version") << frame(validMessageWith(QStringLiteral("v"), 2))
                                       << QByteArray("version 2, not 1");
        QTest::newRow("no arguments") << frame(validMessageWith(QStringLiteral("args"), QCborValue()))
                                      << QByteArray("no argument list");
        // The first argument is a good text and the second is not, so a check that stopped at the
        // first would let this through.
        QTest::newRow("argument not a text")
            << frame(validMessageWith(QStringLiteral("args"), QCborArray{QStringLiteral("/tmp/a"), 7}))
            << QByteArray("an argument is not a text");
        QTest::newRow("token not a text")
            << frame(validMessageWith(QStringLiteral("token"), 12)) << QByteArray("\"token\" is not a text");
        QTest::newRow("tty not a boolean") << frame(validMessageWith(QStringLiteral("tty"), QStringLiteral("yes")))
                                           << QByteArray("\"tty\" is not a boolean");
        // The three bytes are added before framing and so belong to the payload. The map before
        // them is whole, which makes this a check for leftovers and not for broken CBOR.
        QTest::newRow("bytes after the map")
            << frame(validMessage().toCborValue().toCbor() + "xyz") << QByteArray("3 bytes after the message");
        // The encoding ends with the text "/tmp". Cutting three bytes leaves "/" of a text
        // announced as four bytes long. The cut comes before framing, so it is the CBOR that is
        // incomplete, not the frame.
        QTest::newRow("truncated map") << frame(validMessage().toCborValue().toCbor().chopped(3))
                                       << QByteArray("not CBOR");
        QTest::newRow("empty") << header(0) << QByteArray("an empty message");
        // The smallest size that must be refused: 65536 + 1 = 65537.
        const qsizetype over = InstanceMessage::MaximumPayloadSize + 1;
        QTest::newRow("oversized") << header(quint32(over)) + QByteArray(over, 'a')
                                   << QByteArray("a message of 65537 bytes, above the limit of 65536");
        // Nothing follows the header, so the server has to refuse on the length alone. If it
        // waited for the body, it would run into its read time-out and log another reason. Read
        // into a signed 32-bit number, this length would be -1 and pass a check for "too large".
        QTest::newRow("declared 4 GiB") << header(0xffffffffu) << QByteArray("a message of 4294967295 bytes");
    }
    void malformedMessageIsClosed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, logged);
        QLocalSocket socket;
        socket.connectToServer(m_server.socketPath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        QByteArray answered;
        QVERIFY(waitFor(
            [&] {
                // Reads before it looks at the state, so bytes that arrived together with the
                // close are still collected and fail the check below.
                answered += socket.readAll();
                return socket.state() == QLocalSocket::UnconnectedState;
            },
            10000));
        QVERIFY2(answered.isEmpty(), answered.toHex().constData()); // not even the receipt
        QVERIFY2(m_server.waitForError("closed a connection that sent " + logged), m_server.errors().constData());
        // The row's name makes the marker unique: the row "empty" sends "/tmp/after-empty".
        verifyStillServing(QStringLiteral("/tmp/after-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    void silentClientBlocksNobody()
    {
        QLocalSocket silent;
        silent.connectToServer(m_server.socketPath());
        QVERIFY(silent.waitForConnected(5000));
        // Two of the header's four bytes, so the server cannot even know how long the message will
        // be.
        silent.write(header(100).left(2));
        // Makes sure the half header has left this process before the second client connects;
        // otherwise the server might see a connection with nothing sent on it.
        QVERIFY(silent.waitForBytesWritten(5000));
        verifyStillServing(QStringLiteral("/tmp/beside-the-silent-one"));
        // Closed by the copy after its read time-out, not left open.
        QVERIFY(waitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 10000));
        QVERIFY(m_server.waitForError("closed a connection that sent no whole message within 2 s"));
    }

    void anotherUserIsRefused()
    {
        // Starting a program under another uid takes root's rights.
        if (::geteuid() != 0)
            QSKIP("needs root to start a client under another user");
        if (!toolInstalled(AnotherUser::Tool))
            QSKIP_MISSING_TOOL("setpriv is not installed");
        AnotherUser stranger;
        const QString probe = stranger.shareProgram(QStringLiteral(INSTANCE_PROBE));
        QVERIFY(!probe.isEmpty());
        // Without arguments the probe only answers 64: that user can run it.
        const ProcessResult runs = stranger.run(probe, {});
        QVERIFY2(runs.exitCode == 64, runs.report().constData());
        // The folders are private to us, which alone stops another user. To
        // reach the credential check, the test opens the way to the socket.
        QList<std::pair<QByteArray, mode_t>> restore;
        // Climbs from the socket through its folders and stops before "/". The path has to be
        // absolute: for a relative one QFileInfo::path() ends at "." and the loop would not reach
        // its end.
        for (QString path = m_server.socketPath(); path != QLatin1String("/"); path = QFileInfo(path).path()) {
            struct stat status
            {
            };
            const QByteArray name = QFile::encodeName(path);
            QCOMPARE(::stat(name.constData(), &status), 0);
            // Connecting to a Unix socket needs write permission on it, hence 0777. A folder on
            // the way needs the search bit and no more: 0700 becomes 0711, which lets others pass
            // but not list it.
            const mode_t open = S_ISSOCK(status.st_mode) ? 0777 : (status.st_mode & 07777) | 0011;
            // Entries that are open enough stay untouched and are not recorded. A temporary folder
            // with mode 01777 already has both search bits, for instance.
            if ((status.st_mode & 07777) != open) {
                restore << std::pair{name, mode_t(status.st_mode & 07777)};
                QCOMPARE(::chmod(name.constData(), open), 0);
            }
        }
        const ProcessResult refused = stranger.run(
            probe, {QStringLiteral("--socket"), m_server.socketPath(), QStringLiteral("/tmp/from-a-stranger.txt")});
        // Put back before the checks below, since a failing check returns from the test and would
        // leave the folders open.
        for (const auto& [name, mode] : restore)
            ::chmod(name.constData(), mode);
        QVERIFY2(refused.ok(), refused.report());
        QCOMPARE(refused.out.trimmed(), QByteArray("CLOSED"));
        QVERIFY2(m_server.waitForError("refused a connection from another user: uid 65534"),
                 m_server.errors().constData());
        verifyStillServing(QStringLiteral("/tmp/after-the-stranger"));
    }

    void messagesReadByAnotherCBORLibrary()
    {
        // Python's cbor2 writes a request and reads the receipt and the answer.
        const QString interpreter = pythonWithCBOR();
        if (interpreter.isEmpty())
            QSKIP_MISSING_TOOL("Python's cbor2 is not installed");
        // The script reads until the server closes the connection and cuts the bytes into replies
        // afterwards, by their length prefixes. The receipt and the answer may arrive in one chunk
        // or in several, so the borders between chunks mean nothing. Its request has no "tty",
        // which shows that this entry may be left out.
        const ProcessResult python = runProcess(interpreter, {QStringLiteral("-c"), QStringLiteral(R"(
import cbor2, json, socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
payload = cbor2.dumps({"v": 1, "args": ["/tmp/from-python.txt", "--import-pdf"], "token": "tok", "cwd": "/tmp"})
s.sendall(struct.pack(">I", len(payload)) + payload)
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
replies = []
while data:
    size, = struct.unpack(">I", data[:4])
    replies.append(cbor2.loads(data[4:4 + size]))
    data = data[4 + size:]
print(json.dumps(replies, sort_keys=True))
)"),
                                                              m_server.socketPath()});
        QVERIFY2(python.ok(), python.report());
        // Sorting the keys makes the printed text independent of the order in which the server
        // wrote them. The list keeps the order of arrival: first the receipt, then the answer.
        QCOMPARE(python.out.trimmed(), QByteArray(R"([{"kind": "received", "v": 1}, )"
                                                  R"({"code": 0, "kind": "answer", "message": "", "v": 1}])"));
        const auto request = m_server.nextRequest();
        QVERIFY(request);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(request->value(QStringLiteral("args")).toArray(),
                 (QJsonArray{QStringLiteral("/tmp/from-python.txt"), QStringLiteral("--import-pdf")}));
        QCOMPARE(request->value(QStringLiteral("token")).toString(), QStringLiteral("tok"));

        // And reads what a start sends.
        const QByteArray sent =
            InstanceMessage::encodeRequest({{QStringLiteral("/tmp/é.txt"), QStringLiteral("x-varnoth:")},
                                            QStringLiteral("t"),
                                            QStringLiteral("/tmp"),
                                            true});
        // The bytes travel as hex, because a program argument cannot hold a zero byte and the
        // length at the front begins with some. The script's assertion checks that the length
        // counts the payload without its own four bytes.
        const ProcessResult decoded =
            runProcess(interpreter,
                       {QStringLiteral("-c"),
                        QStringLiteral("import cbor2, json, struct, sys\n"
                                       "data = bytes.fromhex(sys.argv[1])\n"
                                       "size, = struct.unpack('>I', data[:4])\n"
                                       "assert size == len(data) - 4\n"
                                       "print(json.dumps(cbor2.loads(data[4:]), sort_keys=True, ensure_ascii=False))"),
                        QString::fromLatin1(sent.toHex())});
        QVERIFY2(decoded.ok(), decoded.report());
        QCOMPARE(QString::fromUtf8(decoded.out.trimmed()),
                 QStringLiteral(
                     R"({"args": ["/tmp/é.txt", "x-varnoth:"], "cwd": "/tmp", "token": "t", "tty": true, "v": 1})"));
    }
};

VARNOTH_TEST_GUILESS_MAIN(InstanceMessagesTest)
#include "tst_instancemessages.moc"
