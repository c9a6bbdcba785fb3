// The items pasteboard as other X11 programs see it: the test owns the
// clipboard of its own Xvfb server and xclip, a reader we did not write,
// asks for the targets and the data.

#include "model/LibraryStack.h"

#include "foundation/OGDebugRuntime.h"
#include "interchange/OGItemsMimeData.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "interchange/OGItemsPasteboardRepConverter.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGWebBookmark.h"
#include "platform/core/ProcessMemory.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that Xvfb inherits this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

// The Xvfb server this run started, if any, and why none runs otherwise.
pid_t xvfbPid = 0;
QString xvfbMissingReason;

// Starts Xvfb on the first display number that is free (no socket, no lock
// file) and that the server takes; true when it accepts connections.
bool startXvfb()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        xvfbMissingReason = QStringLiteral("Xvfb is not installed (scripts/setup installs it)");
        return false;
    }
    // Displays 90 to 189 are tried in turn. A lock file left behind without a server also makes a
    // number count as taken.
    for (int display = 90; display < 190; ++display) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            continue;
        const QByteArray name = ":" + QByteArray::number(display);
        const QByteArray program = xvfb.toLocal8Bit();
        // The list ends in nullptr, as exec needs, and points into program and name, which must
        // therefore outlive the call. "-nolisten tcp" keeps the server to its local socket.
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(name.constData()),
                        const_cast<char*>("-nolisten"),         const_cast<char*>("tcp"),
                        const_cast<char*>("-screen"),           const_cast<char*>("0"),
                        const_cast<char*>("640x480x24"),        nullptr};
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] has to be the full path found above. It
        // returns the error number itself, with 0 for success.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            continue;
        // Up to five seconds for the socket; a server that exits at once lost
        // the display to another one starting at the same moment.
        for (int wait = 0; wait < 100; ++wait) {
            // With WNOHANG, waitpid returns the pid only once the child has ended, and reaps it at
            // the same time. Setting pid to 0 then tells the code after the loop that nothing is
            // left to kill. The exit is looked at before the socket, so that the socket of a
            // server that won this display is not taken for ours once our child is gone.
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            if (QFileInfo::exists(socket)) {
                // Both variables must be set before QGuiApplication is made, since it picks its
                // platform plugin and display in its constructor. Programs started later, such as
                // xclip, inherit DISPLAY and so reach the same server.
                xvfbPid = pid;
                ::setenv("DISPLAY", name.constData(), 1);
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                return true;
            }
            ::usleep(50000);
        }
        // Still running after 100 rounds of 50 ms but without a socket: end it and wait for it, so
        // that neither a stray server nor a zombie stays behind, then go on to the next number.
        if (pid) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    xvfbMissingReason = QStringLiteral("no free X display for Xvfb");
    return false;
}

void stopXvfb()
{
    // Zero means no server was started. Going on would be harmful: kill with pid 0 signals the
    // whole process group, this test included.
    if (!xvfbPid)
        return;
    ::kill(xvfbPid, SIGTERM);
    ::waitpid(xvfbPid, nullptr, 0);
    xvfbPid = 0;
}

} // namespace

class ItemsClipboardX11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void otherProgramsReadTheItems();

private:
    // xclip's output for one target, run while our event loop serves the
    // clipboard (xclip and we talk through the X server).
    QByteArray xclip(const QString& target)
    {
        QProcess process;
        process.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), target, QStringLiteral("-o")});
        // The wait has to run the event loop. QProcess::waitForFinished would block it, the
        // clipboard's owner could not answer the X requests, and xclip would wait for us while we
        // wait for it.
        if (!waitFor([&process] { return process.state() == QProcess::NotRunning; }, 20000)) {
            process.kill();
            process.waitForFinished();
            qWarning("xclip -t %s did not finish", qPrintable(target));
            // This text matches no expected value, so the comparison in the caller fails and shows
            // the timeout.
            return "XCLIP-TIMED-OUT";
        }
        // A non-zero exit is only logged and the output still returned, so a caller can expect
        // empty output for a target that yields nothing.
        if (process.exitCode() != 0)
            qWarning("xclip -t %s: %s", qPrintable(target), process.readAllStandardError().constData());
        return process.readAllStandardOutput();
    }

    // Each member depends on those before it: the store file lies in the folder, the context uses
    // the stack's coordinator and the listener points to the context. Destruction in reverse order
    // respects this.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
};

void ItemsClipboardX11Test::initTestCase()
{
    // startXvfb ran before the test object existed and could not report a skip itself, so the
    // reason it stored is shown here.
    if (!xvfbPid)
        QSKIP_MISSING_TOOL_IF(!toolInstalled(QStringLiteral("Xvfb")),
                              qPrintable(QStringLiteral("No X server for the clipboard: %1").arg(xvfbMissingReason)));
    if (!toolInstalled(QStringLiteral("xclip")))
        QSKIP_MISSING_TOOL("xclip is not installed (scripts/setup installs it)");
    // With another platform plugin the clipboard would not live on the X server that xclip asks.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    OGDebugRuntime::sharedRuntime();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), nullptr);
}

