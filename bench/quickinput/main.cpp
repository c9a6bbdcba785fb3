// The Quick Input panel and its link on a library of 100,000 items:
//   toggle.shown  from the toggle the application sends until the real
//                 helper's panel has painted (the helper's debug line),
//                 median of 20; the baseline is bench_quickinput_bare, a bare
//                 Qt program showing the same widgets on a local-socket
//                 message until its own paint;
//   create.note   a note of 2 KB with three tags, from the helper's request
//                 on the link until its answer, made and saved by the
//                 application's listener, median of 20; the baseline makes
//                 the same note in a context of the application and saves it
//                 (create.note.listener_only: the listener called directly);
//   helper.rss    the helper's resident size once each module has been shown
//                 (Ctrl+] typed into the panel with xdotool on an Xvfb of its
//                 own, until the list wraps round); without Xvfb or xdotool
//                 the panel is shown offscreen and the figure is after its
//                 first module.
//
//   bench_quickinput [--library DIR] [--helper PATH] [--items N]
//       DIR holds the library (made there when not made yet; a scratch
//       folder without it); the helper is PATH, else ../bin/VarnothHelper
//       beside this program's folder; N items in place of 100,000 (a quick
//       check of the program itself).
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "bench/support/RichTextSample.h"
#include "helper/OGQuickInputLinkClient.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/richtext/RtfdPackage.h"
#include "shell/OGQuickInputLink.h"
#include "shell/OGQuickInputListener.h"

#include <QApplication>
#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

namespace quickinputbench {

constexpr int Runs = 20;
constexpr int WaitMs = 30000;
const QString DoneMarker = QStringLiteral(".bench-quickinput-library");
const QStringList TagNames{QStringLiteral("Quick errands"), QStringLiteral("Garden"), QStringLiteral("Later")};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the event loop until `done` holds or the time is up; woken by
// `signal` of `sender`, and looked at every 20 ms besides.
template <typename Sender, typename Signal>
bool runUntil(const std::function<bool()>& done, Sender* sender, Signal signal, int timeoutMs = WaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 20), &loop, &QEventLoop::quit);
        QObject::connect(sender, signal, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A child program whose standard error is read line by line.
class Child
{
public:
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            BenchLibrary::fail(QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString()));
    }
    ~Child()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    qint64 pid() const { return m_process.processId(); }

    // Runs the event loop until a line holding `text` comes, and answers it;
    // the lines before it are dropped.
    std::optional<QByteArray> waitForLine(const QByteArray& text, int timeoutMs = WaitMs)
    {
        std::optional<QByteArray> found;
        auto take = [&] {
            m_pending += m_process.readAllStandardError();
            qsizetype end;
            while (!found && (end = m_pending.indexOf('\n')) >= 0) {
                const QByteArray line = m_pending.left(end);
                if (line.contains(text))
                    found = line;
                m_pending.remove(0, end + 1);
            }
            return found || m_process.state() == QProcess::NotRunning;
        };
        runUntil(take, &m_process, &QProcess::readyReadStandardError, timeoutMs);
        return found;
    }

    qint64 residentKB() const { return statusKB(pid(), "VmRSS:"); }

private:
    QProcess m_process;
    QByteArray m_pending;
};

// An X server of the benchmark's own, when Xvfb is installed.
class ScratchDisplay
{
public:
    ScratchDisplay()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        for (int number = 140; number < 180; ++number) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_server.start(QStringLiteral("Xvfb"),
                           {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(10000))
                return;
            QElapsedTimer clock;
            clock.start();
            while (m_server.state() == QProcess::Running && clock.elapsed() < 10000
                   && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                m_server.waitForFinished(50);
            if (m_server.state() == QProcess::Running
                && QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
                m_name = QStringLiteral(":%1").arg(number);
                return;
            }
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    ~ScratchDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    bool isOpen() const { return !m_name.isEmpty(); }

    // The environment of a program shown on this display (or offscreen).
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("varnoth.helper.debug=true"));
        if (isOpen()) {
            environment.insert(QStringLiteral("DISPLAY"), m_name);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        return environment;
    }

    // Types `keys` into the focused window.
    void press(const QString& keys) const
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment());
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
            BenchLibrary::fail(QStringLiteral("xdotool could not press %1").arg(keys));
    }

private:
    QProcess m_server;
    QString m_name;
};

