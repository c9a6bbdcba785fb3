// The helper's end of the Quick Input link against the application's real
// server on a private folder: the round trips the panel makes, what a dead
// link does to requests still waiting, stale tag completions, the checks a
// helper makes of the socket and of its peer, one helper at a time, and the
// helper program ending with its owner.
#include "helper/OGQuickInputLinkClient.h"
#include "platform/core/ManualClock.h"
#include "platform/ipc/LinkServer.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QCborArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace linkclienttest {

// A server that answers the requests from `answers` (by type) and keeps the
// others waiting.
struct ServedLink
{
    // Declared before the server, so it is destroyed after it: the folder is removed when the
    // server that listens in it is already gone.
    QTemporaryDir folder;
    ipc::LinkServer server;
    QString path;
    // Looked up when a request arrives, so a test can add an answer while the link is running, as
    // staleTagCompletionsAreDropped() does.
    QHash<QString, QCborValue> answers;
    // Request ids with their types, in the order of arrival. A test can answer them later by id or
    // let the link die over them.
    QList<std::pair<quint64, QString>> held;

    bool listen()
    {
        // Mode 0700 keeps the folder to its owner. The client turns down a folder with mode 0755,
        // as refusesSocketsItCannotTrust() shows, so without the right mode the other tests could
        // not connect.
        if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0700) != 0)
            return false;
        path = folder.filePath(QStringLiteral("varnoth-test.quickinput"));
        // Connected before listen(), so no helper can arrive unnoticed. The handlers keep a
        // pointer to this object, which must therefore stay where it is while the server runs.
        QObject::connect(&server, &ipc::LinkServer::helperConnected, &server, [this](ipc::LinkConnection* helper) {
            QObject::connect(helper, &ipc::LinkConnection::requestReceived, helper,
                             [this, helper](quint64 id, const QString& type, const QCborValue&) {
                                 // A type without an entry gets no reply at all, not even an empty
                                 // one. On the client's side the request simply goes on waiting.
                                 if (answers.contains(type))
                                     helper->reply(id, answers.value(type));
                                 else
                                     held.append({id, type});
                             });
        });
        return bool(server.listen(path));
    }
};

} // namespace linkclienttest

using namespace linkclienttest;

class tst_OGQuickInputLinkClient : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips();
    void deadLinkFailsWaitingRequests();
    void staleTagCompletionsAreDropped();
    void refusesSocketsItCannotTrust_data();
    void refusesSocketsItCannotTrust();
    void oneHelperAtATime();
    void helperEndsWithItsOwner();
    void helperRefusesBadArguments();
    void applicationStartsAndEndsItsHelper();
};

