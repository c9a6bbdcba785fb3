// Every kind of window opens whole inside the screen's available area, its
// frame included, at a size its content fits: no form behind a scroll bar,
// no toolbar folding buttons behind a "»". The windows are opened through
// the menu bar of the running application, on a screen of the size
// VARNOTH_TEST_SCREEN names ("1024x768" unless set), which the offscreen
// platform simulates; ctest runs the table on a small and a large screen.
#include "../platform/pdf/PDFTestFiles.h"
#include "LibraryItems.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGQuickStartMovie.h"
#include "shell/movie/OGQuickStartMovieWindowController.h"

#include "editors/OGEditWindowController.h"
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "mainwindow/OGMainWindowController.h"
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
#include "store/OGPersistentStoreManager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace objectstore;

namespace {

// Each turn first runs the deletions that deleteLater() posted, which processEvents() alone leaves
// waiting when no event loop is running, and then the other pending events. Handling an event can
// post more work, such as a layout after a resize, so the pair is repeated. The count is fixed at
// five, so a window that keeps posting events cannot hold up the test.
void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Parses "1280x800" into QSize(1280, 800). A negative side or one above 8192 gives 1024x768
// instead, so "9000x768" is tested as 1024x768. The main function writes this size into the
// platform's configuration and initTestCase() compares the real screen with it, so both must take
// it from here.
QSize screenUnderTest()
{
    const QString named = qEnvironmentVariable("VARNOTH_TEST_SCREEN", QStringLiteral("1024x768"));
    const QStringList parts = named.split(QLatin1Char('x'));
    const QSize size(parts.value(0).toInt(), parts.value(1).toInt());
    return size.isValid() && size.width() <= 8192 && size.height() <= 8192 ? size : QSize(1024, 768);
}

// Built from the parsed size and not from the variable's text, so that a screenshot's name tells
// the size in use even after the fallback.
QString screenName()
{
    const QSize size = screenUnderTest();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The windows a person sees: shown top-level windows, panels included, and
// neither menus nor tooltips.
QSet<QWidget*> shownWindows()
{
    QSet<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // windowType() leaves out the hint flags, so the comparisons below hold whatever frame or
        // button hints a window carries.
        const Qt::WindowType type = top->windowType();
        if (top->isVisible() && (type == Qt::Window || type == Qt::Tool || type == Qt::Dialog))
            shown.insert(top);
    }
    return shown;
}

// What a person could not see without scrolling or unfolding, in `window`.
QStringList hiddenContent(QWidget* window)
{
    // Stays empty when everything fits. Otherwise each entry is a readable reason, which the
    // callers join into their failure message.
    QStringList hidden;
    // Only QScrollArea is searched, the class that holds forms. Lists and text views derive from
    // other scrolling classes and may scroll without failing the test.
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (!area->isVisible())
            continue;
        // The numbers are the heights of the content and of the viewport, so "(520 in 480)" means
        // that 40 pixels are out of sight. They stay heights when only the horizontal bar shows.
        if (area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible())
            hidden << QStringLiteral("%1 scrolls (%2 in %3)")
                          .arg(area->objectName(),
                               area->widget() ? QString::number(area->widget()->height()) : QString(),
                               QString::number(area->viewport()->height()));
    }
    for (QToolBar* toolbar : window->findChildren<QToolBar*>()) {
        if (!toolbar->isVisible())
            continue;
        // Qt gives this object name to the button it adds to a toolbar, and shows the button once
        // the actions no longer fit.
        for (QToolButton* extension : toolbar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
            if (extension->isVisible())
                hidden << QStringLiteral("toolbar %1 folds buttons behind »").arg(toolbar->objectName());
    }
    return hidden;
}

} // namespace

// One application is started in initTestCase() and shared by all rows. Items made by a row stay in
// the library, while cleanup() closes the windows it opened, so a row can rely on the library
// window but not on an empty list.
class tst_WindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void opensInsideTheScreen_data();
    void opensInsideTheScreen();
    void formsFitTheLibraryEditorPane_data();
    void formsFitTheLibraryEditorPane();

