// The View menu's zoom, page layout and page commands on a PDF archive open
// in a real edit window with the application's menu bar: validated through
// the responder chain (enabled only while a PDF view is in it, check marks
// for the current layout), performing on the view, and back and forward
// after page jumps from the menu, the editor's own bar and the keyboard.
#include "../platform/pdf/PDFTestFiles.h"

#include "shell/OGApplicationMenus.h"

#include "editors/OGEditWindowController.h"
#include "editors/OGEditorClasses.h"
#include "editors/archives/OGPDFArchiveEditViewController.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace pdffixtures;

namespace {

// The zoom, layout and page items this menu adds, by action.
const QStringList PDFViewItems{QStringLiteral("zoomToActualSize"), QStringLiteral("zoomIn"),
                               QStringLiteral("zoomOut"),          QStringLiteral("zoomToFit"),
                               QStringLiteral("toggleAutoscales"), QStringLiteral("setSinglePages"),
                               QStringLiteral("setFacingPages"),   QStringLiteral("toggleContinuousPage"),
                               QStringLiteral("togglePageBreaks"), QStringLiteral("goToPreviousPage"),
                               QStringLiteral("goToNextPage"),     QStringLiteral("goToFirstPage"),
                               QStringLiteral("goToLastPage"),     QStringLiteral("goBack"),
                               QStringLiteral("goForward")};

// The item of the window's menu bar that sends `action`, in any menu.
QAction* menuBarItem(QWidget* window, const QString& action)
{
    // Gives null for a window that is no QMainWindow, so a caller has to check the result before
    // using it.
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main || !main->menuBar())
        return nullptr;
    // Looks through the menus of the bar but not into submenus, and returns the first item that
    // sends the action.
    for (QAction* menu : main->menuBar()->actions())
        if (menu->menu())
            for (QAction* candidate : menu->menu()->actions())
                if (ui::actionName(candidate) == action)
                    return candidate;
    return nullptr;
}

QMenu* viewMenu(QWidget* window)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main || !main->menuBar())
        return nullptr;
    // The ampersand that marks the mnemonic is taken out before comparing. text() returns a copy,
    // so the menu's real title is not changed.
    for (QAction* menu : main->menuBar()->actions())
        if (menu->menu() && menu->text().remove(QLatin1Char('&')) == QLatin1String("View"))
            return menu->menu();
    return nullptr;
}

// Looks in this one menu only and returns null for an unknown action. Most tests trigger the
// result directly, so they rely on itemsAreValidatedByTheChain() to show that the items exist.
QAction* item(QMenu* menu, const QString& action)
{
    for (QAction* candidate : menu->actions())
        if (ui::actionName(candidate) == action)
            return candidate;
    return nullptr;
}

// Handling an event can post further ones, so the queue is worked through several times. This does
// not wait for anything that comes later, such as an answer from the window system.
void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

class tst_PDFViewMenuCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void itemsAreValidatedByTheChain_data();
    void itemsAreValidatedByTheChain();
    void commandsChangeTheView();
    void backAndForwardAfterPageJumps();
    void revertAndZoomReachTheEditWindow();

private:
    // Returns null when a step fails, because the QVERIFY macros cannot be used in a function that
    // returns a value. Callers have to check the pointer.
    OGEditWindowController* openArchive(const QByteArray& data);
    // Null if the window holds another kind of editor.
    OGPDFArchiveEditViewController* editor(OGEditWindowController* controller)
    {
        return qobject_cast<OGPDFArchiveEditViewController*>(controller->editViewController());
    }
    // Validates the View menu as it does when it opens.
    QMenu* validatedViewMenu(OGEditWindowController* controller)
    {
        QMenu* menu = viewMenu(controller->window());
        // The tests trigger items without opening the menu, so its state has to be refreshed by
        // hand. A disabled QAction ignores trigger(), and an outdated state could make a command
        // seem to do nothing.
        if (menu)
            ui::ActionRouter::instance()->validateMenu(menu);
        return menu;
    }

    QTemporaryDir m_home;
    QTemporaryDir m_files;
    // The six-page PDF, written once and used for each archive that should be readable.
    QByteArray m_six;
    // The context the archives are inserted into. The edit windows get the same one through the
    // provider set in initTestCase().
    std::unique_ptr<OGManagedObjectContext> m_main;
};