void tst_OGQuickInputLinkClient::roundTrips()
{
    ServedLink link;
    QVERIFY(link.listen());
    link.answers.insert(QStringLiteral("createItem"), true);
    link.answers.insert(
        QStringLiteral("tagCompletions"),
        QCborMap{{QStringLiteral("completions"), QCborArray{QStringLiteral("alpha"), QStringLiteral("Alps")}},
                 {QStringLiteral("index"), 0}});
    // The first entry has null for its colour and uri, the second has text for both. This covers
    // the two forms that the client has to turn into strings.
    link.answers.insert(QStringLiteral("labelMenu"),
                        QCborArray{QCborMap{{QStringLiteral("title"), QStringLiteral("None")},
                                            {QStringLiteral("colour"), nullptr},
                                            {QStringLiteral("uri"), nullptr}},
                                   QCborMap{{QStringLiteral("title"), QStringLiteral("Urgent")},
                                            {QStringLiteral("colour"), QStringLiteral("#ff0000")},
                                            {QStringLiteral("uri"), QStringLiteral("x-objectstore://s/Label/p1")}}});
    OGQuickInputLinkClient client;
    // The spy is in place before the connection is started, so the signal cannot come too early to
    // be seen.
    QSignalSpy connected(&client, &OGQuickInputLinkClient::connected);
    // Server and client run in this same process, so its own id is the right owner to name.
    QVERIFY_OK(client.connectToApplication(link.path, QCoreApplication::applicationPid()));
    // Both ends share this thread. Nothing moves between them until the event loop runs, which the
    // wait takes care of.
    QVERIFY(connected.wait(5000));
    QVERIFY(client.isConnected());

    // The panel's state reaches the server's helper as an event.
    QSignalSpy events(link.server.helper(), &ipc::LinkConnection::eventReceived);
    client.sendPanelState(true, false);
    QVERIFY(events.wait(5000));
    QCOMPARE(events.at(0).at(0).toString(), QStringLiteral("panelState"));
    // The signal carries a QCborValue, which has to be taken out of the spy's QVariant before its
    // map can be read.
    const QCborMap state = events.at(0).at(1).value<QCborValue>().toMap();
    QVERIFY(state.value(QStringLiteral("visible")).isTrue());
    QVERIFY(state.value(QStringLiteral("canShow")).isFalse());

    // Empty until the callbacks have run. A callback given an empty answer leaves its variable
    // empty too, so a failed request shows up as a timeout of the wait below.
    std::optional<bool> created;
    std::optional<OGQuickInputLinkClient::TagCompletions> completions;
    std::optional<QList<OGQuickInputLinkClient::LabelMenuItem>> labels;
    QVERIFY(client.createItem(QStringLiteral("Note"), QCborMap{{QStringLiteral("name"), QStringLiteral("n")}},
                              [&](std::optional<bool> answer) { created = answer; }));
    QVERIFY(client.tagCompletions(QStringLiteral("al"), 3, [&](auto answer) { completions = answer; }));
    QVERIFY(client.labelMenu([&](auto answer) { labels = answer; }));
    // Waiting for all three together leaves the order of the answers open. It also makes sure the
    // callbacks, which write to local variables, have run before the test goes on.
    QVERIFY(waitFor([&] { return created && completions && labels; }, 5000));
    QCOMPARE(*created, true);
    QCOMPARE(completions->completions, QStringList({QStringLiteral("alpha"), QStringLiteral("Alps")}));
    // This is the index from the server's answer, not the 3 that was sent with the request.
    QCOMPARE(completions->index, 0);
    QCOMPARE(labels->size(), 2);
    // The null uri of the first entry arrives as an empty string.
    QCOMPARE(labels->at(0).uri, QString());
    QCOMPARE(labels->at(1).title, QStringLiteral("Urgent"));
    QCOMPARE(labels->at(1).colour, QStringLiteral("#ff0000"));
    QCOMPARE(labels->at(1).uri, QStringLiteral("x-objectstore://s/Label/p1"));

    // The application's messages become signals.
    QSignalSpy toggles(&client, &OGQuickInputLinkClient::toggleRequested);
    QSignalSpy quits(&client, &OGQuickInputLinkClient::quitRequested);
    link.server.helper()->send(QStringLiteral("toggle"), QCborMap{{QStringLiteral("token"), QStringLiteral("tok-1")},
                                                                  {QStringLiteral("time"), 77}});
    link.server.helper()->send(QStringLiteral("quit"));
    // "quit" was sent last on the same ordered link. Once it is in, "toggle" has been read before
    // it, so the toggles can be counted without a wait of their own.
    QVERIFY(waitFor([&] { return quits.size() == 1; }, 5000));
    QCOMPARE(toggles.size(), 1);
    QCOMPARE(toggles.at(0).at(0).toString(), QStringLiteral("tok-1"));
    QCOMPARE(toggles.at(0).at(1).toUInt(), 77u);
}

