// Where the running copy's socket lives and what a start sends: the folder
// must be private to this user, the socket's name follows the data folder
// however it is spelt, and relative paths are made absolute before they
// leave the start.
#include "platform/ipc/InstanceLocation.h"
#include "platform/ipc/InstanceMessage.h"
#include "platform/ipc/InstanceRequest.h"
#include "platform/ipc/IpcError.h"
#include "support/ExpectedAssertions.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace ipc;

// Calls the location and request functions directly, without starting a second process. Location
// tests build a folder in the wanted state and look at the paths or the error that come back;
// request tests feed in argument lists, with the working folder and the environment passed as
// parameters, so that the results do not depend on the machine. Slots ending in _data supply rows
// to the slot of the same name. The tests share a scratch folder and the process's
// XDG_RUNTIME_DIR, so each keeps to its own file names, and the one test that changes the variable
// puts it back.
class InstanceLocationTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // Only puts the name together; nothing is created, so a test that needs the file or folder has
    // to make it.
    QString path(const QString& name) const { return m_scratch.filePath(name); }

private slots:
    // `kind` is either an octal mode or one of the words "owner", "link" and "file", which choose
    // how the folder is set up; `explanation` is the part of the message that must tell the user
    // why.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("open to all") << "0777"
                                     << "is open to other users (mode 0777)";
        QTest::newRow("readable by others") << "0755"
                                            << "is open to other users (mode 0755)";
        QTest::newRow("open to the group") << "0770"
                                           << "is open to other users (mode 0770)";
        // The folder keeps mode 0700 in this row, so the owner is the only ground for refusing it.
        QTest::newRow("another owner") << "owner"
                                       << "belongs to another user (uid 65534)";
        QTest::newRow("symbolic link") << "link"
                                       << "is not a folder";
        QTest::newRow("a file") << "file"
                                << "is not a folder";
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, explanation);
        // The kind is part of the name, as in sockets-0755, so what one row leaves behind is not
        // met by the next.
        const QString folder = path(QStringLiteral("sockets-%1").arg(kind));
        const QByteArray name = QFile::encodeName(folder);
        // The link leads to a real folder, so it can be refused as "not a folder" only if the link
        // itself is examined and not its target.
        if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("private"))));
            QVERIFY(QFile::link(path(QStringLiteral("private")), folder));
        } else if (kind == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // Made closed at first: mkdir's mode is cut by the umask, so the exact mode, such as
            // 0777, has to be set by chmod afterwards.
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            if (kind == QLatin1String("owner")) {
                // Only a privileged process may give a folder away; for anyone else this row is
                // skipped and the others still run.
                if (::geteuid() != 0)
                    QSKIP("needs root to give a folder to another user");
                QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
            } else {
                // Base 8 turns the text "0755" into the mode 0755; read as decimal it would set
                // quite different bits.
                QCOMPARE(::chmod(name.constData(), mode_t(kind.toUInt(nullptr, 8))), 0);
            }
        }
        const auto location = InstanceLocation::inFolder(folder, path(QStringLiteral("Varnoth")));
        QVERIFY(!location);
        QCOMPARE(location.error().domain(), IpcError::Domain);
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(location.error().code(), qint64(IpcError::UnsafeFolder));
        const QString description = location.error().localizedDescription();
        // The message has to name the folder as well as the reason, so that the user knows which
        // one to put right.
        QVERIFY2(description.contains(folder) && description.contains(explanation), qPrintable(description));
    }

    void privateFolderIsMadeWhenMissing()
    {
        const QString folder = path(QStringLiteral("made"));
        const auto location = InstanceLocation::inFolder(folder, path(QStringLiteral("Varnoth")));
        QVERIFY_OK(location);
        struct stat status
        {
        };
        // lstat does not follow links, so a link to some folder would not pass for a folder made
        // here.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        // The mask drops the file type but keeps the special bits along with the permissions, so
        // exactly 0700 is demanded, whatever the umask.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        // Both files must lie directly in the private folder, since its mode is what keeps other
        // users away from them.
        QCOMPARE(QFileInfo(location->socketPath()).path(), folder);
        QCOMPARE(QFileInfo(location->lockPath()).path(), folder);
    }

    void runtimeFolderWhenPrivateElseOurOwn()
    {
        // The test needs the variable to name a private folder from the outset; the first half
        // expects that folder to be used as it is.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const auto inRuntime = InstanceLocation::forDataFolder(path(QStringLiteral("Varnoth")));
        QVERIFY_OK(inRuntime);
        QCOMPARE(inRuntime->folder(), runtime);

        // A runtime folder others may enter is passed over, with a word in the log.
        const QString open = path(QStringLiteral("open-runtime"));
        QVERIFY(QDir().mkpath(open));
        // Set by chmod because mkpath's result depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
        // Has to exist before the call, or the warning would be missed.
        LogCapture log;
        const auto fallback = InstanceLocation::forDataFolder(path(QStringLiteral("Varnoth")));
        // Restored before any check, because a failed check leaves the function at once and later
        // tests read this variable.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QVERIFY_OK(fallback);
        // The name holds the user's number, for example /tmp/varnoth-1000, so two users do not
        // meet in one folder.
        QCOMPARE(fallback->folder(), QStringLiteral("/tmp/varnoth-%1").arg(::geteuid()));
        // Exactly one line: the fallback must be neither silent nor reported twice.
        QCOMPARE(log.lines(QStringLiteral("varnoth.ipc")).size(), 1);
        QVERIFY(log.lines(QStringLiteral("varnoth.ipc")).first().message.contains(QStringLiteral("mode 0777")));
    }

    void socketNameFollowsTheDataFolder()
    {
        const QString data = path(QStringLiteral("data/Varnoth"));
        QVERIFY(QDir().mkpath(data));
        // "linked" points to "data", so linked/Varnoth and data/Varnoth are one folder under two
        // names.
        QVERIFY(QFile::link(path(QStringLiteral("data")), path(QStringLiteral("linked"))));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // An error gives an empty string, which the check of the prefix below turns into a
        // failure.
        auto socketFor = [&](const QString& dataFolder) {
            const auto location = InstanceLocation::inFolder(runtime, dataFolder);
            return location ? location->socketPath() : QString();
        };
        const QString socket = socketFor(data);
        QVERIFY(socket.startsWith(runtime + QStringLiteral("/varnoth-")));
        QVERIFY(socket.endsWith(QStringLiteral(".socket")));
        // If spelling counted, two starts on one data folder would choose different sockets and
        // both would serve it.
        QCOMPARE(socketFor(data + QStringLiteral("/")), socket);
        // data/x does not exist, so the ".." has to be resolved in the text of the path; the file
        // system could not follow it.
        QCOMPARE(socketFor(path(QStringLiteral("data/x/../Varnoth"))), socket);
        QCOMPARE(socketFor(path(QStringLiteral("linked/Varnoth"))), socket);
        // A folder not made yet meets the same copy under any spelling too.
        QCOMPARE(socketFor(path(QStringLiteral("linked/New"))), socketFor(path(QStringLiteral("data/New"))));
        // The opposite danger: copies for different data folders must not answer for each other.
        QVERIFY(socketFor(path(QStringLiteral("data/Other"))) != socket);
    }

    void socketPathTooLongIsAnError()
    {
        // A Unix socket address on Linux has room for 108 bytes, the closing zero included, so 110
        // letters exceed it before the scratch folder and the file name are added.
        const QString deep = path(QString(110, QLatin1Char('d')));
        const auto location = InstanceLocation::inFolder(deep, path(QStringLiteral("Varnoth")));
        QVERIFY(!location);
        QCOMPARE(location.error().code(), qint64(IpcError::FolderUnavailable));
        QVERIFY(location.error().localizedDescription().contains(QStringLiteral("too long")));
    }

    void requestFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // The folder need not exist: "../a/./b.rtf" becomes /home/me/a/b.rtf by working on the
        // text alone.
        const QString cwd = QStringLiteral("/home/me/work");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("relative file") << QStringList{"notes.txt"} << QStringList{cwd + "/notes.txt"};
        QTest::newRow("parent folder") << QStringList{"../a/./b.rtf"} << QStringList{"/home/me/a/b.rtf"};
        QTest::newRow("absolute file") << QStringList{"/tmp//x.txt"} << QStringList{"/tmp/x.txt"};
        // Links stay as they are, file: links included; put behind the working folder they would
        // lose their meaning.
        QTest::newRow("URLs") << QStringList{"x-varnoth-item:ABC", "https://example.org/a", "file:///tmp/a"}
                              << QStringList{"x-varnoth-item:ABC", "https://example.org/a", "file:///tmp/a"};
        QTest::newRow("import PDF") << QStringList{"--import-pdf", "--no-options", "scan.pdf"}
                                    << QStringList{"--import-pdf", "--no-options", cwd + "/scan.pdf"};
        // After "--" nothing is an option or a link any more, so even x-varnoth:a becomes a path
        // in the working folder.
        QTest::newRow("after --") << QStringList{"--", "-dash.txt", "x-varnoth:a"}
                                  << QStringList{"--", cwd + "/-dash.txt", cwd + "/x-varnoth:a"};
        // Without an option before it that takes a value, "-" does not mean standard input here.
        QTest::newRow("lone dash is a file") << QStringList{"-"} << QStringList{cwd + "/-"};
        // The scheme is recognised in any case, but the text is passed on with its capitals
        // untouched.
        QTest::newRow("our schemes in any case")
            << QStringList{"X-VARNOTH://CreateItem?kind=Bookmark", "X-Varnoth-Collection://abc"}
            << QStringList{"X-VARNOTH://CreateItem?kind=Bookmark", "X-Varnoth-Collection://abc"};
        // The word after each of these options is its value and not a file: "a/b" gets no folder
        // in front, and "-" survives for readStandardInput to replace later.
        QTest::newRow("words after the value options")
            << QStringList{"--new-note", "two words",         "--add-url",           "example.org", "--new-bookmark",
                           "a/b",        "--new-web-archive", "https://example.org", "--new-note",  "-"}
            << QStringList{"--new-note", "two words",         "--add-url",           "example.org", "--new-bookmark",
                           "a/b",        "--new-web-archive", "https://example.org", "--new-note",  "-"};
        // The value of --new-note is taken even when it begins with dashes; x.pdf, which comes
        // after it, is treated as a path again.
        QTest::newRow("an option's word that looks like an option")
            << QStringList{"--new-note", "--import-pdf", "x.pdf"}
            << QStringList{"--new-note", "--import-pdf", cwd + "/x.pdf"};
    }
    void requestFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        // The trailing slash is given on purpose: the request must carry the folder without it.
        // The empty environment keeps the caller's activation token out.
        const InstanceRequest request = ipc::requestFromArguments(arguments, QStringLiteral("/home/me/work/"), {});
        QCOMPARE(request.arguments, expected);
        QCOMPARE(request.workingDirectory, QStringLiteral("/home/me/work"));
    }

    void fileNamedLikeAURLIsAFile()
    {
        // The name reads like a link with the scheme "note"; opening it for writing creates the
        // file, and its existence in the working folder is what decides.
        QFile file(path(QStringLiteral("note:1.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const InstanceRequest request = ipc::requestFromArguments({QStringLiteral("note:1.txt")}, m_scratch.path(), {});
        QCOMPARE(request.arguments, QStringList{path(QStringLiteral("note:1.txt"))});
    }

    void ourSchemeIsAURLEvenWhereAFileHasItsName()
    {
        // A page could name a file the user happens to have; our links never mean a file.
        QVERIFY(QDir(m_scratch.path()).mkpath(QStringLiteral("x-varnoth:")));
        // With the folder "x-varnoth:" made above, the argument is also a valid relative path to
        // this file, so only the rule for our own schemes keeps it a link.
        QFile file(path(QStringLiteral("x-varnoth:/Item")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const InstanceRequest request =
            ipc::requestFromArguments({QStringLiteral("x-varnoth:/Item")}, m_scratch.path(), {});
        QCOMPARE(request.arguments, QStringList{QStringLiteral("x-varnoth:/Item")});
    }

    // `failure` holds a piece of the expected message; empty means that reading must succeed.
    void standardInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected"); // empty: refused, the request unchanged
        QTest::addColumn<QString>("failure");
        // The bytes c3 a4 are one letter in UTF-8, and the final newline belongs to the text, so
        // wrong decoding or trimming would show.
        const QByteArray text = QByteArrayLiteral("Line one\nzwei \xc3\xa4\n");
        QTest::newRow("the text replaces the dash")
            << QStringList{"--new-note", "-"} << text << QStringList{"--new-note", QString::fromUtf8(text)} << "";
        // The input has text, so the unchanged request shows that it is not used without a dash.
        QTest::newRow("no dash, nothing read")
            << QStringList{"--new-note", "words"} << text << QStringList{"--new-note", "words"} << "";
        QTest::newRow("a path named dash is no text") << QStringList{"/tmp/-"} << text << QStringList{"/tmp/-"} << "";
        // Empty input is no error: the dash becomes an empty text and the option keeps its value.
        QTest::newRow("empty input") << QStringList{"--new-note", "-"} << QByteArray() << QStringList{"--new-note", ""}
                                     << "";
        // The text alone takes up the whole payload, so with the rest of the request around it the
        // message no longer fits.
        QTest::newRow("just over a message")
            << QStringList{"--new-note", "-"} << QByteArray(InstanceMessage::MaximumPayloadSize, 'a') << QStringList{}
            << "too long";
        // 1 << 20 is 1048576 bytes; input of this size gets a different message, one that mentions
        // importing.
        QTest::newRow("far over a message")
            << QStringList{"--new-note", "-"} << QByteArray(1 << 20, 'a') << QStringList{} << "import";
        // Standard input can be read to its end just once, so a second dash would have nothing
        // left to take.
        QTest::newRow("read once") << QStringList{"--new-note", "-", "--new-note", "-"} << text << QStringList{}
                                   << "Only one";
    }
    void standardInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QFETCH(QString, failure);
        InstanceRequest request = ipc::requestFromArguments(arguments, QStringLiteral("/"), {});
        // Copied before the call, which changes the request in place, so that a refusal can be
        // shown to have left it alone.
        const InstanceRequest before = request;
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const auto filled = ipc::readStandardInput(request, buffer);
        if (failure.isEmpty()) {
            // The message may be evaluated even when the check passes, so error() is asked for
            // only when there is one.
            QVERIFY2(filled.has_value(), filled ? "" : qPrintable(filled.error()));
            QCOMPARE(request.arguments, expected);
            // Accepted text must also fit into a message, or the start would fail later when it
            // sends the request.
            QVERIFY(!InstanceMessage::encodeRequest(request).isEmpty());
        } else {
            QVERIFY(!filled.has_value());
            QVERIFY2(filled.error().contains(failure), qPrintable(filled.error()));
            // No half-filled request: in the row with two dashes, the first must not have been
            // replaced either.
            QCOMPARE(request, before);
        }
    }

    void activationToken_data()
    {
        QTest::addColumn<QString>("activation");
        QTest::addColumn<QString>("startup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Wayland's") << "wl-token"
                                   << ""
                                   << "wl-token";
        QTest::newRow("X11's") << ""
                               << "x11-id"
                               << "x11-id";
        // With both set, wl-token wins and x11-id is ignored.
        QTest::newRow("both: Wayland's first") << "wl-token"
                                               << "x11-id"
                                               << "wl-token";
        QTest::newRow("none") << ""
                              << ""
                              << "";
    }
    void activationToken()
    {
        QFETCH(QString, activation);
        QFETCH(QString, startup);
        QFETCH(QString, expected);
        // An environment of its own, so the tokens of the desktop that runs the tests play no
        // part.
        QProcessEnvironment environment;
        // An empty column leaves the variable unset instead of setting it to an empty value.
        if (!activation.isEmpty())
            environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activation);
        if (!startup.isEmpty())
            environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startup);
        QCOMPARE(ipc::requestFromArguments({}, QStringLiteral("/"), environment).activationToken, expected);
    }
};

// As the Q_OBJECT class is defined in this source file, its generated .moc file has to be included
// below.
VARNOTH_TEST_GUILESS_MAIN(InstanceLocationTest)
#include "tst_instancelocation.moc"
