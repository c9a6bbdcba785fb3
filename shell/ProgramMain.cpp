#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGMoveToApplicationsFolder.h"
#include "shell/OGStartupWarmUp.h"
#include "shell/OGTerminationSignals.h"
#include "shell/ShellLogging.h"

#include "appkit/extensions/OGImageIO.h"
#include "editors/OGEditViewController.h"
#include "foundation/FileManagerExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/UserDefaults.h"
#include "platform/ipc/InstanceLocation.h"
#include "platform/ipc/InstanceStart.h"
#include "platform/scripting/bus/ScriptingBus.h"
#include "store/OGPersistentStoreManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The library's own name on the session bus. Worked out as a start would
// find its data folder, but touching nothing: no folder is made, no log
// opened, no lock taken; the user's defaults are read only when their
// folder exists.
int printBusName()
{
    OGDebugRuntime::Sources sources;
    sources.environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<UserDefaults> defaults;
    if (const QString preferences = preferencesDirectory(); QFileInfo(preferences).isDir()) {
        defaults = std::make_unique<UserDefaults>(UserDefaults::ApplicationDomain, preferences);
        sources.userDefaults = defaults.get();
    }
    const OGDebugRuntime runtime(sources);
    const QString folder = OGPersistentStoreManager::locateApplicationDataFolder(runtime.useDebugDatabase());
    std::printf("%s\n", scripting::ScriptingBus::busNameForDataFolder(folder).toUtf8().constData());
    return 0;
}

// What only this start answers: it needs no display, no running copy and no
// library. -1 when the start goes on. (The launcher answers --help and
// --version before this library is even loaded.)
int answerAlone(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "--bus-name")
            return printBusName();
    }
    return -1;
}

// Looking up the data folder opens the run log, which takes standard error
// over; what a start answers its caller goes to the standard error it was
// started with.
class Terminal
{
public:
    Terminal() : m_descriptor(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {}
    ~Terminal()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Whether a person can read what this start is told: a desktop's or a
    // browser's start has no terminal, and is shown its failures instead.
    bool isTerminal() const { return ::isatty(m_descriptor >= 0 ? m_descriptor : STDERR_FILENO) == 1; }

    void tell(const QString& message) const
    {
        const QByteArray line = message.toLocal8Bit() + '\n';
        const int descriptor = m_descriptor >= 0 ? m_descriptor : STDERR_FILENO;
        for (qsizetype written = 0; written < line.size();) {
            const ssize_t count = ::write(descriptor, line.constData() + written, size_t(line.size() - written));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            written += count;
        }
    }

private:
    int m_descriptor;
};

} // namespace

