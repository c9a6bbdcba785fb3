// Later starts of the application, as real processes: they hand their
// arguments to the running copy and exit with its answer, and whoever starts
// after the copy died serves in its place.
#include "ProbeProcess.h"
#include "platform/ipc/InstanceLocation.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <unistd.h>

// Drives real probe processes through ProbeServer and runStart and judges them by exit codes,
// output lines and sockets. The tests share one scratch folder and, but for the lookup test, one
// data folder, so they meet at the same socket and a copy left running would answer the next
// test's starts. Where a ProbeServer is used, its destructor stops the process at the end of the
// scope, also when a failed check returns early. The probe prints a request before it answers, so
// the line is there to read once the start has ended.
class InstanceForwardingTest : public QObject
{
    Q_OBJECT

private:
    // Qt Test runs the slots on one object, so whatever a test leaves in this folder is still
    // there for the tests after it.
    QTemporaryDir m_scratch;
    QString dataFolder() const { return m_scratch.filePath(QStringLiteral("Varnoth")); }

private slots:
    void laterStartHandsOverItsArguments()
    {
        ProbeServer server;
        QVERIFY(server.start(dataFolder()));
        const QString work = m_scratch.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));

        // One argument of each sort: with `work` as the working folder, "notes.txt" must arrive as
        // work/notes.txt and "../other/report.rtf" as other/report.rtf beside it, while the link
        // and the options pass unchanged. None of the files exists, as the probe only prints what
        // it receives.
        const ProcessResult start = runStart(
            dataFolder(),
            {QStringLiteral("notes.txt"), QStringLiteral("../other/report.rtf"), QStringLiteral("x-varnoth-item:ABC-1"),
             QStringLiteral("--import-pdf"), QStringLiteral("--no-options"), QStringLiteral("scan.pdf")},
            {.workingDirectory = work,
             .environment = {{QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("t-42")}}});
        QVERIFY2(start.ok(), start.report());
        QCOMPARE(start.out.trimmed(), QByteArray("FORWARDED"));
        QVERIFY2(start.err.isEmpty(), start.err.constData());

        const auto request = server.nextRequest();
        QVERIFY2(request, server.errors().constData());
        const QStringList expected{
            work + QStringLiteral("/notes.txt"),    m_scratch.filePath(QStringLiteral("other/report.rtf")),
            QStringLiteral("x-varnoth-item:ABC-1"), QStringLiteral("--import-pdf"),
            QStringLiteral("--no-options"),         work + QStringLiteral("/scan.pdf")};
        // A QStringList turned into a variant list has the same type as the JSON side, so that
        // order, count and text are compared in one go.
        QCOMPARE(request->value(QStringLiteral("args")).toArray().toVariantList(), QVariant(expected).toList());
        QCOMPARE(request->value(QStringLiteral("token")).toString(), QStringLiteral("t-42"));
        QCOMPARE(request->value(QStringLiteral("cwd")).toString(), work);

        // A start without arguments (the desktop's "reopen") is a request too.
        const ProcessResult reopen = runStart(dataFolder(), {});
        QVERIFY2(reopen.ok(), reopen.report());
        // Requests are read in the order they were printed, so the first one had to be taken above
        // before this call can return the second.
        const auto empty = server.nextRequest();
        QVERIFY(empty);
        QVERIFY(empty->value(QStringLiteral("args")).toArray().isEmpty());
    }

    void failingAnswerReachesTheStart()
    {
        ProbeServer server;
        // The probe reads these variables once it serves and gives this same answer to every
        // request.
        QVERIFY(server.start(dataFolder(), {{QStringLiteral("PROBE_ANSWER_CODE"), QStringLiteral("1")},
                                            {QStringLiteral("PROBE_ANSWER_MESSAGE"),
                                             QStringLiteral("“broken.txt” could not be imported.")}}));
        const ProcessResult start = runStart(dataFolder(), {m_scratch.filePath(QStringLiteral("broken.txt"))});
        // Only an orderly end is asked for here, because the exit code that counts as right is 1.
        QVERIFY2(start.finished, start.report());
        QCOMPARE(start.exitCode, 1);
        // The probe ends the message with a newline, which trimmed() removes; decoding as UTF-8
        // keeps the curly quotes comparable.
        QCOMPARE(QString::fromUtf8(start.err.trimmed()), QStringLiteral("“broken.txt” could not be imported."));
        QVERIFY(server.nextRequest());
    }

    void answerMayComeAfterTheSilenceLimit()
    {
        // The copy holds files until it has started: once it confirmed the
        // request, the start waits for the answer however long it takes.
        ProbeServer server;
        // The reply is held back for 3000 ms, far below the 30000 ms that runStart allows, so a
        // start that gives up early does so by its own limit.
        QVERIFY(server.start(dataFolder(), {{QStringLiteral("PROBE_ANSWER_DELAY_MS"), QStringLiteral("3000")}}));
        const ProcessResult start = runStart(dataFolder(), {QStringLiteral("/tmp/held.txt")});
        QVERIFY2(start.ok(), start.report());
        QCOMPARE(start.out.trimmed(), QByteArray("FORWARDED"));
    }

    void newStartServesAfterTheCopyWasKilled()
    {
        // Kept outside the block, since the path is compared after the killed copy's object is
        // gone.
        QString socketPath;
        {
            ProbeServer killed;
            QVERIFY(killed.start(dataFolder()));
            socketPath = killed.socketPath();
            // A killed process runs no clean-up code, unlike one that stop() ends by closing its
            // input.
            killed.process().kill();
            QVERIFY(killed.process().waitForFinished(10000));
            // The socket stays behind; its lock went with the process.
            QVERIFY(QFile::exists(socketPath));
        }
        ProbeServer server;
        QVERIFY2(server.start(dataFolder()), server.errors().constData());
        // The same data folder leads to the same path, so the new copy had to take the place of
        // the socket file left there.
        QCOMPARE(server.socketPath(), socketPath);
        const ProcessResult start = runStart(dataFolder(), {QStringLiteral("/tmp/after.txt")});
        QVERIFY2(start.ok(), start.report());
        // Shows that the new copy really listens: a start that reached only the dead socket file
        // could not make this line appear.
        const auto request = server.nextRequest();
        QVERIFY(request);
        QCOMPARE(request->value(QStringLiteral("args")).toArray().first().toString(), QStringLiteral("/tmp/after.txt"));
    }

    void quitCopyLeavesNoSocket()
    {
        QString socketPath;
        {
            // The block's end runs the destructor, which closes the probe's standard input and
            // waits for it to quit, so the check below sees the state after a regular exit.
            ProbeServer server;
            QVERIFY(server.start(dataFolder()));
            socketPath = server.socketPath();
        }
        QVERIFY(!QFile::exists(socketPath));
        ProbeServer next;
        QVERIFY(next.start(dataFolder()));
    }

    void racingStartsEndWithOneServer()
    {
        constexpr int Starts = 4;
        // A QProcess can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> starts;
        std::vector<QByteArray> output(Starts);
        // The starts are launched without waiting in between, so that they compete for the lock.
        // Each carries its own number, by which its request is recognised later.
        for (int i = 0; i < Starts; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->start(QStringLiteral(INSTANCE_PROBE), {dataFolder(), QStringLiteral("/tmp/race-%1").arg(i)});
        }
        // Polled until the race is decided: with four starts, three must have ended and one must
        // be running after printing READY. A copy that served and then died counts as finished,
        // not as serving, so four ended processes never satisfy this.
        auto settled = [&] {
            int finished = 0;
            int serving = 0;
            for (int i = 0; i < Starts; ++i) {
                // Reading empties the process's buffer, so the pieces are gathered here; a line
                // that arrives in two parts is whole again by a later pass.
                output[i] += starts[i]->readAllStandardOutput();
                finished += starts[i]->state() == QProcess::NotRunning;
                serving += output[i].startsWith("READY ") && starts[i]->state() == QProcess::Running;
            }
            return finished == Starts - 1 && serving == 1;
        };
        QVERIFY(waitFor(settled, 30000));

        int server = -1;
        // Filled in index order, so it is already sorted: if number 2 serves, it holds race-0,
        // race-1 and race-3.
        QStringList forwarded;
        for (int i = 0; i < Starts; ++i) {
            if (starts[i]->state() == QProcess::Running) {
                server = i;
                continue;
            }
            // An exit code means something only after a normal exit, so a crash is ruled out
            // first.
            QCOMPARE(starts[i]->exitStatus(), QProcess::NormalExit);
            QVERIFY2(starts[i]->exitCode() == 0, starts[i]->readAllStandardError().constData());
            QCOMPARE(output[i].trimmed(), QByteArray("FORWARDED"));
            forwarded << QStringLiteral("/tmp/race-%1").arg(i);
        }
        QVERIFY(server >= 0);
        QProcess& serving = *starts[server];
        QStringList received;
        // The READY line and the empty piece after the last newline do not match the prefix and
        // drop out.
        for (const QByteArray& line : output[server].split('\n')) {
            if (line.startsWith("REQUEST "))
                received << QJsonDocument::fromJson(line.mid(8))
                                .object()
                                .value(QStringLiteral("args"))
                                .toArray()
                                .first()
                                .toString();
        }
        // Requests arrive in whatever order the race gave them. Once sorted, the comparison also
        // catches a request that was lost or delivered twice.
        std::sort(received.begin(), received.end());
        QCOMPARE(received, forwarded);
        // The end of its input makes the probe leave its event loop with code 0.
        serving.closeWriteChannel();
        QVERIFY(serving.waitForFinished(10000));
        QCOMPARE(serving.exitCode(), 0);
    }

    void hungCopyIsReportedNotReplaced()
    {
        // A copy that holds the lock but answers nothing cannot be replaced
        // (it may still write the library): the start says so and exits.
        ProbeServer server;
        QVERIFY(server.start(dataFolder()));
        const qint64 pid = server.process().processId();
        // A stopped process keeps its lock and its listening socket but runs no code, which is
        // just what a hung copy looks like from outside.
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        // Blocks until the start has ended. The copy is woken right afterwards, before any check
        // can return, so that the destructor can still end it by closing its input.
        const ProcessResult start = runStart(dataFolder(), {QStringLiteral("/tmp/stuck.txt")});
        ::kill(pid_t(pid), SIGCONT);
        QVERIFY2(start.finished, start.report());
        // The probe exits with 2 when forwardOrServe returns an error, so the start neither served
        // nor got an answer.
        QCOMPARE(start.exitCode, 2);
        QVERIFY2(start.err.contains("does not answer"), start.err.constData());
    }

    // The socket a process number serves: found in whichever folder the copy
    // uses, only for the process that holds the lock, and gone with it.
    void socketIsFoundByTheProcessThatServesIt()
    {
        const QString runtime = m_scratch.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // mkpath leaves the mode to the process's umask; the folder has to be closed to others to
        // be accepted.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ProbeServer server;
        // The variable is set for the probe alone; the test's own environment stays as it was.
        QVERIFY(
            server.start(m_scratch.filePath(QStringLiteral("Lookup")), {{QStringLiteral("XDG_RUNTIME_DIR"), runtime}}));
        const qint64 pid = server.process().processId();
        QVERIFY(server.socketPath().startsWith(runtime + QLatin1Char('/')));

        // An empty private folder, listed first below, so that the search has to go on to the next
        // one after finding nothing.
        const QString elsewhere = m_scratch.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {elsewhere, runtime}), server.socketPath());
        // Another process's number, even written into the lock file, names nothing.
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(::getpid(), {runtime}), std::nullopt);
        // ".socket" has seven characters, so cutting them off leaves the name that the lock file
        // shares with the socket.
        const QString lockPath = server.socketPath().chopped(7) + QStringLiteral(".lock");
        // Truncating rewrites the file in place, so the probe still holds its lock while the text
        // names this test's process.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(lock.write(QByteArray::number(::getpid()) + '\n') > 0);
        lock.close();
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(::getpid(), {runtime}), std::nullopt);
        // The true holder is not found either while the file names another process: the number
        // written and the process holding the lock must agree.
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {runtime}), std::nullopt);
        // With the right number back, only the folder's mode can explain the next refusal.
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(lock.write(QByteArray::number(pid) + '\n') > 0);
        lock.close();
        // A folder open to others is never looked in.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther));
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {runtime}), std::nullopt);
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Found again once the mode is restored, which proves the refusal came from the mode and
        // not from a damaged lock file.
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {runtime}), server.socketPath());

        // Stopped by hand rather than by the destructor, because the lookups below need the
        // process gone.
        server.stop();
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(pid, {runtime}), std::nullopt);
        QCOMPARE(ipc::InstanceLocation::socketServedByProcess(0, {runtime}), std::nullopt);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
VARNOTH_TEST_GUILESS_MAIN(InstanceForwardingTest)
#include "tst_instanceforwarding.moc"
