#include "shell/OGApplicationServices.h"

#include "shell/OGApplicationController.h"
#include "shell/OGMoveToApplicationsFolder.h"
#include "shell/OGQuickStartMovie.h"
#include "shell/OGStartupWarmUp.h"
#include "shell/scripting/OGOpenLocationCommand.h"

#include "appkit/OGInterfaceAnswers.h"
#include "appkit/text/OGTextView.h"
#include "appkit/windows/OGProgressPanel.h"
#include "devicesync/OGBonjourDeviceLocator.h"
#include "devicesync/OGDeviceSyncManager.h"
#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "editors/panels/OGEditLinkPanelController.h"
#include "editors/panels/OGPasswordPanel.h"
#include "foundation/OGAssertionHandler.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGExportPanel.h"
#include "interchange/OGImportPDFCommand.h"
#include "interchange/OGInterchangeServices.h"
#include "interchange/OGItemsPasteboardRepConverter.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "interchange/ui/OGExportPanelController.h"
#include "interchange/ui/OGImportPDFPanelController.h"
#include "interchange/ui/OGWayfoldRecoverer.h"
#include "interchange/webexport/OGWebsiteExporter.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGAuthenticationController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGChangePasswordController.h"
#include "model/OGClippingFileServices.h"
#include "model/OGCollection.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGReconcilePasswordController.h"
#include "model/OGSetPasswordController.h"
#include "model/OGWebArchive.h"
#include "platform/core/SharedServices.h"
#include "platform/desktop/PortalHotkeyBackend.h"
#include "store/OGSampleDataImporter.h"

#include <QCoreApplication>
#include <QEvent>

// Seams with a built-in answer of their own, which only tests replace: the
// URL openers of bookmarks (OGWebBookmark) and PDF links (PDFView), the "me"
// card (OGAddressBookCard), the scanner (OGNewImageArchiveWindowController),
// whether the application is active (OGInspectorWindowController), the
// clocks of the password clipboard and the progress panel. The store installs
// its own answers into the item model as it is made
// (OGPersistentStoreManager::installModelServices), since they are tied to
// the instance that answers.

namespace {

objectstore::ManagedObjectContext* mainContext()
{
    auto* controller = OGApplicationController::sharedController();
    return controller ? controller->managedObjectContext() : nullptr;
}

} // namespace