private:
    OGMainWindowController* library() const { return OGMainWindowController::sharedMainWindowController(); }
    ObjectRef makeItem(const QString& kind);
    // Sends the menu bar's item of `action` (and `tag`), as a click does.
    bool sendMenuItem(const QString& action, int tag = 0);
    // Selects `item` in the library window.
    bool select(const ObjectRef& item);
    void checkPlacement(QWidget* window, const QString& what);

    QTemporaryDir m_files;
    std::optional<OGApplicationServices> m_services;
    TestServices m_movie;
    std::unique_ptr<DialogScript> m_dialogs;
    std::unique_ptr<OGApplicationController> m_controller;
    // The bytes of the PDF written once in initTestCase(), handed to makeLibraryItem() for every
    // kind of item.
    QByteArray m_pdf;
};

void tst_WindowPlacement::initTestCase()
{
    // On the offscreen platform a difference in size means that the configuration written by the
    // main function was not taken up. The rows would then measure windows against the wrong
    // screen, so the whole test stops here.
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // The screen the platform simulates, unless the test runs on a real one.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QCOMPARE(screen->geometry().size(), screenUnderTest());

    // The Drop Dock is on, so that its menu item is.
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("OGDockEnabled"), true);
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Panels
                       | OGApplicationServices::PasswordPanels | OGApplicationServices::Application);
    OGWebArchiveEditViewController::registerClass();
    // The movie the program ships, from the sources.
    m_movie
        .install(
            &OGQuickStartMovie::setQuickStartMovieURL,
            QUrl::fromLocalFile(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/quickstart/varnoth-quick-start.webm")))
        // The player the program loads as a plug-in is linked here.
        .install(&OGQuickStartMovie::setWindowOpener, &OGQuickStartMovieWindowController::showQuickStartMovieWindow)
        .atEnd(&OGQuickStartMovie::destroySharedController);
    // Nothing happens when the application asks to terminate, so the test process goes on to its
    // remaining rows and its own teardown.
    OGApplicationController::setTerminateHandler([] {});
    // Removes what an earlier run left in the data folder. This has to come before the launch
    // below, which starts working with the library.
    QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder()).removeRecursively();
    m_pdf = pdffixtures::writeTextPDF(m_files.filePath(QStringLiteral("placed.pdf")),
                                      pdffixtures::numberedPages(2, {QStringLiteral("placed pages")}),
                                      QStringLiteral("Placed"));
    QVERIFY(!m_pdf.isEmpty());
    m_dialogs = std::make_unique<DialogScript>(DialogScript::Unscripted::IsRecorded);
    m_controller = std::make_unique<OGApplicationController>();
    // The launch takes these two calls in this order. Initialization may finish in a later turn of
    // the event loop, so it is polled, and the library window is asked for only afterwards.
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(library());
    library()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(library()->mainWindow()));
    settle();
}

void tst_WindowPlacement::cleanupTestCase()
{
    // Windows go first, while the controllers behind them still exist. After the termination call
    // the main window is destroyed, and then the controller, the dialog script and the services go
    // in the reverse order of their making.
    OGEditWindowController::closeAllWindowsWithoutAsking();
    for (QWidget* window : shownWindows())
        window->close();
    settle();
    m_movie.end();
    // Qt Test calls this function even when initTestCase() failed, and the controller is still
    // null if that happened before it was made.
    if (m_controller)
        m_controller->applicationWillTerminate();
    OGMainWindowController::destroySharedMainWindowController();
    m_controller.reset();
    m_dialogs.reset();
    m_services.reset();
}

// Runs after every row, failed ones included. A window left open would be in the next row's
// "before" set and not count as new, and a toggle command would hide a panel that was still shown.
void tst_WindowPlacement::cleanup()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    settle();
    // The Drop Dock stays at its edge, as it does for a person.
    for (QWidget* window : shownWindows()) {
        if (window != library()->mainWindow() && qstrcmp(window->metaObject()->className(), "OGDockPanel") != 0)
            window->close();
    }
    settle();
}

ObjectRef tst_WindowPlacement::makeItem(const QString& kind)
{
    // The name follows the kind, as in "Placed Note". Both table tests make a Password item, so
    // names repeat in the library, which does no harm because select() goes by object ID.
    return makeLibraryItem(*library(), {kind, QStringLiteral("Placed %1").arg(kind), m_pdf,
                                        QStringLiteral("Two lines of comments,\nas a person writes them.")});
}