void ItemsClipboardX11Test::cleanupTestCase()
{
    // The clipboard owns the mime data, so it is emptied while the context its items came from
    // still exists. Then the listener goes before the context it points to, and the context before
    // its store.
    if (QGuiApplication::clipboard())
        QGuiApplication::clipboard()->clear();
    m_listener.reset();
    m_context.reset();
    m_stack.close();
}

void ItemsClipboardX11Test::otherProgramsReadTheItems()
{
    QList<objectstore::ObjectRef> bookmarks;
    for (const auto& [url, name] :
         {std::pair{"https://example.org/one", "One"}, std::pair{"https://example.org/two", "Two"}}) {
        auto bookmark =
            std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
        bookmark->setURLString(QString::fromLatin1(url));
        bookmark->setName(QString::fromLatin1(name));
        bookmarks.append(bookmark);
    }
    QVERIFY_OK(m_context->save());
    // The provider captures this variable by reference, so setting it to null further down changes
    // what the converter is given, with no second install.
    objectstore::ManagedObjectContext* mainContext = m_context.get();
    TestServices services;
    services.install(&OGItemsPasteboardRepConverter::setMainContextProvider, [&mainContext] { return mainContext; });

    LogCapture log(QStringLiteral("varnoth.interchange.debug=true"));
    // Collects the types requested since the log capture began, so the list grows from check to
    // check. In "Items pasteboard asked for text/plain" the words count from 0, and section 4
    // onwards is "text/plain".
    const auto asked = [&log] {
        QStringList types;
        for (const LoggedLine& line : log.lines())
            if (line.message.startsWith(QLatin1String("Items pasteboard asked for")))
                types.append(line.message.section(QLatin1Char(' '), 4));
        return types;
    };

    auto* pasteboard = new OGItemsMimeData;
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithItems(bookmarks, {});
    rep->writeToPasteboard(*pasteboard, m_context.get());
    QGuiApplication::clipboard()->setMimeData(pasteboard); // the clipboard owns it now
    // Until the ownership is ours, xclip would be asking nobody or another owner.
    QVERIFY(waitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000));

    // TARGETS is the X11 request for the list of formats on offer; xclip prints one per line.
    const QStringList targets =
        QString::fromUtf8(xclip(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& type : {OGItemsPboardType, QStringLiteral("text/plain"), QStringLiteral("text/uri-list"),
                                QStringLiteral("text/x-moz-url"), QStringLiteral("UTF8_STRING")})
        QVERIFY2(targets.contains(type), qPrintable(targets.join(QLatin1Char(' '))));
    // Listing the formats must not produce any data yet: nothing has been asked for.
    QCOMPARE(asked(), QStringList());

    // The property list, as Python's own reader sees it.
    const QByteArray plist = xclip(OGItemsPboardType);
    const QByteArray json = pythonOutput(
        QStringLiteral("import plistlib,sys,json; print(json.dumps(plistlib.loads(sys.stdin.buffer.read())))"), plist);
    // Both sides are compared as variant maps, so key order and layout of the JSON do not matter.
    QCOMPARE(QJsonDocument::fromJson(json).object().toVariantMap(), rep->propertyList());
    QCOMPARE(rep->propertyList().value(QStringLiteral("itemsByObjectID")).toList().size(), 2);
    // Reading the property list logs no request either, unlike text/plain below.
    QCOMPARE(asked(), QStringList());

    QCOMPARE(xclip(QStringLiteral("text/plain")), QByteArray("https://example.org/one\nhttps://example.org/two"));
    QCOMPARE(asked(), QStringList({QStringLiteral("text/plain")}));

    // Once the library is closed, the clipboard gives no items' data.
    mainContext = nullptr;
    // The list of targets offered text/uri-list, but nobody has read it yet, so its data would
    // have to be made now, when the provider returns null.
    QCOMPARE(xclip(QStringLiteral("text/uri-list")), QByteArray());
}

// The server must be up before the application connects and must outlive it: the inner block
// destroys QGuiApplication first, as a Qt program whose X server vanishes is ended by its own
// platform plugin. The result of startXvfb is not needed here, because xvfbPid and
// xvfbMissingReason carry it to initTestCase.
static int tst_ItemsClipboardX11Main(int argc, char** argv)
{
    startXvfb();
    ProcessMemory::keepGraphicsDriversLoaded();
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        ItemsClipboardX11Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopXvfb();
    return result;
}
VARNOTH_TEST_PROGRAM(tst_ItemsClipboardX11Main)

#include "tst_ItemsClipboardX11.moc"