OGApplicationServices::OGApplicationServices(unsigned parts)
{
    // Installs one hook now and remembers how to take it out again.
    const auto install = [this](auto setter, auto value) {
        setter(std::move(value));
        m_removals.emplace_back([setter] { setter({}); });
    };

    if (parts & Interface) {
        install(&OGInterfaceServices::setEditingCommitter, &OGInterfaceAnswers::commitEditing);
        // On Wayland the hot keys are the desktop's global shortcuts, where its portal offers them.
        install(&desktop::setWaylandHotkeyBackendMaker, &desktop::PortalHotkeyBackend::makeIfOffered);
        install(&OGInterfaceServices::setTokenFieldEditingQuery, &OGInterfaceAnswers::tokenFieldIsEditing);
        install(&OGInterfaceServices::setErrorPresenter, &OGInterfaceAnswers::presentError);
        install(&OGAssertionHandler::setAlertPresenter, &OGInterfaceAnswers::askAfterAssertion);
        install(&OGSampleDataImporter::setConfirmation, &OGInterfaceAnswers::confirmSampleDataImport);
        install(&OGCollection::setNamedImageProvider, &OGInterfaceAnswers::namedImage);
        install(&OGProgressPanelController::setFactory, OGProgressPanel::factory());
        install(&OGClippingFileServices::install, OGInterchangeServices::clippingFileServices());
        // Transformers are looked up by name and stay registered.
        OGInterfaceAnswers::registerValueTransformers();
    }

    if (parts & Panels) {
        install(&OGImportPDFCommand::setPanelRunner, &OGImportPDFPanelController::runPanel);
        install(&OGExportPanel::setFactory, &OGExportPanelController::create);
        install(&OGExportPanel::setSecretsQuestion, &OGExportPanelController::askWithSheet);
        install(&OGWebsiteExporter::setErrorPresenter, &OGWayfoldRecoverer::presentExporterError);
        install(&OGTextView::setLinkPanelOpener,
                [](OGTextView* view) { OGEditLinkPanelController::orderFrontEditLinkPanelForTextView(view); });
    }

    if (parts & PasswordPanels) {
        install(&OGAuthenticationController::setFactory, &OGPasswordPanel::authenticationPanel);
        install(&OGSetPasswordController::setFactory, &OGPasswordPanel::setPasswordPanel);
        install(&OGChangePasswordController::setFactory, &OGPasswordPanel::changePasswordPanel);
        install(&OGReconcilePasswordController::setFactory, &OGPasswordPanel::reconcilePasswordPanel);
    }

    if (parts & Program) {
        install(&OGAssertionHandler::setCurrentHandler, OGAssertionHandler::assertionHandler());
        // Device sync finds the paired device through DNS-SD.
        install(&OGSetDefaultDeviceLocatorFactory, &OGBonjourDeviceLocator::create);
        install(&OGWebArchive::setDownloadStarter, &OGDownloadManager::startDownload);
        // The downloads window is made when a download first shows it, or
        // the Window menu does; it goes before the manager loses its hooks.
        install(&OGDownloadManager::setWindowHooks, OGDownloadsWindowController::windowHooks());
        m_removals.emplace_back([] { OGDownloadsWindowController::resetShared(); });
    }

    if (parts & Application) {
        install(&OGEditWindowController::setMainContextProvider, &mainContext);
        install(&OGEditWindowController::setMenuBarFactory, &OGApplicationController::createMenuBar);
        install(&OGEditWindowController::setTerminateReplyHandler, [](bool shouldTerminate) {
            if (auto* controller = OGApplicationController::sharedController())
                controller->editWindowsAnsweredQuit(shouldTerminate);
        });
        install(&OGMainWindowController::setOpenItemsHandler, &OGApplicationController::openItems);
        install(&OGMainWindowController::setQuickStartMovie,
                OGMainWindowController::QuickStartMovie{[] {
                                                            return OGMoveToApplicationsFolder::startOffersEnabled()
                                                                   && OGQuickStartMovie::quickStartMovieIsReachable();
                                                        },
                                                        &OGQuickStartMovie::orderFrontQuickStartMovieWindow});
        install(&OGItemsPasteboardRepConverter::setMainContextProvider, &mainContext);
        install(&OGImportPDFCommand::setApplicationInitializedQuery, [] {
            auto* controller = OGApplicationController::sharedController();
            return controller && controller->isInitialized();
        });
        install(&OGBuiltInSmartCollectionManager::setMainWindowIsMainQuery,
                &OGMainWindowController::sharedWindowIsMain);
        install(&OGDownloadManager::setRevealHandler, &OGMainWindowController::revealInSharedWindow);
        // Links and the item-making URLs of the desktop, the command line and web pages.
        install(&OGApplicationController::setURLHandler, [](const QString& url) -> std::optional<QString> {
            if (auto opened = OGOpenLocationCommand::openLocation(url); !opened)
                return opened.error().text();
            return std::nullopt;
        });
    }

    if (parts & Participants) {
        install(&OGDeviceSyncManager::setSaveBeforeSyncHook, []() -> std::expected<void, Error> {
            if (auto* window = OGMainWindowController::sharedMainWindowController())
                return window->save();
            return {};
        });
        OGApplicationController::addParticipant({
            QStringLiteral("device sync"),
            [] {
                if (OGDeviceSyncManager::isEnabled())
                    OGDeviceSyncManager::sharedManager()->performPerLaunchActions();
            },
            [] {
                if (OGDeviceSyncManager::isEnabled())
                    OGDeviceSyncManager::sharedManager()->shutdown();
            },
        });
        OGApplicationController::addParticipant({QStringLiteral("websiteExporter"),
                                                 &OGWebsiteExporter::startWithApplication,
                                                 &OGWebsiteExporter::stopWithApplication});
        m_removals.emplace_back([] { OGApplicationController::removeAllParticipants(); });
    }
}

OGApplicationServices::~OGApplicationServices()
{
    // The shared windows, panels, hot keys and managers end while the
    // application object and the hooks they may call on their way out still
    // live; nothing that owns a widget, a timer or a thread is left for the
    // exit handlers.
    SharedServices::tearDownAll();
    while (!m_removals.empty()) {
        m_removals.back()();
        m_removals.pop_back();
    }
}

void OGApplicationServices::keepWarmUp(std::unique_ptr<OGStartupWarmUp> warmUp)
{
    m_warmUp = std::move(warmUp);
}

void OGApplicationServices::endProgram(std::unique_ptr<OGApplicationController> controller,
                                       std::unique_ptr<OGApplicationServices> services)
{
    // The loop does not turn again: what it was to delete goes now, while the
    // application object still lives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Windows go while the context they show still exists; the inspector lets
    // go of the objects it shows before the windows that own them.
    OGInspectorWindowController::destroySharedInspectorController();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    OGQuickStartMovie::destroySharedController();
    OGMainWindowController::destroySharedMainWindowController();
    services.reset();
    controller.reset();
    // What the controller's end asked for anew ends too, while the
    // application object lives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SharedServices::tearDownAll();
}
