#include "shell/OGApplicationController.h"
#include "shell/OGTerminationSignals.h"

#include "appkit/OGImageIO.h"
#include "appkit/OGInstallInterfaceServices.h"
#include "foundation/OGAssertionHandler.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGImportPDFCommand.h"
#include "interchange/OGInterchangeServices.h"
#include "interchange/OGItemsPasteboardRepConverter.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "interchange/ui/OGImportPDFPanelController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGManagedObjectContext.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The command line as a later start would forward it: options and URLs as
// they are, files made absolute (they are opened once the library is open).
QStringList startArguments(const QStringList& arguments)
{
    QStringList result;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        if (argument.startsWith(QLatin1Char('-')) || (url.scheme().size() > 1 && !QFileInfo::exists(argument)))
            result.append(argument);
        else
            result.append(QFileInfo(argument).absoluteFilePath());
    }
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    // The scheme of archived pages must be known before the application
    // object exists; web views share one OpenGL context.
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    OGAssertionHandler::setCurrentHandler(OGAssertionHandler::assertionHandler());

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnoth"));
    QApplication::setApplicationVersion(QStringLiteral(VARNOTH_VERSION));
    QGuiApplication::setDesktopFileName(OGApplicationController::DesktopFileName);
    // Closing the library window runs the quit checks; it never quits by itself.
    QApplication::setQuitOnLastWindowClosed(false);

    OGInstallInterfaceServices();
    OGInterchangeServices::install();
    OGImportPDFPanelController::install();
    OGImageIO::sharedImageIO().setExcludedReadableImageTypes({QStringLiteral("public.camera-raw-image")});
    OGDownloadManager::installAsDownloadStarter();
    // The downloads window installs itself as the manager's window on creation.
    OGDownloadsWindowController::sharedDownloadsWindowController();

    auto controller = std::make_unique<OGApplicationController>();
    OGImportPDFCommand::setApplicationInitializedQuery([] {
        auto* shared = OGApplicationController::sharedController();
        return shared && shared->isInitialized();
    });
    OGItemsPasteboardRepConverter::setMainContextProvider([]() -> objectstore::ManagedObjectContext* {
        auto* shared = OGApplicationController::sharedController();
        return shared ? shared->managedObjectContext() : nullptr;
    });
    OGDownloadManager::setRevealHandler([](const QList<objectstore::ManagedObjectID>& ids) {
        if (auto* window = OGMainWindowController::sharedMainWindowController())
            window->revealItemsWithObjectIDs(ids);
    });
    // Before anything else that listens for the end, so that the controller's
    // order (participants, state, metadata, index, lock) holds.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, controller.get(),
                     &OGApplicationController::applicationWillTerminate, Qt::DirectConnection);
    OGTerminationSignals signals_([controller = controller.get()](int) { controller->quitWithoutAsking(); });

    controller->applicationWillFinishLaunching();
    controller->launch();
    if (const QStringList own = startArguments(QCoreApplication::arguments().mid(1)); !own.isEmpty()) {
        controller->handleForwardedRequest(own, {}, [](int exitCode, const QString& message) {
            if (exitCode != 0)
                qWarning("%s", qPrintable(message));
        });
    }
    const int status = QApplication::exec();

    // Windows go while the context they show still exists.
    OGMainWindowController::destroySharedMainWindowController();
    OGDownloadsWindowController::resetShared();
    OGItemsPasteboardRepConverter::setMainContextProvider({});
    OGImportPDFCommand::setApplicationInitializedQuery({});
    controller.reset();
    return status;
}