// A create may wait for as long as a password panel stays open; only the
// link's end ends the wait, for every request at once.
void tst_OGQuickInputLinkClient::deadLinkFailsWaitingRequests()
{
    // No answers are entered, so the server holds every request this test sends.
    ServedLink link;
    QVERIFY(link.listen());
    OGQuickInputLinkClient client;
    QSignalSpy connected(&client, &OGQuickInputLinkClient::connected);
    QSignalSpy lost(&client, &OGQuickInputLinkClient::linkLost);
    QVERIFY_OK(client.connectToApplication(link.path, 0));
    QVERIFY(connected.wait(5000));

    // Counts the callbacks that get an empty optional. An answer of false would still be an answer
    // and would add nothing, so the count stands for requests that failed, not for items that were
    // refused.
    int failed = 0;
    QVERIFY(client.createItem(QStringLiteral("Note"), {}, [&](std::optional<bool> answer) { failed += !answer; }));
    QVERIFY(client.createItem(QStringLiteral("Password"), {}, [&](std::optional<bool> answer) { failed += !answer; }));
    QVERIFY(client.labelMenu([&](auto answer) { failed += !answer; }));
    // All three must have reached the server before it closes. Otherwise the test might cover
    // requests that were never sent.
    QVERIFY(waitFor([&] { return link.held.size() == 3; }, 5000));
    QCOMPARE(failed, 0);

    link.server.close();
    QVERIFY(waitFor([&] { return lost.size() == 1; }, 5000));
    // By the time linkLost() has been seen, the three callbacks have run. A total of 3 also rules
    // out a request that failed twice.
    QCOMPARE(failed, 3);
    QVERIFY(!client.isConnected());
    // Nothing more is sent on a dead link, and nothing is called.
    QVERIFY(!client.createItem(QStringLiteral("Note"), {}, [&](std::optional<bool>) { ++failed; }));
    QCOMPARE(failed, 3);
}

void tst_OGQuickInputLinkClient::staleTagCompletionsAreDropped()
{
    ServedLink link;
    QVERIFY(link.listen());
    // The test and the client share the clock, so ages can be set exactly and without real
    // waiting.
    auto clock = std::make_shared<ManualClock>();
    OGQuickInputLinkClient client(clock);
    QSignalSpy connected(&client, &OGQuickInputLinkClient::connected);
    QVERIFY_OK(client.connectToApplication(link.path, 0));
    QVERIFY(connected.wait(5000));

    QStringList heard;
    QVERIFY(client.tagCompletions(QStringLiteral("late"), 0, [&](auto) { heard << QStringLiteral("late"); }));
    // The server must hold the first request before the clock moves, so its age counts from before
    // the advance.
    QVERIFY(waitFor([&] { return link.held.size() == 1; }, 5000));
    clock->advance(OGQuickInputLinkClient::TagCompletionsMaximumAgeMs + 1);
    QVERIFY(client.tagCompletions(QStringLiteral("fresh"), 0, [&](auto) { heard << QStringLiteral("fresh"); }));
    QVERIFY(waitFor([&] { return link.held.size() == 2; }, 5000));
    // With M as the maximum age, the fresh request is now exactly M old and the late one 2M + 1.
    // The first is still accepted, which fixes the limit as inclusive.
    clock->advance(OGQuickInputLinkClient::TagCompletionsMaximumAgeMs);
    // Null completions still make an answer, so the fresh callback has to be called. An empty
    // result is not the same as a stale one.
    const QCborMap answer{{QStringLiteral("completions"), nullptr}, {QStringLiteral("index"), 0}};
    // The replies go out by id, in the order the requests came in. The type is not needed here.
    for (const auto& [id, type] : link.held)
        link.server.helper()->reply(id, answer);
    // A create after both: once its answer is in, both completions were read.
    link.answers.insert(QStringLiteral("createItem"), true);
    bool done = false;
    QVERIFY(client.createItem(QStringLiteral("Note"), {}, [&](auto) { done = true; }));
    QVERIFY(waitFor([&] { return done; }, 5000));
    // The late callback is not called at all, not even with an empty answer.
    QCOMPARE(heard, QStringList{QStringLiteral("fresh")});
    // Dropping a stale answer leaves the link as it was.
    QVERIFY(client.isConnected());
}

void tst_OGQuickInputLinkClient::refusesSocketsItCannotTrust_data()
{
    // The text selects the branch that spoils one thing in the test function.
    QTest::addColumn<QString>("problem");
    QTest::newRow("folder open to others") << QStringLiteral("open folder");
    QTest::newRow("served by another process than the owner") << QStringLiteral("other owner");
    QTest::newRow("not a socket") << QStringLiteral("plain file");
    QTest::newRow("nothing there") << QStringLiteral("missing");
}