std::shared_ptr<objectstore::PersistentStoreCoordinator> openLibrary(const QString& folder, int items)
{
    const bool made = QFileInfo::exists(QDir(folder).filePath(DoneMarker));
    const auto coordinator = BenchLibrary::open(folder);
    if (!made) {
        QElapsedTimer timer;
        timer.start();
        BenchLibrary::LibraryShape shape;
        if (items > 0) {
            shape.items = items;
            shape.largeFolderItems = std::min(shape.largeFolderItems, items / 4);
            shape.smallFolderItems = std::min(shape.smallFolderItems, items / 40);
        }
        const BenchLibrary::GeneratedLibrary library = BenchLibrary::makeLibrary(coordinator, shape);
        print(QStringLiteral("generate.items"), timer.nsecsElapsed() / 1e6, "ms");
        std::printf("generate.library %lld items, %lld notes\n", static_cast<long long>(library.items),
                    static_cast<long long>(library.notes));
        QFile marker(QDir(folder).filePath(DoneMarker));
        if (!marker.open(QIODevice::WriteOnly))
            BenchLibrary::fail(QStringLiteral("cannot write %1").arg(marker.fileName()));
    }
    return coordinator;
}

// create.note: the helper's end of the link in this process, against the
// application's listener behind the link's server.
void createNote(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator, OGQuickInputLink& link)
{
    const AttributedString text = sampleText(2048);
    const QByteArray rtfd = RtfdPackage::flatData(text);

    OGQuickInputLinkClient client;
    bool greeted = false;
    QObject::connect(&client, &OGQuickInputLinkClient::connected, [&greeted] { greeted = true; });
    if (auto connected = client.connectToApplication(link.socketPath(), QCoreApplication::applicationPid()); !connected)
        BenchLibrary::fail(connected.error().localizedDescription());
    if (!runUntil([&] { return greeted; }, &client, &OGQuickInputLinkClient::connected))
        BenchLibrary::fail(QStringLiteral("the link did not answer the hello"));

    std::vector<double> ours;
    for (int run = 0; run < Runs; ++run) {
        QCborMap properties{{QStringLiteral("name"), QStringLiteral("Quick note %1").arg(run)},
                            {QStringLiteral("blob.attributedString"), rtfd},
                            {QStringLiteral("tagNames"), QCborArray::fromStringList(TagNames)},
                            {QStringLiteral("labelObjectID"), QCborValue(nullptr)}};
        std::optional<std::optional<bool>> answer;
        QEventLoop waiting;
        QElapsedTimer timer;
        timer.start();
        if (!client.createItem(QStringLiteral("Note"), properties, [&](std::optional<bool> created) {
                answer = created;
                waiting.quit();
            }))
            BenchLibrary::fail(QStringLiteral("the create was not sent"));
        if (!answer) {
            QTimer::singleShot(WaitMs, &waiting, &QEventLoop::quit);
            waiting.exec();
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (!answer || !*answer || !**answer)
            BenchLibrary::fail(QStringLiteral("the listener did not make the note"));
    }
    client.disconnectFromApplication();
    runUntil([&] { return !link.hasHelper(); }, &link, &OGQuickInputLink::helperLost);

    // The listener's own part, called directly: what the link adds is the rest.
    std::vector<double> listener;
    for (int run = 0; run < Runs; ++run) {
        const QCborMap properties{{QStringLiteral("name"), QStringLiteral("Listened note %1").arg(run)},
                                  {QStringLiteral("blob.attributedString"), rtfd},
                                  {QStringLiteral("tagNames"), QCborArray::fromStringList(TagNames)},
                                  {QStringLiteral("labelObjectID"), QCborValue(nullptr)}};
        QElapsedTimer timer;
        timer.start();
        if (!OGQuickInputListener::sharedListener().createNewItem(QStringLiteral("Note"), properties))
            BenchLibrary::fail(QStringLiteral("the listener did not make the note"));
        listener.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> baseline;
    OGManagedObjectContext context(coordinator);
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto note = std::dynamic_pointer_cast<OGNote>(context.insertNewObject(QStringLiteral("Note")));
        note->setName(QStringLiteral("Main note %1").arg(run));
        if (!note->setAttributedStringValue(text) || !note->setTagNames(TagNames) || !context.save())
            BenchLibrary::fail(QStringLiteral("the main context did not make the note"));
        baseline.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double oursMs = median(ours);
    const double baselineMs = median(baseline);
    print(QStringLiteral("create.note"), oursMs, "ms");
    print(QStringLiteral("create.note.baseline"), baselineMs, "ms");
    print(QStringLiteral("create.note.listener_only"), median(listener), "ms");
    slowdown(QStringLiteral("create.note"), oursMs, baselineMs);
}

// toggle.shown and helper.rss: the real helper, started as the application
// starts it, on the display.
void togglePanel(OGQuickInputLink& link, const QString& helperProgram, const ScratchDisplay& display)
{
    Child helper(helperProgram,
                 {QStringLiteral("--owner-pid"), QString::number(QCoreApplication::applicationPid()),
                  QStringLiteral("--link"), link.socketPath()},
                 display.environment());
    if (!runUntil([&] { return link.hasHelper() && link.canShowPanel(); }, &link, &OGQuickInputLink::panelStateChanged))
        BenchLibrary::fail(QStringLiteral("the helper did not say it can show its panel"));
    const double startedMB = helper.residentKB() / 1024.0;

    std::vector<double> shown;
    double firstShownMB = 0;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (link.toggle() != OGQuickInputLink::Toggle::Sent)
            BenchLibrary::fail(QStringLiteral("the toggle was not sent"));
        if (!helper.waitForLine("panel painted"))
            BenchLibrary::fail(QStringLiteral("the helper's panel did not paint"));
        shown.push_back(timer.nsecsElapsed() / 1e6);
        if (run == 0)
            firstShownMB = helper.residentKB() / 1024.0;
        if (run + 1 < Runs) {
            link.toggle();
            if (!runUntil([&] { return !link.isPanelVisible(); }, &link, &OGQuickInputLink::panelStateChanged))
                BenchLibrary::fail(QStringLiteral("the helper's panel did not close"));
        }
    }

    // Each module shown in turn with Ctrl+] (the panel has the focus), until
    // the list wraps round to one shown already.
    if (display.isOpen()) {
        QSet<QByteArray> modules;
        for (int press = 0; press < 20; ++press) {
            display.press(QStringLiteral("ctrl+bracketright"));
            const auto line = helper.waitForLine("module shown:");
            if (!line)
                BenchLibrary::fail(QStringLiteral("Ctrl+] showed no other module"));
            const QByteArray module = line->mid(line->indexOf("module shown:") + 13).trimmed();
            if (modules.contains(module))
                break;
            modules.insert(module);
        }
        print(QStringLiteral("helper.modules_shown"), double(modules.size()), "modules");
    } else {
        std::printf("note: no Xvfb or xdotool, helper.rss is after the first module only\n");
    }
    print(QStringLiteral("helper.rss.started"), startedMB, "MB");
    print(QStringLiteral("helper.rss.first_show"), firstShownMB, "MB");
    print(QStringLiteral("helper.rss"), helper.residentKB() / 1024.0, "MB");

    // The baseline, on the same display.
    QTemporaryDir folder;
    QLocalServer server;
    if (!server.listen(QDir(folder.path()).filePath(QStringLiteral("bare"))))
        BenchLibrary::fail(QStringLiteral("the bare program's socket: %1").arg(server.errorString()));
    const QString bareProgram =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_quickinput_bare"));
    Child bare(bareProgram, {server.fullServerName()}, display.environment());
    if (!runUntil([&] { return server.hasPendingConnections(); }, &server, &QLocalServer::newConnection))
        BenchLibrary::fail(QStringLiteral("the bare program did not connect"));
    QLocalSocket* socket = server.nextPendingConnection();
    std::vector<double> bareShown;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        socket->write("show\n");
        socket->flush();
        if (!bare.waitForLine("painted"))
            BenchLibrary::fail(QStringLiteral("the bare program did not paint"));
        bareShown.push_back(timer.nsecsElapsed() / 1e6);
        socket->write("hide\n");
        socket->flush();
        if (!bare.waitForLine("hidden"))
            BenchLibrary::fail(QStringLiteral("the bare program did not hide"));
    }
    const double oursMs = median(shown);
    const double bareMs = median(bareShown);
    print(QStringLiteral("toggle.shown"), oursMs, "ms");
    print(QStringLiteral("toggle.shown.baseline"), bareMs, "ms");
    slowdown(QStringLiteral("toggle.shown"), oursMs, bareMs);
    socket->disconnectFromServer();
}

QString argumentAfter(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace quickinputbench

using namespace quickinputbench;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTemporaryDir scratch;
    QString folder = argumentAfter(arguments, QStringLiteral("--library"));
    if (folder.isEmpty())
        folder = scratch.path();
    QString helperProgram = argumentAfter(arguments, QStringLiteral("--helper"));
    if (helperProgram.isEmpty())
        helperProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/VarnothHelper"));
    if (!QFileInfo(helperProgram).isExecutable())
        BenchLibrary::fail(QStringLiteral("no helper at %1").arg(helperProgram));

    const auto coordinator =
        openLibrary(QDir(folder).absolutePath(), argumentAfter(arguments, QStringLiteral("--items")).toInt());
    // The link's socket in a private folder, as the running copy's.
    QTemporaryDir linkFolder;
    OGQuickInputLink link;
    if (auto listening = link.start(QDir(linkFolder.path()).filePath(QStringLiteral("bench.quickinput")), QString());
        !listening)
        BenchLibrary::fail(listening.error().localizedDescription());

    createNote(coordinator, link);
    const ScratchDisplay display;
    togglePanel(link, helperProgram, display);
    link.stop();
    return 0;
}
