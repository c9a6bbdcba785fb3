/*
 * Runs a ScriptingBus against a private D-Bus daemon and checks both what reaches the command
 * performer and what goes back to the caller. A call starts as a text line, is sent by a Python
 * client in its own process, passes through the daemon to the bus in this process and ends in
 * perform(); the answer returns the same way as a BusReply. The daemon and the connection are
 * shared by the whole run, while the performer and the bus are made anew for each test and data
 * row. Since the bus lives in the test's own process, a wait for a client has to keep the event
 * loop turning. The queueing tests hold a completion in the performer, look at the pending count
 * and then release it.
 */
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/bus/ScriptingBus.h"

#include "support/AnotherUser.h"
#include "support/BusClient.h"
#include "support/ExternalProcess.h"
#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <deque>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using scripting::ScriptCommandCall;
using scripting::ScriptCommandCompletion;
using scripting::ScriptCommandPerformer;
using scripting::ScriptCommandResult;
using scripting::ScriptError;
using scripting::ScriptingBus;
using scripting::ScriptList;
using scripting::ScriptObjectReference;
using scripting::ScriptRecord;
using scripting::ScriptValue;

// Lets a ScriptValue travel in a QVariant, which the test data columns and QFETCH need. The macro
// has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(scripting::ScriptValue)

namespace {

// Limit in milliseconds for one wait, so one minute. A test that waits several times can take a
// multiple of it before it fails.
constexpr int WaitMs = 60000;

// Carries out nothing: records each call, answers with `answer`, or holds
// the call until the test releases it.
class RecordingPerformer : public ScriptCommandPerformer
{
public:
    // The call is recorded before the choice between holding and answering, so calls.size() counts
    // the commands started, whether answered or not. Without holdCalls the completion runs before
    // perform() returns, so the bus also meets answers that come synchronously.
    void perform(const ScriptCommandCall& call, ScriptCommandCompletion completion) override
    {
        calls.append(call);
        // The flag is read once per call. Clearing it later lets new calls through but leaves
        // those already in held waiting for releaseFirst().
        if (holdCalls) {
            held.push_back(std::move(completion));
            return;
        }
        // The answer is read when the command runs, not when the client sent it, so a test must
        // set it before the event loop delivers the call.
        completion(answer);
    }
    // This text is compared literally in answersOfTheOtherMethods(), so the two must change
    // together.
    QString dictionary() const override { return QStringLiteral("{\"suites\": [\"Varnoth\"]}"); }

    // Requires a held completion: front() of an empty deque is undefined. The tests first wait
    // until calls.size() is 1 with holdCalls set, which guarantees one.
    void releaseFirst(const ScriptCommandResult& result)
    {
        // The completion leaves the queue before it runs, so a command that starts and is held
        // meanwhile is appended to a queue that no longer contains the finished one.
        ScriptCommandCompletion completion = std::move(held.front());
        held.pop_front();
        completion(result);
    }

    QList<ScriptCommandCall> calls;
    // Unless a test sets something else, commands succeed with an empty ScriptValue, the missing
    // value, which a Get sends as the object path "/".
    ScriptCommandResult answer = ScriptValue();
    bool holdCalls = false;
    std::deque<ScriptCommandCompletion> held;
};

} // namespace

// Qt Test runs initTestCase() and cleanupTestCase() once, and init() and cleanup() around each
// test function, or around each row where a function with the suffix _data supplies rows. State
// set on the performer therefore lasts for one row at most.
class tst_ScriptingBus : public QObject
{
    Q_OBJECT

private:
    // The daemon is started with this folder's path. Members are destroyed in reverse order, so
    // the folder is removed only after m_daemon, declared next, is gone.
    QTemporaryDir m_scratch;
    PrivateBus m_daemon;
    QString m_python;
    // Optional because the daemon's address is known only after it has started. It stays empty if
    // initTestCase() ends early.
    std::optional<QDBusConnection> m_connection;
    // The bus is built on a reference to the performer, so the performer has to outlive it.
    // Declaring it first gives that order on destruction, and cleanup() keeps to the same order.
    std::unique_ptr<RecordingPerformer> m_performer;
    std::unique_ptr<ScriptingBus> m_bus;
    // A fixed name in the form that busNameForDataFolder() produces: an L and 16 hexadecimal
    // digits. The digits here are not derived from a folder.
    const QString m_busName = QStringLiteral("com.orlenwick.varnoth4.L0123456789abcdef");

    // Starts the client on the calls; the test's event loop must run while
    // it waits, or the bus in this process could not answer.
    std::unique_ptr<QProcess> startClient(const QStringList& lines, bool asynchronous = false, const QString& name = {})
    {
        // An empty name means the bus made by init(). With asynchronous set, one client can have
        // several calls outstanding at once, and the queueing tests rely on that.
        return startBusClient(m_python, QStringLiteral(BUS_CLIENT), m_daemon.address(),
                              name.isEmpty() ? m_busName : name, lines, asynchronous);
    }

    QList<BusReply> finish(QProcess& process) { return finishBusClient(process, WaitMs); }

    // Returns once the client has finished. While holdCalls is set this suits only calls the bus
    // refuses at once; a call it accepts would wait for a release that cannot happen during this
    // function.
    QList<BusReply> call(const QStringList& lines, const QString& name = {})
    {
        auto process = startClient(lines, false, name);
        return finish(*process);
    }

    // The arguments are the text of a Python tuple. A single argument needs its trailing comma, as
    // in "('x',)", because Python reads "('x')" as a plain string.
    BusReply callOne(const QString& method, const QString& signature, const QString& arguments)
    {
        const QList<BusReply> replies = call({callLine(method, signature, arguments)});
        // Any other number of replies becomes a failed reply with index -1, so a caller can
        // compare fields without checking a list first, and a lost answer shows up as an ordinary
        // mismatch.
        return replies.size() == 1 ? replies.first() : BusReply{-1, false, {}, QStringLiteral("no answer"), {}};
    }

private slots:
    // The tools are looked for before anything is started. If setup ends at one of these checks,
    // m_connection stays empty and cleanupTestCase() has nothing to disconnect.
    void initTestCase()
    {
        if (!PrivateBus::isAvailable())
            QSKIP_MISSING_TOOL("dbus-daemon is not installed");
        m_python = pythonWithDBus();
        if (m_python.isEmpty())
            QSKIP_MISSING_TOOL("no Python with dbus-python (python3-dbus) and GLib");
        QVERIFY(m_scratch.isValid());
        QVERIFY(!m_daemon.start(m_scratch.path()).isEmpty());
        // Qt keeps connections under their names, so cleanupTestCase() has to pass this same
        // string. Connecting by address keeps the tests off the user's session bus.
        m_connection = QDBusConnection::connectToBus(m_daemon.address(), QStringLiteral("scripting-bus-test"));
        // connectToBus() returns an object even when it fails, so the connection has to be asked
        // whether it is open.
        QVERIFY(m_connection->isConnected());
    }