void tst_PDFViewMenuCommands::initTestCase()
{
    // Has to come before the first use of the store manager, so that the library and the defaults
    // are made in the temporary home and not in the user's own.
    QVERIFY(moveToFreshHome(m_home));
    OGRegisterEditorClasses();
    auto& stores = OGPersistentStoreManager::sharedManager();
    QVERIFY(stores.persistentStoreCoordinator());
    // The store and the built-in collections may become ready only in later turns of the event
    // loop. Waiting for both keeps their start-up work from running into the tests.
    QTRY_VERIFY(stores.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    m_main = std::make_unique<OGManagedObjectContext>(stores.persistentStoreCoordinator());
    m_main->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // The provider hands out a borrowed pointer and captures this test object, which still owns
    // the context.
    OGEditWindowController::setMainContextProvider(
        [this]() -> objectstore::ManagedObjectContext* { return m_main.get(); });
    // Each edit window gets a menu bar of its own from this factory; viewMenu() and menuBarItem()
    // search that bar.
    OGEditWindowController::setMenuBarFactory([] { return OGApplicationMenus::createMenuBar(false); });
    m_six = writeTextPDF(m_files.filePath(QStringLiteral("six.pdf")),
                         numberedPages(6, {QStringLiteral("alpha beta gamma")}), QStringLiteral("Six pages"));
    QVERIFY(!m_six.isEmpty());
}

// Runs after each test and each data row. The windows are closed and really deleted first, so no
// view is left when its stored options are removed.
void tst_PDFViewMenuCommands::cleanup()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The viewer's display options are kept in the defaults under these names. Left there, the
    // layout chosen in one test would be the starting layout of the next, and the checks for a new
    // viewer would fail.
    for (const QString& name :
         {OGPDFArchiveEditViewController::WindowAutosaveName, OGPDFArchiveEditViewController::EmbeddedAutosaveName})
        UserDefaults::standardUserDefaults().removeObject(OGPDFView::DisplayOptionsKeyFormat.arg(name));
}

// Makes a new archive named "Manual" with the given bytes and opens it in an edit window that is
// active when this returns. The bytes need not be a valid PDF.
OGEditWindowController* tst_PDFViewMenuCommands::openArchive(const QByteArray& data)
{
    auto archive = std::dynamic_pointer_cast<OGPDFArchive>(m_main->insertNewObject(QStringLiteral("PDFArchive")));
    archive->setName(QStringLiteral("Manual"));
    archive->blob()->setData(data);
    // Saved before the window opens, so the editor starts with nothing to revert;
    // revertAndZoomReachTheEditWindow() counts on that.
    if (!m_main->save())
        return nullptr;
    auto* controller = OGEditWindowController::editWindowControllerWithObject(archive, true);
    if (!controller)
        return nullptr;
    controller->window()->resize(760, 640);
    controller->showWindow();
    controller->window()->activateWindow();
    // The focus set by the tests, and with it the responder chain, takes effect only in an active
    // window.
    if (!QTest::qWaitForWindowActive(controller->window()))
        return nullptr;
    settle();
    return controller;
}

// Where the keyboard is decides: the PDF view itself, another field of its
// window (the editor follows the window's controller in the chain), a
// window without a PDF view, and a PDF editor whose content is no PDF.
void tst_PDFViewMenuCommands::itemsAreValidatedByTheChain_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("the PDF view") << QStringLiteral("view") << true;
    QTest::newRow("the item's name field") << QStringLiteral("name") << true;
    QTest::newRow("another window") << QStringLiteral("other window") << false;
    QTest::newRow("unreadable content") << QStringLiteral("unreadable") << false;
}