void tst_OGQuickInputLinkClient::refusesSocketsItCannotTrust()
{
    QFETCH(QString, problem);
    ServedLink link;
    // A working server is listening in every row, so a refusal comes from the one thing that the
    // row changes.
    QVERIFY(link.listen());
    QString path = link.path;
    // The path and the owner start out right. Each branch below then changes the folder's mode,
    // the owner or the path, and leaves the others alone. The parent process stands for the wrong
    // owner: it exists, but it does not serve this socket.
    qint64 owner = QCoreApplication::applicationPid();
    if (problem == QLatin1String("open folder"))
        QCOMPARE(::chmod(QFile::encodeName(link.folder.path()).constData(), 0755), 0);
    else if (problem == QLatin1String("other owner"))
        owner = ::getppid();
    else if (problem == QLatin1String("plain file")) {
        // The plain file lies in the same private folder, so its kind is the one thing wrong with
        // it.
        path = link.folder.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else
        path = link.folder.filePath(QStringLiteral("missing"));

    OGQuickInputLinkClient client;
    QSignalSpy helpers(&link.server, &ipc::LinkServer::helperConnected);
    // The refusal comes back from the call itself, with an error that has a text to show. No
    // signal needs to be waited for.
    const auto connected = client.connectToApplication(path, owner);
    QVERIFY(!connected);
    QVERIFY(!connected.error().localizedDescription().isEmpty());
    QVERIFY(!client.isConnected());
    // If the client had reached the server after all, these turns of the event loop would let the
    // server report it. The count of zero is worth checking only after them.
    runEventLoopTurns();
    QCOMPARE(helpers.size(), 0);
}

// A second helper is closed while the first is served; the first goes on.
void tst_OGQuickInputLinkClient::oneHelperAtATime()
{
    ServedLink link;
    QVERIFY(link.listen());
    link.answers.insert(QStringLiteral("createItem"), true);
    OGQuickInputLinkClient first;
    OGQuickInputLinkClient second;
    QSignalSpy firstConnected(&first, &OGQuickInputLinkClient::connected);
    QVERIFY_OK(first.connectToApplication(link.path, 0));
    // The first helper is fully linked before the second one tries, so it is clear which of the
    // two must be closed.
    QVERIFY(firstConnected.wait(5000));

    QSignalSpy secondLost(&second, &OGQuickInputLinkClient::linkLost);
    QSignalSpy secondConnected(&second, &OGQuickInputLinkClient::connected);
    // For the second client the call itself succeeds, since folder, socket and owner are in order.
    // The refusal follows when the server closes the connection: linkLost() comes without a
    // connected() before it.
    QVERIFY_OK(second.connectToApplication(link.path, 0));
    QVERIFY(secondLost.wait(5000));
    QCOMPARE(secondConnected.size(), 0);

    bool created = false;
    // An empty answer, as after a lost link, becomes false here. The wait below therefore ends
    // only on a real confirmation that the first helper is still served.
    QVERIFY(first.createItem(QStringLiteral("Note"), {},
                             [&](std::optional<bool> answer) { created = answer.value_or(false); }));
    QVERIFY(waitFor([&] { return created; }, 5000));
}

// The helper program follows its owner's process: killed outright, the
// owner takes the helper with it (at once, through the process descriptor;
// the wait's bound only allows for a loaded machine).
void tst_OGQuickInputLinkClient::helperEndsWithItsOwner()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The same private mode as in ServedLink, since the real helper program is going to connect to
    // a socket in this folder.
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    const QString path = folder.filePath(QStringLiteral("owner.quickinput"));

    // The owner is a process of its own because it will be killed. The server that the other tests
    // run inside this process could not stand in for it.
    QProcess owner;
    owner.start(QStringLiteral(SYSTEM_PYTHON), {QStringLiteral(QUICKINPUT_PEER), QStringLiteral("--serve"), path});
    QVERIFY(owner.waitForStarted(10000));
    // The wait also ends when the owner stops, so a script that fails at once is reported by the
    // next comparison and not after the full ten seconds.
    QVERIFY(waitFor([&] { return owner.canReadLine() || owner.state() != QProcess::Running; }, 10000));
    // The helper is started after this line, when the owner has said that it is ready to be
    // connected to.
    QCOMPARE(owner.readLine().trimmed(), QByteArray("ready"));

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The owner named here is the script's process, which is also the one serving the socket. That
    // agreement is what the client checks.
    helper.start(QStringLiteral(VARNOTH_HELPER),
                 {QStringLiteral("--owner-pid"), QString::number(owner.processId()), QStringLiteral("--link"), path});
    QVERIFY(helper.waitForStarted(10000));
    // The owner saw the helper's hello: the helper is linked and running.
    QVERIFY(waitFor([&] { return owner.canReadLine() || owner.state() != QProcess::Running; }, 20000));
    QCOMPARE(owner.readLine().trimmed(), QByteArray("linked"));
    // The helper has to be alive before the kill. If it had already ended for another reason, the
    // test would prove nothing.
    QCOMPARE(helper.state(), QProcess::Running);

    // Made before the owner is killed, so the helper's end cannot slip past between the kill and
    // the wait.
    QSignalSpy helperEnded(&helper, &QProcess::finished);
    ::kill(pid_t(owner.processId()), SIGKILL);
    QVERIFY(helperEnded.wait(5000));
    // A normal exit means that the helper ended by itself and was not brought down by a signal.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    // Lets QProcess collect the killed owner before its object is destroyed.
    owner.waitForFinished(5000);
}