    // The same bus name is registered on the same connection for each test. That works because
    // cleanup() destroys the previous bus, which gives the name up.
    void init()
    {
        m_performer = std::make_unique<RecordingPerformer>();
        m_bus = std::make_unique<ScriptingBus>(*m_performer);
        QVERIFY(m_bus->start(m_busName, *m_connection));
    }

    void cleanup()
    {
        // The bus goes first because it refers to the performer. Completions still held by a test
        // that failed midway are destroyed with the performer afterwards.
        m_bus.reset();
        m_performer.reset();
    }

    void cleanupTestCase()
    {
        if (m_connection)
            QDBusConnection::disconnectFromBus(QStringLiteral("scripting-bus-test"));
    }

    // Each D-Bus type a script may send arrives as its script value; the
    // others are refused with the offending value before any command runs.
    void valuesArrive_data()
    {
        // The argument is a Python expression and most row names are the D-Bus signature it
        // produces. An empty errorName means the call must succeed and deliver the expected value;
        // otherwise the expected column is not looked at and messageHas is a part of the error
        // message.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<ScriptValue>("expected");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("messageHas");

        const QString none;
        QTest::newRow("s") << "dbus.String('héllo \"x\"')" << ScriptValue(QStringLiteral("héllo \"x\"")) << none
                           << none;
        // The integer rows use values that show a wrong width or sign. A byte of 200 read as
        // signed would arrive as -56, and 65535 read as a signed 16-bit number would arrive as -1.
        QTest::newRow("y") << "dbus.Byte(200)" << ScriptValue(200) << none << none;
        QTest::newRow("n") << "dbus.Int16(-32768)" << ScriptValue(-32768) << none << none;
        QTest::newRow("q") << "dbus.UInt16(65535)" << ScriptValue(65535) << none << none;
        // Written as a subtraction because 2147483648 does not fit an int, so the plain literal
        // with a minus sign would have a wider type.
        QTest::newRow("i") << "dbus.Int32(-2147483648)" << ScriptValue(-2147483647 - 1) << none << none;
        // Fits a script integer only because that has 64 bits; squeezed into a signed 32-bit
        // number it would become -1.
        QTest::newRow("u") << "dbus.UInt32(4294967295)" << ScriptValue(qint64(4294967295LL)) << none << none;
        QTest::newRow("x") << "dbus.Int64(-9223372036854775808)" << ScriptValue(std::numeric_limits<qint64>::min())
                           << none << none;
        QTest::newRow("t within 63 bits")
            << "dbus.UInt64(9223372036854775807)" << ScriptValue(std::numeric_limits<qint64>::max()) << none << none;
        // This is 2^64 - 1, above the largest signed 64-bit value 9223372036854775807. A plain
        // cast would turn it into -1, so the call is refused instead, and the message gives the
        // number as quoted text.
        QTest::newRow("t beyond 63 bits")
            << "dbus.UInt64(18446744073709551615)" << ScriptValue() << "com.orlenwick.varnoth4.Error.CannotConvert"
            << "offending object: \"18446744073709551615\"";
        QTest::newRow("d") << "dbus.Double(-2.5)" << ScriptValue(-2.5) << none << none;
        QTest::newRow("b") << "dbus.Boolean(True)" << ScriptValue(true) << none << none;
        // The length is given because the data begins with a zero byte; without it QByteArray
        // would stop there and be empty.
        QTest::newRow("ay") << "dbus.ByteArray(b'\\x00\\x01\\xff')" << ScriptValue(QByteArray("\x00\x01\xff", 3))
                            << none << none;
        QTest::newRow("o") << "dbus.ObjectPath('/com/orlenwick/varnoth4/browserWindows/1')"
                           << ScriptValue(
                                  ScriptObjectReference{{}, QStringLiteral("/com/orlenwick/varnoth4/browserWindows/1")})
                           << none << none;
        // D-Bus has no null value, so the root path stands for a missing one. The answers use the
        // same convention in the other direction, where an empty ScriptValue is sent as "o:/".
        QTest::newRow("o root is missing") << "dbus.ObjectPath('/')" << ScriptValue() << none << none;
        QTest::newRow("as") << "dbus.Array(['a', 'b'], signature='s')"
                            << ScriptValue(ScriptList{QStringLiteral("a"), QStringLiteral("b")}) << none << none;
        // The elements differ in type and the last is itself an empty array, so each variant has
        // to be unpacked on its own, and an empty array must stay an empty list rather than turn
        // into a missing value.
        QTest::newRow("av") << "dbus.Array([dbus.String('a'), dbus.Int32(1), dbus.Array([], signature='v')], "
                               "signature='v')"
                            << ScriptValue(ScriptList{QStringLiteral("a"), 1, ScriptList{}}) << none << none;
        QTest::newRow("ai") << "dbus.Array([1, 2], signature='i')" << ScriptValue(ScriptList{1, 2}) << none << none;
        QTest::newRow("a{sv}") << "dbus.Dictionary({'name': dbus.String('x'), 'n': dbus.Int32(2)}, signature='sv')"
                               << ScriptValue(ScriptRecord{{QStringLiteral("name"), QStringLiteral("x")},
                                                           {QStringLiteral("n"), 2}})
                               << none << none;
        // Here the values are plain strings and not variants, yet the result is a record just as
        // for a{sv}.
        QTest::newRow("a{ss}") << "dbus.Dictionary({'k': 'v'}, signature='ss')"
                               << ScriptValue(ScriptRecord{{QStringLiteral("k"), QStringLiteral("v")}}) << none << none;
        // A variant_level of 2 wraps the string in a variant inside another one. Both wrappers
        // must come off, leaving the bare text.
        QTest::newRow("v in v") << "dbus.String('deep', variant_level=2)" << ScriptValue(QStringLiteral("deep")) << none
                                << none;

        // A structure is the list of its members.
        QTest::newRow("struct") << "dbus.Struct((dbus.Int32(1), dbus.String('a')), signature='is')"
                                << ScriptValue(ScriptList{1, QStringLiteral("a")}) << none << none;
        QTest::newRow("struct in av") << "dbus.Array([dbus.Struct((1, 2), signature='ii')], signature='v')"
                                      << ScriptValue(ScriptList{ScriptList{1, 2}}) << none << none;
        // An array of structures gives a list of two-item lists, which keeps order and repeated
        // types, whereas the dictionary a{say} in the next row gives a record keyed by type.
        QTest::newRow("a(say)") << "dbus.Array([('text/plain', dbus.ByteArray(b'hi'))], signature='(say)')"
                                << ScriptValue(ScriptList{ScriptList{QStringLiteral("text/plain"), QByteArray("hi")}})
                                << none << none;
        // The hexadecimal escape ends before the P, which is no hexadecimal digit, so this is two
        // bytes, 0x89 and the letter P. With no zero byte inside, the length can be left out.
        QTest::newRow("a{say}") << "dbus.Dictionary({'image/png': dbus.ByteArray(b'\\x89P')}, signature='say')"
                                << ScriptValue(ScriptRecord{{QStringLiteral("image/png"), QByteArray("\x89P")}}) << none
                                << none;

        const QString wrongClass = QStringLiteral("com.orlenwick.varnoth4.Error.WrongClass");
        // One refused member refuses the whole call although the integer beside it is fine. The
        // message names the inner signature value, not the structure around it.
        QTest::newRow("struct holding what is refused")
            << "dbus.Struct((dbus.Int32(1), dbus.Signature('ai')), signature='ig')" << ScriptValue() << wrongClass
            << "offending object: \"g \"ai\"\"";
        // A script record has text keys, so a dictionary with integer keys has no counterpart. The
        // message shows the type's signature here, not the value.
        QTest::newRow("a{is}") << "dbus.Dictionary({1: 'a'}, signature='is')" << ScriptValue() << wrongClass
                               << "“a{is}”";
        QTest::newRow("g") << "dbus.Signature('ai')" << ScriptValue() << wrongClass << "offending object: \"g \"ai\"\"";
        // Descriptor 0 is the client's standard input, so it is open and can be sent. The refusal
        // is therefore about the type and not about a bad descriptor.
        QTest::newRow("h") << "dbus.types.UnixFd(0)" << ScriptValue() << wrongClass << "“h”";
        // Each turn wraps the expression so far in a one-element array: after one turn it is an
        // array holding 'x', after 20 turns there are 20 arrays around it. The row shows that 20
        // levels are too many, not where the limit lies.
        QString deep = QStringLiteral("dbus.String('x')");
        for (int i = 0; i < 20; ++i)
            deep = QStringLiteral("dbus.Array([%1], signature='v')").arg(deep);
        QTest::newRow("nested too deeply") << deep << ScriptValue() << wrongClass << "nested too deeply";
        // Structures nest as lists do.
        QString deepStruct = QStringLiteral("dbus.String('x')");
        // The comma after %1 makes a Python tuple of one member. With variant_level=1 each
        // structure sits in a variant of its own, so depth grows through the values while each
        // signature stays short.
        for (int i = 0; i < 20; ++i)
            deepStruct = QStringLiteral("dbus.Struct((%1,), variant_level=1)").arg(deepStruct);
        QTest::newRow("structures nested too deeply")
            << deepStruct << ScriptValue() << wrongClass << "nested too deeply";
    }