void tst_PDFViewMenuCommands::itemsAreValidatedByTheChain()
{
    QFETCH(QString, focus);
    QFETCH(bool, enabled);
    const bool unreadable = focus == QLatin1String("unreadable");
    // Begins like a PDF but has nothing behind the header, so the editor opens without a document
    // it can show.
    OGEditWindowController* controller = openArchive(unreadable ? QByteArray("%PDF-1.4 torn off") : m_six);
    QVERIFY(controller);
    OGPDFView* view = editor(controller)->PDFView();
    // Declared outside the branches so that the second window stays open until the checks are
    // done.
    std::unique_ptr<QMainWindow> other;
    if (focus == QLatin1String("name")) {
        QLineEdit* field = nullptr;
        // Fields inside the PDF view are left out, because focus there would still be in the view
        // and this row is about focus elsewhere in the window.
        for (QLineEdit* candidate : controller->window()->findChildren<QLineEdit*>())
            if (candidate->isVisible() && !view->isAncestorOf(candidate))
                field = candidate;
        QVERIFY(field);
        field->setFocus();
    } else if (focus == QLatin1String("other window")) {
        // The edit window stays open behind this one. Its PDF view must not enable the items while
        // another window is active.
        other = std::make_unique<QMainWindow>();
        other->setMenuBar(OGApplicationMenus::createMenuBar(false));
        other->setCentralWidget(new QLineEdit);
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other.get()));
        other->centralWidget()->setFocus();
    } else {
        view->setFocus();
    }
    settle();
    // Makes sure that the row has the content it is meant to have before the menu is judged by it.
    QVERIFY(editor(controller)->isShowingUnreadablePDF() == unreadable);

    // Takes the menu from the bar of the window that is active, which is the second one if there
    // is one.
    QMenu* menu = viewMenu(other ? other.get() : controller->window());
    QVERIFY(menu);
    ui::ActionRouter::instance()->validateMenu(menu);
    for (const QString& action : PDFViewItems) {
        QAction* entry = item(menu, action);
        QVERIFY2(entry, qPrintable(action));
        // Only the view's own tests hold some of them back (no page before
        // the first, nothing to go back to, already at actual size).
        const bool expected =
            enabled
            && !QStringList{QStringLiteral("goToPreviousPage"), QStringLiteral("goToFirstPage"),
                            QStringLiteral("goBack"), QStringLiteral("goForward"), QStringLiteral("zoomToActualSize")}
                    .contains(action);
        // In the rows that are not enabled the expected value is false for each item, including
        // those the view's own tests would allow.
        QVERIFY2(entry->isEnabled() == expected, qPrintable(action));
    }
    // Check marks are compared only where a PDF view answers for the items.
    if (!enabled)
        return;
    // A new viewer: single page continuous with page breaks, not fitted.
    const QList<QPair<QString, bool>> marks{{QStringLiteral("setSinglePages"), true},
                                            {QStringLiteral("setFacingPages"), false},
                                            {QStringLiteral("toggleContinuousPage"), true},
                                            {QStringLiteral("togglePageBreaks"), true},
                                            {QStringLiteral("toggleAutoscales"), false}};
    for (const auto& [action, checked] : marks)
        QVERIFY2(item(menu, action)->isChecked() == checked, qPrintable(action));
}