// Returns false when there is no menu bar, no matching item, or when the first match is disabled.
// The caller can therefore tell a command that was refused from one that ran but opened nothing.
bool tst_WindowPlacement::sendMenuItem(const QString& action, int tag)
{
    QMenuBar* bar = m_controller->menuBar();
    if (!bar)
        return false;
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        // Opening a menu by hand emits this signal too, so menus that fill or update themselves
        // when shown have their items ready before they are searched.
        Q_EMIT menu->aboutToShow();
        for (QAction* item : menu->actions()) {
            // Both parts must match, because several items can share an action and differ by tag.
            // The find panel row asks for tag 1, the others for 0.
            if (ui::actionName(item) != action || ui::actionTag(item) != tag)
                continue;
            // Validation comes before the isEnabled() test so that the state reflects the present
            // selection and not that of an earlier row.
            if (!ui::validateAction(item) || !item->isEnabled())
                return false;
            item->trigger();
            settle();
            return true;
        }
    }
    return false;
}

bool tst_WindowPlacement::select(const ObjectRef& item)
{
    // The library window is made active before the selection, so the menu command that follows is
    // sent from there and not from a window of the row before.
    QMainWindow* window = library()->mainWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    const bool revealed = library()->revealItemsWithObjectIDs({item->objectID()});
    settle();
    return revealed;
}