    // Each row makes one call, Set('name', value), whose second parameter is a variant and so can
    // carry any of the types. The value is then compared as the performer received it.
    void valuesArrive()
    {
        QFETCH(QString, argument);
        QFETCH(ScriptValue, expected);
        QFETCH(QString, errorName);
        QFETCH(QString, messageHas);

        const BusReply reply =
            callOne(QStringLiteral("Set"), QStringLiteral("sv"), QStringLiteral("('name', %1)").arg(argument));
        if (errorName.isEmpty()) {
            QVERIFY2(reply.ok, qPrintable(reply.name + u' ' + reply.message));
            // The count is checked before first() is used, since first() must not be called on an
            // empty list.
            QCOMPARE(m_performer->calls.size(), 1);
            QCOMPARE(m_performer->calls.first().name, QStringLiteral("Set"));
            QCOMPARE(m_performer->calls.first().arguments, (ScriptList{ScriptValue(QStringLiteral("name")), expected}));
        } else {
            QCOMPARE(reply.name, errorName);
            QVERIFY2(reply.message.contains(messageHas), qPrintable(reply.message));
            // Shows that the arguments are converted before perform() is called: a value that
            // fails conversion leaves no recorded call behind.
            QVERIFY(m_performer->calls.isEmpty());
        }
    }

    // Each script value goes back as its D-Bus type; what the answer's type
    // cannot carry is -1700, never a different value.
    void valuesAnswer_data()
    {
        // The shown column is the reply as text with its D-Bus type in front, so an integer sent
        // as a different type fails even if the number is right. The word CannotConvert is a
        // marker for the expected error and not a reply.
        QTest::addColumn<QString>("method");
        QTest::addColumn<ScriptValue>("answer");
        QTest::addColumn<QString>("shown");

        const QString get = QStringLiteral("Get");
        const QString cannotConvert = QStringLiteral("CannotConvert");
        QTest::newRow("text") << get << ScriptValue(QStringLiteral("a “b”")) << "s:\"a “b”\"";
        QTest::newRow("integer") << get << ScriptValue(-7) << "i:-7";
        // 2147483647 is the last value that fits the 32-bit type i. The next row's 2^40,
        // 1099511627776, does not fit and gives an error instead of a wider type or a truncated
        // number.
        QTest::newRow("integer at i's end")
            << get << ScriptValue(qint64(std::numeric_limits<int>::max())) << "i:2147483647";
        QTest::newRow("integer beyond i") << get << ScriptValue(qint64(1) << 40) << cannotConvert;
        QTest::newRow("real") << get << ScriptValue(2.5) << "d:2.5";
        QTest::newRow("boolean") << get << ScriptValue(false) << "b:false";
        // The time zone is given in seconds east of UTC, so 7200 is +02:00. The text keeps the
        // local time and its offset, and writes the milliseconds even when they are zero.
        QTest::newRow("date with offset")
            << get << ScriptValue(QDateTime(QDate(2024, 3, 1), QTime(12, 30), QTimeZone(7200)))
            << "s:\"2024-03-01T12:30:00.000+02:00\"";
        QTest::newRow("data") << get << ScriptValue(QByteArray("\x00\xff", 2)) << "ay:00ff";
        QTest::newRow("list") << get << ScriptValue(ScriptList{QStringLiteral("a"), 1, ScriptList{true}})
                              << "av[s:\"a\", i:1, av[b:true]]";
        QTest::newRow("empty list") << get << ScriptValue(ScriptList{}) << "av[]";
        // The big number is inside a list here. One element that cannot be sent fails the whole
        // answer; it is neither dropped nor replaced.
        QTest::newRow("list with a big integer") << get << ScriptValue(ScriptList{qint64(1) << 40}) << cannotConvert;
        // A missing value inside a record keeps its key and is sent as the root path, so the
        // caller can tell it from an absent entry.
        QTest::newRow("record") << get << ScriptValue(ScriptRecord{{QStringLiteral("k"), ScriptValue()}})
                                << "a{sv}{\"k\": o:/}";
        QTest::newRow("object") << get
                                << ScriptValue(ScriptObjectReference{
                                       {}, QStringLiteral("/com/orlenwick/varnoth4/editorWindows/2/item")})
                                << "o:/com/orlenwick/varnoth4/editorWindows/2/item";
        // An object path may not contain an empty element, so "/a//b" cannot be sent as type o.
        // The caller gets an error in place of the reply.
        QTest::newRow("object without a usable path")
            << get << ScriptValue(ScriptObjectReference{{}, QStringLiteral("/a//b")}) << cannotConvert;
        QTest::newRow("missing") << get << ScriptValue() << "o:/";
        QTest::newRow("count") << QStringLiteral("Count") << ScriptValue(3) << "i:3";
        // Count has the result type i in its own signature, not a variant, and 2^33 is 8589934592,
        // too large for it.
        QTest::newRow("count beyond i") << QStringLiteral("Count") << ScriptValue(qint64(1) << 33) << cannotConvert;
        QTest::newRow("exists") << QStringLiteral("Exists") << ScriptValue(true) << "b:true";
        // A lambda called on the spot builds the value: the number 1 wrapped in 30 lists. Nesting
        // is thus limited for answers as well as for arguments.
        QTest::newRow("nested too deeply") << get << [] {
            ScriptValue value(1);
            for (int i = 0; i < 30; ++i)
                value = ScriptValue(ScriptList{value});
            return value;
        }() << cannotConvert;
    }