// Each item performs on the view; the check marks follow.
void tst_PDFViewMenuCommands::commandsChangeTheView()
{
    OGEditWindowController* controller = openArchive(m_six);
    QVERIFY(controller);
    OGPDFView* view = editor(controller)->PDFView();
    view->setFocus();
    settle();
    QMenu* menu = validatedViewMenu(controller);
    QVERIFY(menu);

    struct Step
    {
        QString action;
        // The display mode as a number, as these steps show it: 0 is single pages, 1 single
        // continuous, 2 facing and 3 facing continuous. Continuous adds 1 and facing adds 2, so
        // choosing facing pages in mode 1 gives 3 and keeps the pages continuous.
        int mode;
        bool breaks;
        // The marked items among the four layout items; those not listed have to be unmarked.
        QStringList checked;
    };
    // The steps build on each other, starting from a new viewer's mode 1 with page breaks, so
    // changing their order changes the expected values.
    const QList<Step> steps{
        {QStringLiteral("setFacingPages"), 3, true, {"setFacingPages", "toggleContinuousPage", "togglePageBreaks"}},
        {QStringLiteral("toggleContinuousPage"), 2, true, {"setFacingPages", "togglePageBreaks"}},
        {QStringLiteral("togglePageBreaks"), 2, false, {"setFacingPages"}},
        {QStringLiteral("setSinglePages"), 0, false, {"setSinglePages"}},
        {QStringLiteral("toggleContinuousPage"), 1, false, {"setSinglePages", "toggleContinuousPage"}},
        {QStringLiteral("togglePageBreaks"), 1, true, {"setSinglePages", "toggleContinuousPage", "togglePageBreaks"}},
    };
    for (const Step& step : steps) {
        item(menu, step.action)->trigger();
        QCOMPARE(view->displayMode(), step.mode);
        QCOMPARE(view->displaysPageBreaks(), step.breaks);
        // Triggering changes the view, but the marks are set by validation, so the menu has to be
        // validated again before they are read.
        validatedViewMenu(controller);
        for (const QString& action : {QStringLiteral("setSinglePages"), QStringLiteral("setFacingPages"),
                                      QStringLiteral("toggleContinuousPage"), QStringLiteral("togglePageBreaks")})
            QVERIFY2(item(menu, action)->isChecked() == step.checked.contains(action),
                     qPrintable(step.action + QLatin1String(" then ") + action));
    }

    // Zoom: in, back to actual size (then disabled), out, fit.
    item(menu, QStringLiteral("zoomIn"))->trigger();
    // A new viewer starts at scale 1.0, so one step in gives the step itself.
    QCOMPARE(view->scaleFactor(), PDFView::ZoomStep);
    validatedViewMenu(controller);
    QVERIFY(item(menu, QStringLiteral("zoomToActualSize"))->isEnabled());
    item(menu, QStringLiteral("zoomToActualSize"))->trigger();
    QCOMPARE(view->scaleFactor(), 1.0);
    validatedViewMenu(controller);
    QVERIFY(!item(menu, QStringLiteral("zoomToActualSize"))->isEnabled());
    item(menu, QStringLiteral("zoomOut"))->trigger();
    // Zooming out divides by the same step, so from 1.0 it gives the reciprocal.
    QCOMPARE(view->scaleFactor(), 1.0 / PDFView::ZoomStep);
    validatedViewMenu(controller);
    QVERIFY(item(menu, QStringLiteral("zoomToFit"))->isEnabled());
    item(menu, QStringLiteral("zoomToFit"))->trigger();
    // The scale is a computed floating-point value, hence the small tolerance.
    QVERIFY(qAbs(view->scaleFactor() - view->sizeToFitScaleFactor()) < 1e-9);
    validatedViewMenu(controller);
    // Once the page fits there is nothing left for this item to do, just as actual size is
    // disabled at 1.0.
    QVERIFY(!item(menu, QStringLiteral("zoomToFit"))->isEnabled());
    item(menu, QStringLiteral("toggleAutoscales"))->trigger();
    QVERIFY(view->autoScales());
    validatedViewMenu(controller);
    QVERIFY(item(menu, QStringLiteral("toggleAutoscales"))->isChecked());

    // The keyboard reaches the same items.
    const double fitted = view->scaleFactor();
    QTest::keySequence(view, QKeySequence::ZoomIn);
    QCOMPARE(view->scaleFactor(), fitted * PDFView::ZoomStep);
    // Zooming by hand ends automatic scaling; otherwise the next resize would undo the chosen
    // scale.
    QVERIFY(!view->autoScales());

    // popup() returns at once, where exec() would wait for a choice, so the open menu can be
    // captured and then hidden.
    menu->popup(controller->window()->geometry().center());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    Screenshot::write(menu, QStringLiteral("pdf-view-menu"));
    menu->hide();
}

