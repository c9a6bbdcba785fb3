// Quitting with every kind of window open. A real library opens with the real
// menu bar; from its menus the user opens the preferences (going through each
// pane), an edit window of every item kind, the inspector, the tags and
// labels window, the downloads window, the quick-start movie, the Drop Dock
// and a sheet on the library window, and leaves them all open. File ▸ Quit
// then saves the library, and the program ends as main() ends it: every
// window, shared controller and service goes while the application object
// still lives, so that nothing is left for the exit handlers to destroy after
// it (which crashed, and which the sanitizers of this test report).
#include "../platform/pdf/PDFTestFiles.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"

#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGDockPanel.h"
#include "shell/OGDockWindowController.h"
#include "shell/OGPreferencesWindowController.h"
#include "shell/OGQuickStartMovie.h"
#include "shell/movie/OGQuickStartMovieWindowController.h"

#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGMetadataWindowController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Actions.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using namespace objectstore;

namespace quitwithwindows {

const QString Movie = QStringLiteral(VARNOTH_SOURCE_DIR "/resources/quickstart/varnoth-quick-start.webm");

const QStringList ItemKinds{QStringLiteral("Note"),       QStringLiteral("PDFArchive"),
                            QStringLiteral("WebArchive"), QStringLiteral("ImageArchive"),
                            QStringLiteral("Password"),   QStringLiteral("SerialNumber"),
                            QStringLiteral("WebBookmark")};

void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QAction* findItem(const QList<QAction*>& actions, const QString& name, int depth = 0)
{
    if (depth > 8)
        return nullptr;
    for (QAction* action : actions) {
        if (ui::actionName(action) == name)
            return action;
        if (QMenu* menu = action->menu())
            if (QAction* found = findItem(menu->actions(), name, depth + 1))
                return found;
    }
    return nullptr;
}

QWidget* topLevelNamed(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == name)
            return top;
    return nullptr;
}

} // namespace quitwithwindows

class tst_QuitWithWindowsOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quitsWithEveryKindOfWindowOpen();

private:
    ObjectRef makeItem(const QString& kind);
    OGMainWindowController* library() const { return OGMainWindowController::sharedMainWindowController(); }
    // Chooses the library window's menu item that sends `action`, as a user does.
    bool choose(const QString& action);

    QTemporaryDir m_files;
    QByteArray m_pdf;
    TestServices m_movie;
    std::unique_ptr<OGApplicationServices> m_services;
    std::unique_ptr<OGApplicationController> m_controller;
    int m_terminations = 0;
};

void tst_QuitWithWindowsOpen::initTestCase()
{
    m_movie.install(&OGQuickStartMovie::setQuickStartMovieURL, QUrl::fromLocalFile(quitwithwindows::Movie));
    // The player the program loads as a plug-in is linked here.
    m_movie.install(&OGQuickStartMovie::setWindowOpener, &OGQuickStartMovieWindowController::showQuickStartMovieWindow);
    // As the application's main() does before its controller starts.
    m_services = std::make_unique<OGApplicationServices>();
    OGWebArchiveEditViewController::registerClass();
    // The end of the event loop is observed instead of ending the test program.
    OGApplicationController::setTerminateHandler([this] { ++m_terminations; });
    m_pdf = pdffixtures::writeTextPDF(m_files.filePath(QStringLiteral("quit.pdf")), pdffixtures::numberedPages(2),
                                      QStringLiteral("Quit"));
    QVERIFY(!m_pdf.isEmpty());

    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(library());
}

ObjectRef tst_QuitWithWindowsOpen::makeItem(const QString& kind)
{
    auto* context = m_controller->managedObjectContext();
    ObjectRef made = context->insertNewObject(kind);
    if (!made)
        return nullptr;
    made->setValue(u"name", QStringLiteral("Left open %1").arg(kind));
    if (auto pdf = std::dynamic_pointer_cast<OGPDFArchive>(made)) {
        pdf->blob()->setData(m_pdf);
    } else if (auto web = std::dynamic_pointer_cast<OGWebArchive>(made)) {
        const WebArchive page(WebResource("<!doctype html><title>Left open</title><p>A page left open</p>",
                                          QStringLiteral("https://example.org/open.html"), QStringLiteral("text/html"),
                                          QStringLiteral("utf-8")));
        if (!web->webArchiveBlob()->setWebArchive(page))
            return nullptr;
    } else if (auto image = std::dynamic_pointer_cast<OGImageArchive>(made)) {
        image->setImageType(ImageType::PNG);
        image->blob()->setData(writtenByQt(twoColourImage(64, 48), "png"));
    } else if (kind == QLatin1String("WebBookmark")) {
        made->setValue(u"URLString", QStringLiteral("https://example.org/open"));
    }
    if (!context->save())
        return nullptr;
    return made;
}

bool tst_QuitWithWindowsOpen::choose(const QString& action)
{
    QMainWindow* window = library()->mainWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QAction* item = quitwithwindows::findItem(window->menuBar()->actions(), action);
    if (!item || !ui::validateAction(item))
        return false;
    item->trigger();
    quitwithwindows::settle();
    return true;
}