// The program, called by the launcher (main.cpp) once it has loaded this
// library and everything it links.
extern "C" Q_DECL_EXPORT int varnoth_program_main(int argc, char* argv[])
{
    if (const int status = answerAlone(argc, argv); status >= 0)
        return status;
    const Terminal terminal;
    ProcessMemory::mapLargeBuffersSeparately();
    // Web views (a plug-in that comes later) share one OpenGL context, which
    // is settled before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    ProcessMemory::keepGraphicsDriversLoaded();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnoth"));
    QApplication::setApplicationVersion(QStringLiteral(VARNOTH_VERSION));
    // Read by whatever names this build (the run-time switches, the lock
    // file, the sync service): set before any of them asks.
    application.setProperty("CFBundleVersion", QStringLiteral(VARNOTH_BUILD_NUMBER));
    QGuiApplication::setDesktopFileName(OGApplicationController::DesktopFileName);
    // Closing the library window runs the quit checks; it never quits by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    OGDebugRuntime::logStartupMilestone("application-object");
    // The theme, the fonts and the image readers are read on threads from
    // here on, while this copy finds out whether it serves the library.
    auto warmUp = std::make_unique<OGStartupWarmUp>();

    // One running copy per library: a later start hands its arguments to the
    // copy that serves this data folder and ends with its answer, before it
    // touches the library or its lock.
    ipc::InstanceRequest request = ipc::requestFromArguments(QCoreApplication::arguments().mid(1), QDir::currentPath());
    request.terminal = terminal.isTerminal();
    {
        // Read only for "--new-note -"; a start without standard input reads an empty text.
        QFile standardInput;
        (void)standardInput.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (auto read = ipc::readStandardInput(request, standardInput); !read) {
            terminal.tell(read.error());
            return 1;
        }
    }
    auto start = ipc::forwardOrServe(OGPersistentStoreManager::sharedManager().applicationDataFolder(), request);
    if (!start) {
        terminal.tell(start.error().localizedDescription());
        return 1;
    }
    if (start->answer) {
        if (!start->answer->message.isEmpty())
            terminal.tell(start->answer->message);
        return start->answer->exitCode;
    }
    // Nothing runs that could quit.
    if (request.arguments == QStringList{QStringLiteral("--quit")})
        return 0;

    // This copy opens the library: its first reads begin on a thread.
    warmUp->readLibraryAhead();
    // Every hook of the program, installed here and taken out as main() ends.
    auto services = std::make_unique<OGApplicationServices>();
    services->keepWarmUp(std::move(warmUp));
    // The web archive editor lives with the browser engine in a plug-in,
    // loaded when the first saved page shows.
    OGEditViewController::registerControllerClassInPlugIn(QStringLiteral("OGWebArchiveEditViewController"),
                                                          QStringLiteral("webengine"));
    OGImageIO::sharedImageIO().setExcludedReadableImageTypes({QStringLiteral("public.camera-raw-image")});

    auto controller = std::make_unique<OGApplicationController>();
    // Before anything else that listens for the end, so that the controller's
    // order (participants, state, metadata, index, lock) holds.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, controller.get(),
                     &OGApplicationController::applicationWillTerminate, Qt::DirectConnection);
    OGTerminationSignals signals_([controller = controller.get()](int) { controller->quitWithoutAsking(); });

    // A copy started from an unpacked or a build folder offers to install
    // itself for this user; the installed copy then starts in its place.
    auto offer = OGMoveToApplicationsFolder::Start::ofThisProcess();
    offer.beforeStart = [&start] { start->server->close(); };
    if (OGMoveToApplicationsFolderIfNecessary(offer))
        return 0;
    // Not installed, it still takes the links other programs open.
    if (auto registered = OGMoveToApplicationsFolder::registerLinkHandler(offer); !registered)
        OGLog(lcShell(), QStringLiteral("WARNING -- Links from other programs will not reach this copy: %1"),
              registered.error());
    // The Quick Input helper lives beside the program, its link beside the
    // running copy's socket.
    if (const auto location =
            ipc::InstanceLocation::forDataFolder(OGPersistentStoreManager::sharedManager().applicationDataFolder()))
        controller->setQuickInputHelper(location->quickInputSocketPath(),
                                        QCoreApplication::applicationDirPath() + QStringLiteral("/VarnothHelper"));

    controller->applicationWillFinishLaunching();
    {
        const qsizetype optionsEnd = request.arguments.indexOf(QStringLiteral("--"));
        const qsizetype hidden = request.arguments.indexOf(QStringLiteral("--hidden"));
        controller->setStartsHidden(hidden >= 0 && (optionsEnd < 0 || hidden < optionsEnd));
    }
    controller->launch();
    start->server->setHandler(
        [controller = controller.get()](const ipc::InstanceRequest& forwarded, ipc::InstanceServer::Reply reply) {
            controller->handleForwardedRequest(
                forwarded.arguments, forwarded.activationToken,
                [reply](int exitCode, const QString& message) {
                    reply({exitCode, message});
                },
                forwarded.terminal);
        });
    if (!request.arguments.isEmpty()) {
        controller->handleForwardedRequest(
            request.arguments, {},
            [&terminal](int exitCode, const QString& message) {
                if (exitCode != 0)
                    terminal.tell(message);
            },
            request.terminal);
    }
    const int status = QApplication::exec();
    // Later starts find nobody serving from here on.
    start->server->close();

    OGApplicationServices::endProgram(std::move(controller), std::move(services));
    return status;
}