// Page jumps from the menu go into the history; the editor's bar and the
// menu's Back and Forward walk it, and their enabling follows.
void tst_PDFViewMenuCommands::backAndForwardAfterPageJumps()
{
    OGEditWindowController* controller = openArchive(m_six);
    QVERIFY(controller);
    OGPDFArchiveEditViewController* pdfEditor = editor(controller);
    OGPDFView* view = pdfEditor->PDFView();
    view->setFocus();
    settle();
    QToolButton* back = pdfEditor->historyBackButton();
    QToolButton* forward = pdfEditor->historyForwardButton();
    QVERIFY(back && forward && back->isVisible());
    QVERIFY(pdfEditor->PDFToolbar()->isAncestorOf(back));
    // A newly opened document has no history in either direction.
    QVERIFY(!back->isEnabled() && !forward->isEnabled());

    QMenu* menu = validatedViewMenu(controller);
    item(menu, QStringLiteral("goToLastPage"))->trigger();
    // Page indexes count from zero, so 5 is the last of the six pages.
    QCOMPARE(view->currentPageIndex(), 5);
    validatedViewMenu(controller);
    item(menu, QStringLiteral("goToPreviousPage"))->trigger();
    // Going back one page is a jump of its own. The pages visited are now 0, 5 and 4, and the
    // steps below walk through that list.
    QCOMPARE(view->currentPageIndex(), 4);
    // The label counts from one, so index 4 reads as page 5.
    QCOMPARE(pdfEditor->pageNumberLabel()->text(), QStringLiteral("Page 5 of 6"));
    QVERIFY(back->isEnabled() && !forward->isEnabled());
    Screenshot::write(controller->window(), QStringLiteral("pdf-edit-window-toolbar"));

    QTest::mouseClick(back, Qt::LeftButton);
    // Back returns to the page visited before, which is index 5, and not to the page before this
    // one in the document.
    QCOMPARE(view->currentPageIndex(), 5);
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(view->currentPageIndex(), 0);
    // At the start of the history only forward is left, and the menu has to agree with the
    // buttons.
    QVERIFY(!back->isEnabled() && forward->isEnabled());
    validatedViewMenu(controller);
    QVERIFY(!item(menu, QStringLiteral("goBack"))->isEnabled());
    QVERIFY(item(menu, QStringLiteral("goForward"))->isEnabled());

    // The menu and the toolbar buttons move through one history: this goes from 0 to 5, and the
    // button's click then goes on to 4.
    item(menu, QStringLiteral("goForward"))->trigger();
    QCOMPARE(view->currentPageIndex(), 5);
    QTest::mouseClick(forward, Qt::LeftButton);
    QCOMPARE(view->currentPageIndex(), 4);
    QVERIFY(!forward->isEnabled());

    // Back and forward from the keyboard.
    QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(view->currentPageIndex(), 5);
    QTest::keyClick(view, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(view->currentPageIndex(), 4);
}

// File > Revert to Saved and Window > Zoom reach the edit window: revert
// gives back what was saved and is offered only while there is something
// to give back; zoom takes the frame the editor asks for. A window that is
// no edit window answers neither.
void tst_PDFViewMenuCommands::revertAndZoomReachTheEditWindow()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    // With autosaving on, the new name below could be saved on its own and leave nothing to
    // revert.
    defaults.setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    // Removes the setting however the test ends, since a failed QVERIFY returns from the middle of
    // the function.
    const auto restore =
        qScopeGuard([&defaults] { defaults.removeObject(OGEditWindowController::AutosaveSeparateEditorsKey); });
    OGEditWindowController* controller = openArchive(m_six);
    QVERIFY(controller);
    QWidget* window = controller->window();
    QAction* revert = menuBarItem(window, QStringLiteral("revertDocumentToSaved"));
    QAction* zoom = menuBarItem(window, QStringLiteral("performZoom"));
    QVERIFY(revert && zoom);
    QCOMPARE(revert->text(), QStringLiteral("Revert to Saved"));
    QCOMPARE(zoom->text(), QStringLiteral("Zoom"));
    // openArchive() has just saved the item, so there is nothing to give back yet.
    QVERIFY(!ui::validateAction(revert));
    QVERIFY(ui::validateAction(zoom));

    const auto item = controller->item();
    // Changes the item directly and not through a field, which is enough to make Revert available.
    item->setValue(u"name", QStringLiteral("Renamed, not saved"));
    QVERIFY(ui::validateAction(revert));
    revert->trigger();
    // The name openArchive() saved.
    QCOMPARE(item->value(u"name").toString(), QStringLiteral("Manual"));
    QVERIFY(!ui::validateAction(revert));

    // Made small first, so that zooming has to change the size visibly.
    window->resize(420, 300);
    settle();
    const QRect available = window->screen()->availableGeometry();
    // A document taller than the screen zooms to the screen's height.
    const QRect zoomed = ui::WindowFrameAutosave::fittedFrame(controller->standardFrame(available), {available},
                                                              ui::WindowFrameAutosave::expectedFrameMargins(window));
    // If the expected size were the present one, the comparison after the zoom would pass without
    // anything happening.
    QVERIFY(zoomed.size() != window->geometry().size());
    QVERIFY(available.contains(zoomed));
    zoom->trigger();
    // The window system may apply the new size later, so the check waits. Only the size is
    // compared, not the position.
    QTRY_COMPARE(window->geometry().size(), zoomed.size());

    QMainWindow other;
    other.setMenuBar(OGApplicationMenus::createMenuBar(false));
    other.setCentralWidget(new QLineEdit);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The edit window is still open, but the active window has no controller to answer, so both
    // items have to be refused.
    QVERIFY(!ui::validateAction(menuBarItem(&other, QStringLiteral("revertDocumentToSaved"))));
    QVERIFY(!ui::validateAction(menuBarItem(&other, QStringLiteral("performZoom"))));
}

VARNOTH_TEST_MAIN(tst_PDFViewMenuCommands)
#include "tst_PDFViewMenuCommands.moc"