    void valuesAnswer()
    {
        QFETCH(QString, method);
        QFETCH(ScriptValue, answer);
        QFETCH(QString, shown);

        // Has to be set before the call, because the performer hands out whatever answer holds
        // when the command runs.
        m_performer->answer = answer;
        // Get, Count and Exists each take one string, so the same arguments serve whichever method
        // the row names.
        const BusReply reply = callOne(method, QStringLiteral("s"), QStringLiteral("('name',)"));
        if (shown == u"CannotConvert") {
            QCOMPARE(reply.name, QStringLiteral("com.orlenwick.varnoth4.Error.CannotConvert"));
            // The error number is the start of the message, followed by a colon, so a script can
            // read it from there as well as judge by the error's name.
            QVERIFY2(reply.message.startsWith(u"-1700: "), qPrintable(reply.message));
        } else {
            QVERIFY2(reply.ok, qPrintable(reply.name + u' ' + reply.message));
            QCOMPARE(reply.value, shown);
        }
    }

    void answersOfTheOtherMethods()
    {
        // The same object is answered to each command. Make passes it on, while Delete and
        // EmptyTrash declare no result, so their replies are "none" whatever the performer
        // returns.
        m_performer->answer = ScriptValue(ScriptObjectReference{{}, QStringLiteral("/com/orlenwick/varnoth4/items/x")});
        // An empty signature goes with the empty tuple "()" for methods without arguments. Make
        // gets the root path as its contents, which must reach the performer as a missing value,
        // and an empty string, which must remain a string.
        const QList<BusReply> replies = call({
            callLine(QStringLiteral("Make"), QStringLiteral("sa{sv}vs"),
                     QStringLiteral("('note', dbus.Dictionary({}, signature='sv'), dbus.ObjectPath('/'), '')")),
            callLine(QStringLiteral("Delete"), QStringLiteral("as"), QStringLiteral("(['items[1]'],)")),
            callLine(QStringLiteral("EmptyTrash"), QString(), QStringLiteral("()")),
            callLine(QStringLiteral("Dictionary"), QString(), QStringLiteral("()")),
        });
        QCOMPARE(replies.size(), 4);
        QCOMPARE(replies[0].value, QStringLiteral("o:/com/orlenwick/varnoth4/items/x"));
        QCOMPARE(replies[1].value, QStringLiteral("none"));
        QCOMPARE(replies[2].value, QStringLiteral("none"));
        // After the C++ escapes are taken away, the expected text has a backslash before each
        // inner quote, because the client shows strings quoted and escaped.
        QCOMPARE(replies[3].value, QStringLiteral("s:\"{\\\"suites\\\": [\\\"Varnoth\\\"]}\""));
        // Dictionary is no command; the others are, with their arguments.
        QCOMPARE(m_performer->calls.size(), 3);
        QCOMPARE(m_performer->calls[0].arguments,
                 (ScriptList{QStringLiteral("note"), ScriptRecord{}, ScriptValue(), QStringLiteral("")}));
        QCOMPARE(m_performer->calls[1].arguments, (ScriptList{ScriptList{QStringLiteral("items[1]")}}));
        QCOMPARE(m_performer->calls[2].name, QStringLiteral("EmptyTrash"));
        QVERIFY(m_performer->calls[2].arguments.isEmpty());

        // A make that answers something other than an object is no success.
        m_performer->answer = ScriptValue(QStringLiteral("text"));
        // The contents are the number 1 this time, which is fine for a variant parameter. The call
        // fails only because of the text the performer answers, as Make's result has to be an
        // object.
        const BusReply made = callOne(QStringLiteral("Make"), QStringLiteral("sa{sv}vs"),
                                      QStringLiteral("('note', dbus.Dictionary({}, signature='sv'), 1, '')"));
        QCOMPARE(made.name, QStringLiteral("com.orlenwick.varnoth4.Error.CannotConvert"));
    }

    void errorsCarryNameAndMessage_data()
    {
        // The message is built from up to three lines: the number with the text, the offending
        // object if there is one, and the expected class if it is not empty. The first row has all
        // three, and the rows with an empty value and no class have the first alone.
        QTest::addColumn<int>("number");
        QTest::addColumn<ScriptValue>("offending");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");

        const QString prefix = QStringLiteral("com.orlenwick.varnoth4.Error.");
        QTest::newRow("no such object")
            << -1728 << ScriptValue(QStringLiteral("notes[9]")) << "note" << prefix + "NoSuchObject"
            << "-1728: The text of the error.\noffending object: \"notes[9]\"\nexpected class: note";
        // The number 4 appears without quotes, whereas the text in the row above is quoted, so the
        // message tells a number from a text that looks like one.
        QTest::newRow("cannot convert") << -1700 << ScriptValue(4) << "" << prefix + "CannotConvert"
                                        << "-1700: The text of the error.\noffending object: 4";
        QTest::newRow("wrong class") << -1703 << ScriptValue() << "" << prefix + "WrongClass"
                                     << "-1703: The text of the error.";
        QTest::newRow("not handled") << -1708 << ScriptValue() << "" << prefix + "NotHandled"
                                     << "-1708: The text of the error.";
        QTest::newRow("cannot make") << -2710 << ScriptValue() << "" << prefix + "CannotMake"
                                     << "-2710: The text of the error.";
        QTest::newRow("cancelled") << -128 << ScriptValue() << "" << prefix + "Cancelled"
                                   << "-128: The text of the error.";
        // A number without an error name of its own falls back to Failed. The message still begins
        // with the number, so nothing is lost to the caller.
        QTest::newRow("any other") << -10000 << ScriptValue() << "" << prefix + "Failed"
                                   << "-10000: The text of the error.";
        // This number maps to the standard D-Bus name and not to one under the prefix, so a
        // command that rejects its arguments looks the same to a caller as a call with a wrong
        // signature.
        QTest::newRow("malformed arguments") << -50 << ScriptValue() << ""
                                             << "org.freedesktop.DBus.Error.InvalidArgs"
                                             << "-50: The text of the error.";
    }