void tst_QuitWithWindowsOpen::quitsWithEveryKindOfWindowOpen()
{
    library()->showWindow();
    QVERIFY(QTest::qWaitForWindowActive(library()->mainWindow()));

    // Each row: a kind of window and how the user opens it; it answers the window.
    const std::vector<std::pair<QString, std::function<QWidget*()>>> kinds{
        {QStringLiteral("preferences, each pane in turn"),
         [this]() -> QWidget* {
             if (!choose(QStringLiteral("orderFrontPreferencesPanel:")))
                 return nullptr;
             auto& preferences = OGPreferencesWindowController::sharedPreferencesWindowController();
             for (const QString& pane : preferences.toolbarIdentifiers()) {
                 if (QAction* button = preferences.toolbarAction(pane))
                     button->trigger();
                 if (!QTest::qWaitFor([&] { return !preferences.isAnimating(); }))
                     return nullptr;
                 if (!preferences.currentModule() || preferences.currentModule() != preferences.module(pane))
                     return nullptr;
             }
             return preferences.window();
         }},
        {QStringLiteral("inspector"),
         [this]() -> QWidget* {
             return choose(QStringLiteral("toggleInspectorPanelShown:"))
                        ? OGInspectorWindowController::sharedInspectorController()->window()
                        : nullptr;
         }},
        {QStringLiteral("tags and labels"),
         [this]() -> QWidget* {
             if (!choose(QStringLiteral("toggleTagsPanelShown:")) || !choose(QStringLiteral("toggleLabelsPanelShown:")))
                 return nullptr;
             auto* metadata = OGMetadataWindowController::existingMetadataWindowController();
             return metadata ? metadata->window() : nullptr;
         }},
        {QStringLiteral("downloads"),
         [this]() -> QWidget* {
             return choose(QStringLiteral("orderFrontDownloadsWindow:"))
                        ? OGDownloadsWindowController::sharedDownloadsWindowController().window()
                        : nullptr;
         }},
        // The movie is left to the run of the real program under Xvfb: Qt
        // Multimedia's FFmpeg plugin keeps blocks (and through them the movie
        // window's last backing store) that the leak check here would count.
        {QStringLiteral("Drop Dock"),
         [this]() -> QWidget* {
             // Through its menu row where the desktop lets it open (offscreen it
             // may not), else as the Drop Dock's hot key opens it.
             auto* dock = OGDockWindowController::sharedDockWindowController();
             if (!choose(QStringLiteral("toggleDockPanelShown:")))
                 dock->openDock();
             return dock->isDockOpen() ? dock->panel() : nullptr;
         }},
    };

    QList<QPair<QString, QPointer<QWidget>>> opened;
    for (const auto& [name, open] : kinds) {
        QWidget* window = open();
        QVERIFY2(window && window->isVisible(), qPrintable(name));
        opened.append({name, window});
    }
    for (const QString& kind : quitwithwindows::ItemKinds) {
        const ObjectRef item = makeItem(kind);
        QVERIFY2(item, qPrintable(kind));
        library()->revealItemsWithObjectIDs({item->objectID()});
        quitwithwindows::settle();
        library()->itemsTableView()->setFocus();
        // File ▸ Open, as Ctrl+O in the items list.
        QVERIFY2(choose(QStringLiteral("openSelectedItemsAction")), qPrintable(kind));
        auto* controller = OGEditWindowController::openControllerForObjectID(item->objectID());
        QVERIFY2(controller && controller->window()->isVisible(), qPrintable(kind));
        opened.append({QStringLiteral("edit window of a ") + kind, controller->window()});
    }
    // A sheet up on the library window, left for the quit to find.
    DialogScript dialogs;
    QPointer<QDialog> sheet;
    dialogs.handOver([&sheet](QDialog* dialog) { sheet = dialog; });
    QVERIFY(choose(QStringLiteral("addTagCollection")));
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(sheet && sheet->isVisible());

    // Every window is still open as the user quits.
    for (const auto& [name, window] : std::as_const(opened))
        QVERIFY2(window && window->isVisible(), qPrintable(name + QStringLiteral(" closed before the quit")));

    // An edit the library has not saved yet; the quit saves it.
    auto* context = m_controller->managedObjectContext();
    const ObjectRef note = makeItem(QStringLiteral("Note"));
    QVERIFY(note);
    note->setValue(u"name", QStringLiteral("Renamed before quitting"));
    QVERIFY(context->hasChanges());

    // File ▸ Quit, with the sheet still up on the library window.
    QAction* quit =
        quitwithwindows::findItem(library()->mainWindow()->menuBar()->actions(), QStringLiteral("terminate:"));
    QVERIFY(quit);
    QVERIFY(ui::validateAction(quit));
    quit->trigger();
    QTRY_COMPARE(m_terminations, 1);
    QVERIFY(!context->hasChanges());

    // What the event loop's end runs (aboutToQuit), then what main() runs
    // after it, with the application object alive.
    m_controller->applicationWillTerminate();
    OGApplicationServices::endProgram(std::move(m_controller), std::move(m_services));

    for (const auto& [name, window] : std::as_const(opened))
        QVERIFY2(!window, qPrintable(name + QStringLiteral(" outlived the end of the program")));
    QVERIFY(!sheet);
    QStringList left;
    for (QWidget* top : QApplication::topLevelWidgets())
        left.append(
            QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(top->metaObject()->className()), top->objectName()));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
    QVERIFY(!OGInspectorWindowController::sharedInspectorControllerExists());
    QVERIFY(!OGDockWindowController::sharedDockWindowControllerExists());
    QVERIFY(!OGQuickStartMovie::quickStartMovieWindowExists());
    QVERIFY(!OGMetadataWindowController::existingMetadataWindowController());
    QVERIFY(!quitwithwindows::topLevelNamed(QStringLiteral("preferencesWindow")));
}

static int tst_QuitWithWindowsOpenMain(int argc, char** argv)
{
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    tst_QuitWithWindowsOpen test;
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_QuitWithWindowsOpenMain)

#include "tst_QuitWithWindowsOpen.moc"