void tst_OGQuickInputLinkClient::helperRefusesBadArguments()
{
    // In turn: no arguments at all, an owner without a link, an owner id that is no number, and a
    // link with an unknown option and no owner.
    const QList<QStringList> cases{
        {},
        {QStringLiteral("--owner-pid"), QStringLiteral("12")},
        {QStringLiteral("--owner-pid"), QStringLiteral("x"), QStringLiteral("--link"), QStringLiteral("/tmp/l")},
        {QStringLiteral("--link"), QStringLiteral("/tmp/l"), QStringLiteral("--extra"), QStringLiteral("1")},
    };
    for (const QStringList& arguments : cases) {
        QProcess helper;
        helper.start(QStringLiteral(VARNOTH_HELPER), arguments);
        QVERIFY(helper.waitForFinished(20000));
        // The exit code and the usage line together show that the arguments were refused, and that
        // the program did not fail for some other reason.
        QCOMPARE(helper.exitCode(), 2);
        QVERIFY(helper.readAllStandardError().contains("usage: VarnothHelper"));
    }
}

namespace linkclienttest {

// The VarnothHelper whose parent is `parent`, or 0.
qint64 helperOf(qint64 parent)
{
    // In /proc a running process is a folder named after its id. Other entries, such as "self" or
    // "sys", fail the number conversion and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open, so a missing file is passed over
        // and not treated as an error.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
        const qsizetype close = line.lastIndexOf(')');
        // Skipping two characters drops the bracket and the space. From "812 (VarnothHelper) S 640
        // 812" the fields are "S", "640" and "812", so field 1 is the parent, and the function
        // returns 812 when asked for 640.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // Linux cuts this name to 15 characters. VarnothHelper has 13 and appears whole; a longer
        // program name would not match in full.
        if (line.contains("(VarnothHelper)") && fields.size() > 1 && fields.at(1).toLongLong() == parent)
            return pid;
    }
    // Zero belongs to no ordinary process, so callers can use it for "none found".
    return 0;
}

