// Scripting over the bus at the scale of a large library, in one process: the
// library's scripting object on a private bus, and a client on a thread of
// its own calling it as a script would. Each figure is set against the bus's
// own cost for the same traffic: an echo method on the same connection, and
// for every name at once, the names read with SQLite and sent in one reply.
//
//   scripting.byid        Get(items[id="…"]/name), the median of 200 calls
//   scripting.walk        Get(items[i]/name) for i = 1 … 1000
//   scripting.allnames    Get(items/name)
//   memory.allnames.rss   what the process grew by during scripting.allnames

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGScriptingDictionary.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/bus/ScriptingBus.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGScriptCommands.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <sqlite3.h>

namespace {

// Every client call is addressed to this name, the echo calls included, so the echo object has to
// be registered on the same connection that the scripting bus is started on.
const QString BusName = QStringLiteral("com.orlenwick.varnoth4.Lbench");
const QString EchoPath = QStringLiteral("/bench/echo");
const QString EchoInterface = QStringLiteral("bench.Echo");

// Returns the first column of every row as text; a NULL becomes an empty string and still counts
// as an entry. Each call opens its own read-only connection, so the Names baseline also pays for
// opening the store and preparing the query.
QStringList readColumn(const QString& sql)
{
    sqlite3* db = nullptr;
    QStringList values;
    if (sqlite3_open_v2(QFile::encodeName(BenchLibrary::storePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("cannot read the library with SQLite"));
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        BenchLibrary::fail(QStringLiteral("SQLite refused: ") + QString::fromUtf8(sqlite3_errmsg(db)));
    while (sqlite3_step(statement) == SQLITE_ROW)
        values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

// The bus's own cost: Echo(s)→v answers its argument, Names()→v every item's
// name as SQLite reads them, both at once on the main thread.
class EchoObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Returning false tells Qt the message was not handled, and Qt then answers the caller
        // with an error instead of leaving it waiting.
        if (message.interface() != EchoInterface)
            return false;
        QVariant answer;
        if (message.member() == u"Echo" && !message.arguments().isEmpty()) {
            answer = message.arguments().constFirst();
        } else if (message.member() == u"Names") {
            QVariantList names;
            for (const QString& name : readColumn(QStringLiteral("SELECT ZNAME FROM ZITEM")))
                names.append(QVariant::fromValue(QDBusVariant(name)));
            answer = names;
        } else {
            return false;
        }
        // The answer is wrapped in a variant, the same shape measure() unwraps from Get, so both
        // sides of a comparison carry a like reply.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(answer))));
        return true;
    }
};

// The calling end, used only from the client thread. Its calls block, so on the main thread they
// would stop the event loop that has to answer them.
struct Client
{
    QDBusConnection connection;

    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(BusName, path, interface, method);
        message.setArguments(args);
        // Waits up to ten minutes (600000 ms), since one reply may carry every name in the
        // library. A timeout comes back as an error message too, so the type check below catches
        // it.
        const QDBusMessage reply = connection.call(message, QDBus::Block, 600000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            BenchLibrary::fail(method + QStringLiteral(" failed: ") + reply.errorName() + u' ' + reply.errorMessage());
        return reply;
    }
    QDBusMessage get(const QString& specifier)
    {
        return call(scripting::ScriptingBus::ObjectPath, scripting::ScriptingBus::InterfaceName, QStringLiteral("Get"),
                    {specifier});
    }
    QDBusMessage echo(const QString& text) { return call(EchoPath, EchoInterface, QStringLiteral("Echo"), {text}); }
};

double millisecondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// Takes its list by value because it sorts it. With an even count it returns the upper of the two
// middle values: for 200 calls, index 100, the 101st smallest. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void measure(const QString& address, const QStringList& uuids)
{
    // The name differs from the server's because Qt hands back the existing connection for a name
    // already in use. With two connections, the calls really travel through the daemon.
    Client client{QDBusConnection::connectToBus(address, QStringLiteral("bench-client"))};
    if (!client.connection.isConnected())
        BenchLibrary::fail(QStringLiteral("the client cannot reach the bus"));

    // Warm both sides: the first call fetches and caches the item list.
    client.get(QStringLiteral("items[1]/name"));
    client.echo(QStringLiteral("warm"));

    QList<double> byID, echoes;
    // Each lookup is followed by its echo, so a change in the machine's load during the run falls
    // on both lists alike.
    for (const QString& uuid : uuids) {
        byID.append(millisecondsOf([&] { client.get(QStringLiteral("items[id=\"%1\"]/name").arg(uuid)); }));
        echoes.append(millisecondsOf([&] { client.echo(uuid); }));
    }
    print(QStringLiteral("scripting.byid"), median(byID), "ms");
    slowdown(QStringLiteral("scripting.byid"), median(byID), median(echoes));

    // The figure is the total for 1000 calls, so 250 ms means 0.25 ms a call. The echo loop sends
    // the same strings, which keeps the request sizes equal.
    const double walk = millisecondsOf([&] {
        for (int i = 1; i <= 1000; ++i)
            client.get(QStringLiteral("items[%1]/name").arg(i));
    });
    const double walkEchoes = millisecondsOf([&] {
        for (int i = 1; i <= 1000; ++i)
            client.echo(QStringLiteral("items[%1]/name").arg(i));
    });
    print(QStringLiteral("scripting.walk"), walk, "ms");
    slowdown(QStringLiteral("scripting.walk"), walk, walkEchoes);

    // Timed before the memory reading is taken, so that the baseline's own list does not raise the
    // peak measured for items/name.
    const double names = millisecondsOf([&] { client.call(EchoPath, EchoInterface, QStringLiteral("Names"), {}); });
    const qint64 before = statusKB("VmRSS:");
    // Without a reset, VmHWM would still hold the highest point of earlier work, such as making
    // the library.
    resetPeak();
    qsizetype count = 0;
    const double all = millisecondsOf([&] {
        const QDBusMessage reply = client.get(QStringLiteral("items/name"));
        // Qt may deliver the list still in its wire form, as a QDBusArgument; the cast then
        // decodes it within the timed section. Otherwise it is already a plain list.
        const QVariant names = reply.arguments().value(0).value<QDBusVariant>().variant();
        count = names.canConvert<QDBusArgument>() ? qdbus_cast<QVariantList>(names.value<QDBusArgument>()).size()
                                                  : names.toList().size();
    });
    const qint64 peak = statusKB("VmHWM:");
    print(QStringLiteral("scripting.allnames"), all, "ms");
    slowdown(QStringLiteral("scripting.allnames"), all, names);
    print(QStringLiteral("memory.allnames.rss"), (peak - before) / 1024.0, "MB");
    std::printf("note: %lld names answered\n", static_cast<long long>(count));
    // This drops only Qt's named reference; the connection closes once the handle in client is
    // gone as well.
    client.connection.disconnectFromBus(QStringLiteral("bench-client"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    const auto coordinator = BenchLibrary::open(home);
    const BenchLibrary::GeneratedLibrary made = BenchLibrary::makeLibrary(coordinator);
    std::printf("note: %lld items\n", static_cast<long long>(made.items));

    QProcess daemon;
    // With --nofork the daemon stays the direct child of this process, so terminate() below
    // reaches it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000))
        BenchLibrary::fail(QStringLiteral("dbus-daemon did not start"));
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("bench-server"));

    // Each object is built on the one before it, so destruction in reverse order removes the users
    // before what they use.
    OGManagedObjectContext context(coordinator);
    OGApplicationScripting environment(&context);
    scripting::ScriptCommandDispatcher dispatcher(environment,
                                                  QString::fromUtf8(OGScriptingDictionary::sharedDictionary().json()));
    registerScriptCommands(dispatcher);
    scripting::ScriptingBus bus(dispatcher);
    if (!bus.start(BusName, server))
        BenchLibrary::fail(QStringLiteral("the scripting bus did not start"));
    EchoObject echo;
    if (!server.registerVirtualObject(EchoPath, &echo))
        BenchLibrary::fail(QStringLiteral("the echo object did not register"));

    // Two hundred items picked at random (the same ones every run).
    QStringList uuids = readColumn(QStringLiteral("SELECT ZUUID FROM ZITEM"));
    QRandomGenerator random(4);
    std::shuffle(uuids.begin(), uuids.end(), random);
    uuids = uuids.mid(0, 200);

    // The lambda captures main's locals by reference, which holds because main waits for the
    // thread before leaving. The quit is queued to the main thread, so it takes effect even if the
    // work ends before exec() starts.
    QThread* client = QThread::create([&] {
        measure(address, uuids);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    client->start();
    app.exec();
    // The quit is posted from inside the thread, which may still be finishing; deleting a running
    // QThread would abort the program.
    client->wait();
    delete client;

    // The objects leave the bus while its connection is still open, and the daemon goes last,
    // after its server side has disconnected.
    bus.stop();
    server.unregisterObject(EchoPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-server"));
    daemon.terminate();
    daemon.waitForFinished(5000);
    return 0;
}