// A failing QVERIFY2 returns from this function only. The caller carries on, so the screenshot of
// a badly placed window is still written.
void tst_WindowPlacement::checkPlacement(QWidget* window, const QString& what)
{
    // The available area leaves out the space that docks and task bars reserve. A frame may touch
    // its edges: on a plain 1024x768 area a frame of that size passes at 0,0 and fails at 1,0.
    const QRect available = window->screen()->availableGeometry();
    QVERIFY2(available.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1: frame %2,%3 %4x%5 outside %6x%7")
                            .arg(what)
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    const QStringList hidden = hiddenContent(window);
    QVERIFY2(hidden.isEmpty(), qPrintable(what + QStringLiteral(": ") + hidden.join(QStringLiteral("; "))));
}

void tst_WindowPlacement::opensInsideTheScreen_data()
{
    // An empty itemKind makes and selects nothing. The action and tag go to sendMenuItem(), and
    // the row's name becomes part of the screenshot's name.
    QTest::addColumn<QString>("itemKind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("tag");
    QTest::addRow("library") << QString() << QStringLiteral("orderFrontMainViewer:") << 0;
    for (const char* kind :
         {"Note", "Password", "SerialNumber", "WebBookmark", "PDFArchive", "ImageArchive", "WebArchive"})
        QTest::addRow("edit window %s", kind)
            << QString::fromLatin1(kind) << QStringLiteral("openSelectedItemsAction") << 0;
    QTest::addRow("preferences") << QString() << QStringLiteral("orderFrontPreferencesPanel:") << 0;
    QTest::addRow("inspector") << QStringLiteral("Note") << QStringLiteral("toggleInspectorPanelShown:") << 0;
    QTest::addRow("tags") << QString() << QStringLiteral("toggleTagsPanelShown:") << 0;
    QTest::addRow("downloads") << QString() << QStringLiteral("orderFrontDownloadsWindow:") << 0;
    QTest::addRow("drop dock") << QString() << QStringLiteral("toggleDockPanelShown:") << 0;
    QTest::addRow("find panel") << QStringLiteral("Note") << QStringLiteral("performFindPanelAction") << 1;
    // The movie in a run of its own (VARNOTH_PLACEMENT_MOVIE set, the leak
    // check off): Qt Multimedia's FFmpeg plugin keeps blocks, and through
    // them the movie window's last picture, past the end of the program.
    if (qEnvironmentVariableIsSet("VARNOTH_PLACEMENT_MOVIE"))
        QTest::addRow("quick-start movie") << QString() << QStringLiteral("orderFrontQuickStartMovieWindow:") << 0;
}

void tst_WindowPlacement::opensInsideTheScreen()
{
    QFETCH(QString, itemKind);
    QFETCH(QString, action);
    QFETCH(int, tag);
    if (!itemKind.isEmpty()) {
        const ObjectRef item = makeItem(itemKind);
        QVERIFY(item);
        QVERIFY(select(item));
    }
    // Taken after the item is made and selected, so that only windows opened by the menu command
    // count as new.
    const QSet<QWidget*> before = shownWindows();
    QVERIFY2(sendMenuItem(action, tag), qPrintable(action));
    // The window manager's turn, and the frame it draws.
    settle();
    QWidget* window = nullptr;
    // The library window has been on screen since initTestCase(), so it would not appear among the
    // new windows and is taken directly.
    if (action == QLatin1String("orderFrontMainViewer:")) {
        window = library()->mainWindow();
    } else if (action == QLatin1String("toggleDockPanelShown:")) {
        // Shown at its edge since the start, and now open.
        for (QWidget* shown : shownWindows())
            if (qstrcmp(shown->metaObject()->className(), "OGDockPanel") == 0)
                window = shown;
    } else {
        for (QWidget* shown : shownWindows())
            if (!before.contains(shown))
                window = shown;
    }
    QVERIFY2(window, "no window opened");
    QVERIFY(QTest::qWaitForWindowExposed(window));
    settle();
    checkPlacement(window, QString::fromLatin1(QTest::currentDataTag()));

    // The row "edit window Note" on the default screen gives
    // "placement-1024x768-edit-window-Note".
    const QString tagName = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    Screenshot::writeWindow(window, QStringLiteral("placement-%1-%2").arg(screenName(), tagName));
}

void tst_WindowPlacement::formsFitTheLibraryEditorPane_data()
{
    QTest::addColumn<QString>("itemKind");
    // These names are the item kinds themselves, passed on to makeItem() and, in lower case, to
    // the screenshot's name.
    for (const char* kind : {"Password", "SerialNumber", "WebBookmark"})
        QTest::addRow("%s", kind) << QString::fromLatin1(kind);
}

// At the library window's first size, the form of the selected item shows
// whole in the editor pane below the list.
void tst_WindowPlacement::formsFitTheLibraryEditorPane()
{
    QFETCH(QString, itemKind);
    const ObjectRef item = makeItem(itemKind);
    QVERIFY(item);
    QVERIFY(select(item));
    QWidget* pane = library()->editViewSplitViewContainer();
    QVERIFY(pane);
    // Found by object name, as the pane may hold other scroll areas. A missing form fails the next
    // check and is not mistaken for one that fits.
    QPointer<QWidget> form = pane->findChild<QScrollArea*>(QStringLiteral("scrollView"));
    QVERIFY2(form, "no form in the editor pane");
    QVERIFY(form->isVisible());
    // The whole window is examined and not just the pane, so a folded toolbar in the library
    // window fails this test too.
    const QStringList hidden = hiddenContent(library()->mainWindow());
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral("; "))));
    Screenshot::writeWindow(library()->mainWindow(),
                            QStringLiteral("placement-%1-library-%2").arg(screenName(), itemKind.toLower()));
}

// The offscreen platform simulates the screen that VARNOTH_TEST_SCREEN names,
// through a configuration file of its own.
static int tst_WindowPlacementMain(int argc, char** argv)
{
    // Declared first, so that the directory and the file in it last until the application is gone,
    // and are removed on return.
    QTemporaryDir configuration;
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A platform named in the environment, such as "xcb", is kept, and the test then runs on that
    // platform's real screen.
    if (configuration.isValid() && (platform.isEmpty() || platform == QLatin1String("offscreen"))) {
        const QSize size = screenUnderTest();
        const QString path = configuration.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // windowFrameMargins gives the simulated windows a frame, without which
            // checkPlacement() would measure the bare content. The ratio of 1 and equal DPI values
            // keep one logical pixel equal to one screen pixel.
            file.write(QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "placed", "x": 0, "y": 0,
                "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                           .arg(size.width())
                           .arg(size.height())
                           .toUtf8());
            file.close();
            // QApplication reads this variable while it is constructed, so it must be set, and the
            // file closed, before that.
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(path));
        }
    }
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    // Qt takes this attribute into account only when it is set before the application object
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    tst_WindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_WindowPlacementMain)

#include "tst_WindowPlacement.moc"