// The files the process holds open.
QStringList openFiles(qint64 pid)
{
    QStringList files;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links to whatever is open. Without QDir::System, those leading to sockets,
    // pipes and other things that have no path would be left out of the list.
    for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // As the kernel names it: "pipe:[n]" and the like are no paths.
        char target[4096];
        // readlink() does not end the text with a zero byte, so the returned length is what marks
        // the end. A target longer than the buffer is cut short.
        const ssize_t size =
            ::readlink(QFile::encodeName(folder + QLatin1Char('/') + entry).constData(), target, sizeof target - 1);
        // A descriptor closed since the listing gives -1 and is skipped. For a process that is
        // gone, the list stays empty.
        if (size > 0)
            files << QString::fromLocal8Bit(target, size);
    }
    return files;
}

} // namespace linkclienttest

// The real application starts its helper with an argument list once its
// library is open; the helper holds no file of the library, and goes when
// the application is killed outright.
void tst_OGQuickInputLinkClient::applicationStartsAndEndsItsHelper()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess application;
    // The system's environment is kept and two entries are replaced: a fresh home folder, so that
    // the application does not work in the user's own, and the offscreen platform, so that it
    // needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.start(QStringLiteral(VARNOTH_EXECUTABLE), {});
    QVERIFY(application.waitForStarted(20000));
    qint64 helper = 0;
    QVERIFY(waitFor(
        [&] {
            // The helper's id is stored as part of the condition. The wait ends as well when the
            // application stops, and the check that follows tells the two cases apart.
            return (helper = helperOf(application.processId())) != 0 || application.state() == QProcess::NotRunning;
        },
        120000));
    QVERIFY2(helper != 0, "the application started no helper");
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(helper));
    QVERIFY(command.open(QIODevice::ReadOnly));
    // The kernel ends each argument with a zero byte, the last one too. A program name with four
    // arguments therefore splits into six parts, the last of them empty.
    const QList<QByteArray> arguments = command.readAll().split('\0');
    QVERIFY(arguments.size() >= 5);
    QCOMPARE(arguments.at(1), QByteArray("--owner-pid"));
    // The application must name itself as the owner, since that is the process the helper follows.
    QCOMPARE(arguments.at(2), QByteArray::number(application.processId()));
    QCOMPARE(arguments.at(3), QByteArray("--link"));
    QVERIFY(arguments.at(4).endsWith(".quickinput"));

    // Linked: the application's link is among its sockets, and nothing of the library.
    QVERIFY(waitFor([&] { return openFiles(helper).filter(QStringLiteral("pidfd")).size() == 1; }, 60000));
    // The library is in the home folder or under XDG_DATA_HOME, and open in
    // the application; nothing of either is open in the helper.
    QStringList dataPlaces{home.path()};
    // The environment was copied from this process, so a data folder set there applies to the
    // application as well and has to be covered.
    if (const QString data = qEnvironmentVariable("XDG_DATA_HOME"); !data.isEmpty())
        dataPlaces << data;
    // The added slash keeps a neighbouring folder from matching: with "/tmp/a" as the place,
    // "/tmp/a/x" is inside and "/tmp/ab/x" is not.
    const auto inDataPlaces = [&dataPlaces](const QString& file) {
        return std::any_of(dataPlaces.cbegin(), dataPlaces.cend(),
                           [&file](const QString& place) { return file.startsWith(place + QLatin1Char('/')); });
    };
    // First the application itself must have a file open in these places. Without that, finding
    // none in the helper would say nothing, as the places might simply be the wrong ones.
    const QStringList applicationFiles = openFiles(application.processId());
    QVERIFY2(std::any_of(applicationFiles.cbegin(), applicationFiles.cend(), inDataPlaces),
             qPrintable(applicationFiles.join(QLatin1Char('\n'))));
    // Checked file by file, so that a failure names the one that was found open.
    for (const QString& file : openFiles(helper))
        QVERIFY2(!inDataPlaces(file), qPrintable(file));

    ::kill(pid_t(application.processId()), SIGKILL);
    QVERIFY(application.waitForFinished(20000));
    QVERIFY(waitFor(
        [&] {
            return !QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(helper))
                   || helperOf(application.processId()) == 0;
        },
        5000));
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGQuickInputLinkClient)
#include "tst_OGQuickInputLinkClient.moc"