    void errorsCarryNameAndMessage()
    {
        QFETCH(int, number);
        QFETCH(ScriptValue, offending);
        QFETCH(QString, expectedClass);
        QFETCH(QString, name);
        QFETCH(QString, message);

        // Wrapping the error in std::unexpected makes the ScriptCommandResult a failure; the other
        // tests mostly assign a plain ScriptValue, which makes it a success.
        m_performer->answer =
            std::unexpected(ScriptError(number, QStringLiteral("The text of the error."), offending, expectedClass));
        const BusReply reply = callOne(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('x',)"));
        QVERIFY(!reply.ok);
        QCOMPARE(reply.name, name);
        QCOMPARE(reply.message, message);
    }

    // What the bus refuses itself never reaches a command.
    void malformedCallsAreRefused()
    {
        // The first four name existing methods with a wrong signature, and the last a method that
        // does not exist. In the third, Set gets a bare string where a variant is declared; the
        // types must match exactly, so it is not wrapped for the caller.
        const QList<BusReply> replies = call({
            callLine(QStringLiteral("Get"), QStringLiteral("i"), QStringLiteral("(1,)")),
            callLine(QStringLiteral("Get"), QStringLiteral("ss"), QStringLiteral("('a', 'b')")),
            callLine(QStringLiteral("Set"), QStringLiteral("ss"), QStringLiteral("('a', 'b')")),
            callLine(QStringLiteral("EmptyTrash"), QStringLiteral("s"), QStringLiteral("('a',)")),
            callLine(QStringLiteral("Frobnicate"), QStringLiteral("s"), QStringLiteral("('a',)")),
        });
        QCOMPARE(replies.size(), 5);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(replies[i].name, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        }
        // The message gives the expected signature first and the received one second, both in
        // parentheses.
        QCOMPARE(replies[0].message, QStringLiteral("Get takes the arguments (s), not (i)."));
        QCOMPARE(replies[4].name, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        QVERIFY(m_performer->calls.isEmpty());
    }

    // Introspection describes every method from the same table the calls
    // are checked against, read here by gdbus's parser.
    void introspectionListsEveryMethod()
    {
        if (!toolInstalled(QStringLiteral("gdbus")))
            QSKIP_MISSING_TOOL("gdbus is not installed");
        QProcess gdbus;
        // gdbus is pointed at the private daemon by address; otherwise it would look on a bus
        // where the name does not exist.
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("introspect"), QStringLiteral("--address"), m_daemon.address(),
                     QStringLiteral("--dest"), m_busName, QStringLiteral("--object-path"), ScriptingBus::ObjectPath});
        // A blocking waitForFinished() would not do here: gdbus waits for an introspection reply
        // from the bus in this process, which needs the event loop to run.
        QVERIFY(waitFor([&] { return gdbus.state() == QProcess::NotRunning; }, WaitMs));
        // gdbus spreads a method's parameters over several indented lines. simplified() turns each
        // run of white space into one space, so a method can be searched for as a single string.
        const QString text = QString::fromUtf8(gdbus.readAllStandardOutput()).simplified();
        QVERIFY2(gdbus.exitCode() == 0, gdbus.readAllStandardError().constData());
        QVERIFY(text.contains(u"interface com.orlenwick.varnoth4.Scripting {"));
        for (const char* method :
             {"Get(in s specifier, out v value);", "Set(in s specifier, in v value);",
              "Make(in s class, in a{sv} properties, in v contents, in s at, out o object);",
              "AddTags(in av tags, in s to);", "ImportPDF(in s file, in b showOptions, out o item);", "EmptyTrash();",
              "Dictionary(out s definition);"})
            QVERIFY2(text.contains(QString::fromUtf8(method)), qPrintable(text));
        // The scripting interface's 28 methods and the services' 6, each in its own interface.
        const QString scripting = text.section(QStringLiteral("interface com.orlenwick.varnoth4.Scripting {"), 1);
        // The text after the interface's opening brace is cut at the first "};", which closes that
        // interface. Each method ends in ");", so counting these counts the methods. Adding a
        // method to the interface means raising this number.
        QCOMPARE(scripting.section(QStringLiteral("};"), 0, 0).count(QStringLiteral(");")), 28);
        QVERIFY(scripting.section(QStringLiteral("};"), 0, 0).contains(u"OpenLocation(in s url);"));
        const QString services = text.section(QStringLiteral("interface com.orlenwick.varnoth4.Services {"), 1);
        const QString servicesBody = services.section(QStringLiteral("};"), 0, 0);
        QCOMPARE(servicesBody.count(QStringLiteral(");")), 6);
        for (const char* method :
             {"ImportText(in a{say} pasteboard, out o item);", "ImportURL(in a{say} pasteboard, out o item);",
              "NewBookmark(in a{say} pasteboard, out o item);", "NewWebArchive(in a{say} pasteboard, out o item);",
              "ImportImage(in a{say} pasteboard, out o item);", "OpenContents(in a(say) contents, out ao items);"})
            QVERIFY2(servicesBody.contains(QString::fromUtf8(method)), qPrintable(servicesBody));
    }

    // The services' interface: a call naming it reaches the method of its
    // table, a call naming none is found by name, and a method of one
    // interface is unknown in the other. Open Contents answers a list of
    // objects; anything else in the list is -1700.
    void servicesInterface()
    {
        // The byte arrays need the explicit signature 'say', with text keys and ay values, to
        // match what the import methods declare.
        const QString pasteboard = QStringLiteral("(dbus.Dictionary({'text/plain': dbus.ByteArray(b'Kiln')}, "
                                                  "signature='say'),)");
        const QString contents = QStringLiteral("(dbus.Array([('text/plain', dbus.ByteArray(b'a')), "
                                                "('image/png', dbus.ByteArray(b'b'))], signature='(say)'),)");
        const QString item = QStringLiteral("/com/orlenwick/varnoth4/items/x");
        m_performer->answer = ScriptValue(ScriptObjectReference{{}, item});
        // The part before the dot chooses the interface: "Services." names the services' one, a
        // lone dot names none, and a bare method name means the scripting interface. The last call
        // names a method that exists but passes the wrong type.
        QList<BusReply> replies = call({
            callLine(QStringLiteral("Services.ImportText"), QStringLiteral("a{say}"), pasteboard),
            callLine(QStringLiteral(".ImportImage"), QStringLiteral("a{say}"), pasteboard),
            callLine(QStringLiteral(".Get"), QStringLiteral("s"), QStringLiteral("('name',)")),
            callLine(QStringLiteral("Services.Get"), QStringLiteral("s"), QStringLiteral("('name',)")),
            callLine(QStringLiteral("ImportText"), QStringLiteral("a{say}"), pasteboard),
            callLine(QStringLiteral("Services.ImportURL"), QStringLiteral("s"), QStringLiteral("('x',)")),
        });
        QCOMPARE(replies.size(), 6);
        QCOMPARE(replies[0].value, QStringLiteral("o:") + item);
        QCOMPARE(replies[1].value, QStringLiteral("o:") + item);
        QVERIFY2(replies[2].ok, qPrintable(describe(replies[2])));
        // Index 3 is Get asked of the services' interface and index 4 is ImportText asked of the
        // scripting one. Both methods exist, but each only in the other interface.
        for (int i : {3, 4}) {
            QCOMPARE(replies[i].name, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        }
        QVERIFY2(replies[3].message.contains(u"com.orlenwick.varnoth4.Services has no method “Get”"),
                 qPrintable(replies[3].message));
        QCOMPARE(replies[5].name, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        // Of the six calls only the first three reach the performer, so calls 0 to 2 here match
        // replies 0 to 2.
        QCOMPARE(m_performer->calls.size(), 3);
        QCOMPARE(m_performer->calls[0].name, QStringLiteral("ImportText"));
        QCOMPARE(m_performer->calls[0].arguments,
                 (ScriptList{ScriptRecord{{QStringLiteral("text/plain"), QByteArray("Kiln")}}}));
        QCOMPARE(m_performer->calls[1].name, QStringLiteral("ImportImage"));
        QCOMPARE(m_performer->calls[2].name, QStringLiteral("Get"));

        struct Answer
        {
            ScriptCommandResult answer;
            QString shown; // or the error's name
        };
        // In turn: a missing value inside the list becomes the root path, an empty list stays a
        // valid answer, one text among the objects fails the whole answer, a single object is not
        // wrapped into a list, and a command's own error passes through under its name.
        const QList<Answer> answers{
            {ScriptValue(ScriptList{ScriptObjectReference{{}, item}, ScriptValue()}),
             QStringLiteral("ao[o:%1, o:/]").arg(item)},
            {ScriptValue(ScriptList{}), QStringLiteral("ao[]")},
            {ScriptValue(ScriptList{ScriptObjectReference{{}, item}, QStringLiteral("text")}),
             QStringLiteral("com.orlenwick.varnoth4.Error.CannotConvert")},
            {ScriptValue(ScriptObjectReference{{}, item}),
             QStringLiteral("com.orlenwick.varnoth4.Error.CannotConvert")},
            {std::unexpected(ScriptError(ScriptError::NotHandled, QStringLiteral("No service handler."))),
             QStringLiteral("com.orlenwick.varnoth4.Error.NotHandled")},
        };
        for (const Answer& expected : answers) {
            // All these answers run within one test function, so init() does not renew the
            // performer between them and the record has to be emptied by hand.
            m_performer->calls.clear();
            m_performer->answer = expected.answer;
            const BusReply reply = callOne(QStringLiteral("Services.OpenContents"), QStringLiteral("a(say)"), contents);
            QCOMPARE(m_performer->calls.size(), 1);
            // There are three levels of lists: the call's arguments, the one argument that is the
            // array, and a pair for each structure in it.
            QCOMPARE(m_performer->calls[0].arguments,
                     (ScriptList{ScriptList{ScriptList{QStringLiteral("text/plain"), QByteArray("a")},
                                            ScriptList{QStringLiteral("image/png"), QByteArray("b")}}}));
            // The reply decides which field is compared. An unexpected success is caught too,
            // because its value cannot equal an error's name.
            if (reply.ok)
                QCOMPARE(reply.value, expected.shown);
            else
                QCOMPARE(reply.name, expected.shown);
        }
    }

    // One command at a time: the second waits behind a held first one and
    // runs once it is answered, and the answers keep their order.
    void callsRunOneAtATime()
    {
        // Set before the client starts, as the first call could otherwise be answered before the
        // test looks at it.
        m_performer->holdCalls = true;
        // The calls are sent asynchronously; a client that waited for each reply would not send
        // the second while the first is held, and nothing would queue.
        auto client = startClient({callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('first',)")),
                                   callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('second',)"))},
                                  true);
        // pendingCallCount() counts only the waiting calls and leaves out the running one, so two
        // calls sent give 1 recorded and 1 pending.
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 1; }, WaitMs));
        // Gives the bus a chance to start the second call too early; without these turns the next
        // check would pass without proving anything.
        runEventLoopTurns();
        QCOMPARE(m_performer->calls.size(), 1);
        QCOMPARE(m_performer->calls[0].arguments, ScriptList{QStringLiteral("first")});

        // Holding ends and the new answer is set before the release, so the second command
        // completes by itself with 2 while the first gets the 1 passed here.
        m_performer->holdCalls = false;
        m_performer->answer = ScriptValue(2);
        m_performer->releaseFirst(ScriptValue(1));
        // Never from inside the completion that ended the first.
        QCOMPARE(m_performer->calls.size(), 1);
        // The second command starts while this waits, since waiting runs the event loop again.
        const QList<BusReply> replies = finish(*client);
        QCOMPARE(m_performer->calls.size(), 2);
        QCOMPARE(m_performer->calls[1].arguments, ScriptList{QStringLiteral("second")});
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies[0].index, 0);
        QCOMPARE(replies[0].value, QStringLiteral("i:1"));
        QCOMPARE(replies[1].value, QStringLiteral("i:2"));
    }

    // A command that ends inside an event loop it opened (a panel's) does not
    // let the next one start until that loop has ended.
    void aPanelsEventLoopStartsNoCommand()
    {
        m_performer->holdCalls = true;
        auto client = startClient({callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('first',)")),
                                   callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('second',)"))},
                                  true);
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 1; }, WaitMs));
        m_performer->holdCalls = false;

        // Starts at -1, which no list size can equal, so the comparison fails if the inner timer
        // never ran.
        int callsSeenInsidePanel = -1;
        // Two loops are nested: outer runs a timer that opens panel, and panel runs a timer that
        // ends the held command. The completion is thus called with both loops still on the stack.
        // Both timers fire only once their loop runs, and the captured locals stay alive because
        // exec() blocks.
        QEventLoop outer;
        QTimer::singleShot(0, &outer, [&] {
            QEventLoop panel;
            QTimer::singleShot(0, &panel, [&] {
                m_performer->releaseFirst(ScriptValue(1));
                // Twenty turns inside the panel's loop give the waiting call ample chance to start
                // wrongly before the count is taken.
                runEventLoopTurns(20);
                callsSeenInsidePanel = int(m_performer->calls.size());
                panel.quit();
            });
            panel.exec();
            outer.quit();
        });
        outer.exec();
        QCOMPARE(callsSeenInsidePanel, 1);
        // Both loops have returned by now, so the second call can start and be answered while this
        // waits.
        const QList<BusReply> replies = finish(*client);
        QCOMPARE(m_performer->calls.size(), 2);
        QCOMPARE(replies.size(), 2);
    }

    // Calls go on while an event loop no command opened runs (a window the
    // user has open when a script calls).
    void anotherEventLoopHoldsNoCalls()
    {
        m_performer->answer = ScriptValue(true);
        // A command is run to its end before the dialog opens, so the bus is idle when the loop
        // starts. That is the difference from the panel's case, where a command was still running.
        QVERIFY(callOne(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)")).ok);
        bool answered = false;
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            // This call is sent and answered wholly inside the dialog's loop. If the bus waited
            // for that loop to end, the call would time out and answered would stay false.
            answered = callOne(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)")).ok;
            dialog.quit();
        });
        dialog.exec();
        QVERIFY(answered);
        QCOMPARE(m_performer->calls.size(), 2);
    }

    // A caller may have 32 calls waiting or running; more are refused at
    // once, and the ones taken still run in order.
    void aCallerFloodingTheBusIsRefused()
    {
        m_performer->holdCalls = true;
        QStringList lines;
        // Two more than the limit of 32: call 0 runs, calls 1 to 31 wait, and 32 and 33 are
        // refused. Each call carries its own number so that the order can be checked at the end.
        for (int i = 0; i < 34; ++i)
            lines.append(callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('%1',)").arg(i)));
        auto client = startClient(lines, true);
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 31; }, WaitMs));
        // The first call is still held, so two lines of output can only be the two refusals, which
        // proves that they are sent at once. peek() leaves the lines in the buffer for finish() to
        // read.
        QVERIFY(waitFor([&] { return client->canReadLine() && client->peek(4096).count('\n') >= 2; }, WaitMs));
        m_performer->holdCalls = false;
        m_performer->releaseFirst(ScriptValue(0));
        const QList<BusReply> replies = finish(*client);
        QCOMPARE(replies.size(), 34);
        int refused = 0;
        for (const BusReply& reply : replies) {
            if (!reply.ok) {
                QCOMPARE(reply.name, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
                // The refused ones must be the last two sent. Refusing an earlier call would break
                // the order of those already taken.
                QVERIFY(reply.index >= 32);
                ++refused;
            }
        }
        QCOMPARE(refused, 2);
        QCOMPARE(m_performer->calls.size(), 32);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(m_performer->calls[i].arguments, ScriptList{QString::number(i)});
    }

    // At most 256 calls wait or run in all, however many callers send them.
    void manyCallersTogetherAreBounded()
    {
        m_performer->holdCalls = true;
        std::vector<std::unique_ptr<QProcess>> clients;
        // Eight clients with 32 calls each make 256, which fills the total while each client stays
        // just within its own limit. One call runs and 255 wait.
        for (int client = 0; client < 8; ++client) {
            QStringList lines;
            for (int i = 0; i < 32; ++i)
                lines.append(callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('%1',)").arg(i)));
            clients.push_back(startClient(lines, true));
        }
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 255; }, WaitMs));
        // This comes from a ninth client with no other calls, so only the total can be the reason
        // for the refusal. It is refused at once, so callOne() returns although the first command
        // is still held.
        const BusReply refused = callOne(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('one more',)"));
        QCOMPARE(refused.name, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));

        m_performer->holdCalls = false;
        m_performer->releaseFirst(ScriptValue(0));
        for (const auto& client : clients) {
            const QList<BusReply> replies = finish(*client);
            QCOMPARE(replies.size(), 32);
            for (const BusReply& reply : replies)
                QVERIFY2(reply.ok, qPrintable(reply.name));
        }
        // The refused call is not among these: 8 times 32 is exactly 256.
        QCOMPARE(m_performer->calls.size(), 256);
    }

    // The waiting calls of a caller that went away are dropped; the running
    // one ends as it would.
    void aVanishedCallersCallsAreDropped()
    {
        m_performer->holdCalls = true;
        QStringList lines;
        for (int i = 0; i < 4; ++i)
            lines.append(callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('%1',)").arg(i)));
        auto client = startClient(lines, true);
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 3; }, WaitMs));
        // Killing the process ends its connection without any goodbye, as a crashed script would.
        client->kill();
        // The waiting calls must go while the first is still held, so dropping them does not
        // depend on the running command's end.
        QVERIFY(waitFor([&] { return m_bus->pendingCallCount() == 0; }, WaitMs));
        // The completion is called although its caller no longer exists; the bus has to accept
        // that and then be ready for the next call. The turns after it would let a wrongly kept
        // call start.
        m_performer->releaseFirst(ScriptValue(0));
        runEventLoopTurns();
        QCOMPARE(m_performer->calls.size(), 1);

        // The bus serves the next caller as before.
        m_performer->holdCalls = false;
        m_performer->answer = ScriptValue(true);
        QVERIFY(callOne(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)")).ok);
    }

    void stoppingRefusesWaitingCallsAndAnswersTheRunningOne()
    {
        m_performer->holdCalls = true;
        auto client = startClient({callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('first',)")),
                                   callLine(QStringLiteral("Get"), QStringLiteral("s"), QStringLiteral("('second',)"))},
                                  true);
        QVERIFY(waitFor([&] { return m_performer->calls.size() == 1 && m_bus->pendingCallCount() == 1; }, WaitMs));
        // Stopped with one command running and one waiting. The name is free right away, without
        // waiting for the running command, whose completion must still work afterwards and reach
        // its caller.
        m_bus->stop();
        QVERIFY(!m_bus->isRunning());
        QVERIFY(!m_connection->interface()->isServiceRegistered(m_busName).value());
        m_performer->releaseFirst(ScriptValue(QStringLiteral("done")));
        const QList<BusReply> replies = finish(*client);
        QCOMPARE(replies.size(), 2);
        // The replies are told apart by index because the waiting call may be refused before the
        // running one is answered, so their order is not fixed.
        for (const BusReply& reply : replies) {
            if (reply.index == 0)
                QCOMPARE(reply.value, QStringLiteral("s:\"done\""));
            else
                QCOMPARE(reply.name, QStringLiteral("com.orlenwick.varnoth4.Error.Failed"));
        }
        QCOMPARE(m_performer->calls.size(), 1);
    }

    void busNames()
    {
        // The one from init() holds both names; stop() lets them go.
        QDBusConnectionInterface* names = m_connection->interface();
        m_performer->answer = ScriptValue(true);
        QVERIFY(m_bus->ownsPlainName());
        QVERIFY(names->isServiceRegistered(ScriptingBus::PlainName).value());
        QCOMPARE(m_bus->busName(), m_busName);
        QVERIFY(callOne(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)")).ok);
        // The same bus is called through the plain name. value(0) is used because it also copes
        // with an empty list, where first() must not be called.
        QVERIFY(call({callLine(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)"))},
                     ScriptingBus::PlainName)
                    .value(0)
                    .ok);
        m_bus->stop();
        QVERIFY(!names->isServiceRegistered(ScriptingBus::PlainName).value());
        QVERIFY(!names->isServiceRegistered(m_busName).value());
        // With the name released the daemon itself answers, hence the standard error and not one
        // of the bus's own.
        QCOMPARE(callOne(QStringLiteral("Exists"), QStringLiteral("s"), QStringLiteral("('x',)")).name,
                 QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));

        // Another copy holds the plain name: this one starts without it.
        QDBusConnection other = QDBusConnection::connectToBus(m_daemon.address(), QStringLiteral("other-copy"));
        QVERIFY(other.registerService(ScriptingBus::PlainName));
        // Declared outside the block, so it outlives both buses that refer to it.
        RecordingPerformer performer;
        {
            ScriptingBus second(performer);
            QVERIFY(second.start(m_busName, *m_connection));
            QVERIFY(!second.ownsPlainName());
            QVERIFY(second.isRunning());
            // Its own name taken: a third copy does not start.
            ScriptingBus third(performer);
            // The name is owned by m_connection through the second bus, so a start on the other
            // connection cannot get it. Not getting the plain name is tolerated, but not getting
            // its own name makes start() fail.
            QVERIFY(!third.start(m_busName, other));
            QVERIFY(!third.isRunning());
        }
        // Leaving the block destroyed the second bus, and that alone gives its name up. The plain
        // name must still belong to the other connection, as a bus may release only what it got.
        QVERIFY(!names->isServiceRegistered(m_busName).value());
        QCOMPARE(names->serviceOwner(ScriptingBus::PlainName).value(), other.baseService());
        QDBusConnection::disconnectFromBus(QStringLiteral("other-copy"));
    }

    void busNameOfADataFolder()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Varnoth")));
        const QString real = folder.path() + QStringLiteral("/Varnoth");
        QVERIFY(QFile::link(real, folder.path() + QStringLiteral("/link")));
        // The expected digest is worked out independently in Python: the first 16 hexadecimal
        // digits of the SHA-256 of the real path in UTF-8. Python resolves the path too, because
        // the temporary folder may itself lie behind a link.
        const ProcessResult digest =
            runPython(QStringLiteral("import hashlib, os, sys; "
                                     "print(hashlib.sha256(os.path.realpath(sys.argv[1]).encode()).hexdigest()[:16])"),
                      {real});
        QVERIFY2(digest.ok(), digest.report().constData());
        // An element of a well-known bus name must not begin with a digit, which a digest often
        // does; the L in front keeps the name valid.
        const QString expected = QStringLiteral("com.orlenwick.varnoth4.L") + QString::fromLatin1(digest.out.trimmed());
        QCOMPARE(ScriptingBus::busNameForDataFolder(real), expected);
        // A link with a trailing slash and, in the next line, a detour through a folder that does
        // not exist must give the same name, so that one data folder has one name however it is
        // written.
        QCOMPARE(ScriptingBus::busNameForDataFolder(folder.path() + QStringLiteral("/link/")), expected);
        QCOMPARE(ScriptingBus::busNameForDataFolder(folder.path() + QStringLiteral("/x/../Varnoth")), expected);
        QVERIFY(ScriptingBus::busNameForDataFolder(folder.path() + QStringLiteral("/Other")) != expected);
    }

    // A caller of another uid is refused before its call is read.
    void otherUsersAreRefused()
    {
        // Starting a process under another uid needs root, so this test runs only then.
        if (::geteuid() != 0)
            QSKIP("only root can call as another user here");
        if (!toolInstalled(AnotherUser::Tool))
            QSKIP_MISSING_TOOL("setpriv is not installed");
        // A bus and a client script that user 65534 can reach.
        AnotherUser stranger;
        const QString client = stranger.share(QStringLiteral(BUS_CLIENT));
        QVERIFY(!client.isEmpty());
        // A daemon of its own is needed because the shared one works in a QTemporaryDir, which
        // only its owner may enter.
        PrivateBus daemon;
        QVERIFY(!daemon.start(stranger.folder(), true).isEmpty());
        QDBusConnection connection = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("shared-bus"));
        QVERIFY(connection.isConnected());
        RecordingPerformer performer;
        ScriptingBus bus(performer);
        QVERIFY(bus.start(m_busName, connection));

        QProcess process;
        stranger.start(process, m_python, {client, daemon.address(), m_busName});
        // The call is well formed and would succeed for the bus's own user, so the refusal can
        // only come from the uid. The newline ends the line the client reads.
        process.write(callLine(QStringLiteral("Set"), QStringLiteral("sv"), QStringLiteral("('name', 'x')")).toUtf8()
                      + '\n');
        // Closing the channel gives the client the end of its input, so that it stops waiting for
        // further calls and exits.
        process.closeWriteChannel();
        QVERIFY(waitFor([&] { return process.state() == QProcess::NotRunning; }, WaitMs));
        // Kept to explain a failure: if the client could not start or connect, there is no reply
        // and its error output is the only clue.
        const QByteArray errors = process.readAllStandardError();
        const QList<BusReply> replies = parseReplies(process.readAllStandardOutput());
        QVERIFY2(replies.size() == 1, errors.constData());
        QCOMPARE(replies[0].name, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QVERIFY(performer.calls.isEmpty());
        // The bus is stopped while its connection is still open, so that it can release its names
        // before the connection closes.
        bus.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("shared-bus"));
    }
};

// The class is declared in a source file and not in a header, so its moc output has to be included
// here, after the class; without it the meta-object that Qt Test uses to find the slots would be
// missing.
VARNOTH_TEST_GUILESS_MAIN(tst_ScriptingBus)
#include "tst_ScriptingBus.moc"
