// The Find menu on the running application: the real library window and the
// edit windows of a note, a PDF and a web archive, with the application's
// menu bars and the one find panel, driven by keys. Ctrl+F opens the panel
// where there is text to search under the keyboard and runs Find in Library
// elsewhere; the panel finds forwards and backwards from its field, takes the
// selection, jumps back to it, and replaces in one step that Ctrl+Z takes
// back.
#include "../platform/pdf/PDFTestFiles.h"

#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"
#include "shell/OGApplicationServices.h"

#include "ApplicationRelaunch.h"
#include "appkit/text/OGFindBuffer.h"
#include "appkit/text/OGTextFinder.h"
#include "editors/OGEditWindowController.h"
#include "editors/OGNoteEditViewController.h"
#include "editors/OGNoteTextView.h"
#include "editors/archives/OGPDFArchiveEditViewController.h"
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "editors/webarchive/OGWebView.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGInterchangeServices.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Sound.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"
#include "store/metadata/OGMetadataCoordinator.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineFindTextResult>

using namespace objectstore;

namespace {

OGTextFinder* finder()
{
    return OGTextFinder::sharedTextFinder();
}

QMenuBar* menuBarOf(QWidget* window)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    return main ? main->menuBar() : nullptr;
}

// An item of a window's menu bar by its action (and tag, for the Find menu's
// items, which share one action).
QAction* menuItem(QWidget* window, const QString& action, int tag = -1)
{
    QMenuBar* bar = menuBarOf(window);
    if (!bar)
        return nullptr;
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        for (QAction* item : menu->actions()) {
            if (ui::actionName(item) == action && (tag < 0 || ui::actionTag(item) == tag))
                return item;
        }
    }
    return nullptr;
}

QAction* findItem(QWidget* window, int tag)
{
    return menuItem(window, OGTextFinder::PerformFindPanelAction, tag);
}

bool activate(QWidget* window)
{
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

TextRange selectionOf(const QTextEdit* view)
{
    const QTextCursor cursor = view->textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void select(QTextEdit* view, int location, int length)
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(location);
    cursor.setPosition(location + length, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
}

// Whether the panel has the keyboard, in its find field.
bool panelHasTheKeyboard()
{
    QWidget* panel = finder()->findPanel(false);
    return panel && panel->isVisible() && QApplication::activeWindow() == panel
           && QApplication::focusWidget() == finder()->findStringField();
}

const QString NoteText = QStringLiteral("The cat sat on the cat mat.");

} // namespace

class tst_FindCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void editWindowFindsTheSecondMatch_data();
    void editWindowFindsTheSecondMatch();
    void panelOpensOverTheWindowItSearches();
    void ctrlFFollowsTheKeyboard_data();
    void ctrlFFollowsTheKeyboard();
    void libraryNoteEditorUseSelectionAndJump();
    void replaceAllIsOneUndoableStep();
    void screenshots();

private:
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    std::shared_ptr<OGNote> makeNote(const QString& name, const QString& text);
    // Shows the note in the library window's editor and gives its text the keyboard.
    OGNoteTextView* showInLibraryWindow(const std::shared_ptr<OGNote>& note);
    // Opens the item in its own window, active, the keyboard in its content;
    // web archives are loaded first.
    OGEditWindowController* openWindow(const ObjectRef& item);
    QWidget* contentView(OGEditWindowController* controller) const;
    // Ctrl+F where the keyboard is, "cat" typed into the panel's field.
    bool openPanelAndType(QWidget* focus, const QString& text);
    void resetServices();

    QTemporaryDir m_files;
    std::unique_ptr<OGApplicationController> m_controller;
    QByteArray m_twoPages;

private:
    std::optional<OGApplicationServices> m_services;
    ApplicationRelaunch m_launch;
    std::optional<StartsAfresh<&OGTextFinder::resetSharedTextFinder>> m_textFinder;
};

void tst_FindCommands::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application);
    OGApplicationController::setTerminateHandler([] {});
    OGWebArchiveEditViewController::registerClass();
    m_twoPages = pdffixtures::writeTextPDF(m_files.filePath(QStringLiteral("two.pdf")),
                                           pdffixtures::numberedPages(2, {QStringLiteral("the cat sat")}),
                                           QStringLiteral("Two pages"));
    QVERIFY(!m_twoPages.isEmpty());
}

void tst_FindCommands::cleanupTestCase()
{
    resetServices();
}

void tst_FindCommands::resetServices()
{
    m_launch.relaunch();
}

void tst_FindCommands::init()
{
    resetServices();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    OGFindBuffer::shared().clear();
    m_textFinder.emplace();
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    mainWindow()->window()->resize(1000, 700);
    QVERIFY(activate(mainWindow()->window()));
}

void tst_FindCommands::cleanup()
{
    m_textFinder.reset();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    resetServices();
}

std::shared_ptr<OGNote> tst_FindCommands::makeNote(const QString& name, const QString& text)
{
    auto note = std::dynamic_pointer_cast<OGNote>(context()->insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    [&] { QVERIFY_OK(note->setAttributedStringValue(AttributedString(text))); }();
    [&] { QVERIFY_OK(context()->save()); }();
    return note;
}

OGNoteTextView* tst_FindCommands::showInLibraryWindow(const std::shared_ptr<OGNote>& note)
{
    if (!mainWindow()->revealItemsWithObjectIDs({note->objectID()}))
        return nullptr;
    settle();
    auto* editor = qobject_cast<OGNoteEditViewController*>(mainWindow()->currentEditor());
    if (!editor || !editor->textView() || !activate(mainWindow()->window()))
        return nullptr;
    editor->textView()->setFocus();
    settle();
    return editor->textView()->hasFocus() ? editor->textView() : nullptr;
}

QWidget* tst_FindCommands::contentView(OGEditWindowController* controller) const
{
    OGEditViewController* editor = controller->editViewController();
    if (auto* note = qobject_cast<OGNoteEditViewController*>(editor))
        return note->textView();
    if (auto* pdf = qobject_cast<OGPDFArchiveEditViewController*>(editor))
        return pdf->PDFView();
    if (auto* web = qobject_cast<OGWebArchiveEditViewController*>(editor))
        return web->webView();
    return nullptr;
}

OGEditWindowController* tst_FindCommands::openWindow(const ObjectRef& item)
{
    auto* controller = OGEditWindowController::editWindowControllerWithObject(item, true);
    if (!controller)
        return nullptr;
    std::unique_ptr<QSignalSpy> loaded;
    if (auto* web = qobject_cast<OGWebArchiveEditViewController*>(controller->editViewController()))
        loaded = std::make_unique<QSignalSpy>(web, &OGWebArchiveEditViewController::webViewDidFinishLoading);
    controller->window()->resize(800, 600);
    controller->showWindow();
    if (!activate(controller->window()))
        return nullptr;
    if (loaded && !waitFor([&] { return !loaded->isEmpty(); }, 60000))
        return nullptr;
    QWidget* view = contentView(controller);
    if (!view)
        return nullptr;
    view->setFocus();
    settle();
    return controller;
}

bool tst_FindCommands::openPanelAndType(QWidget* focus, const QString& text)
{
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    if (!waitFor([] { return panelHasTheKeyboard(); }, 5000))
        return false;
    // The panel opens with its last find string selected: typing replaces it.
    QTest::keyClicks(finder()->findStringField(), text);
    return finder()->findStringField()->text() == text;
}

// Each kind of edit window: Ctrl+F in its content opens the panel, Return
// twice selects the second "cat", Shift+Return the first again, and Escape
// hands the keyboard back to the window's content.
void tst_FindCommands::editWindowFindsTheSecondMatch_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("note") << QStringLiteral("note");
    QTest::newRow("PDF") << QStringLiteral("PDF");
    QTest::newRow("web archive") << QStringLiteral("web archive");
}

void tst_FindCommands::editWindowFindsTheSecondMatch()
{
    QFETCH(QString, kind);
    ObjectRef item;
    if (kind == QLatin1String("note")) {
        item = makeNote(QStringLiteral("Cats"), NoteText);
    } else if (kind == QLatin1String("PDF")) {
        auto archive =
            std::dynamic_pointer_cast<OGPDFArchive>(context()->insertNewObject(QStringLiteral("PDFArchive")));
        archive->setName(QStringLiteral("Two pages"));
        archive->blob()->setData(m_twoPages);
        item = archive;
    } else {
        auto archive =
            std::dynamic_pointer_cast<OGWebArchive>(context()->insertNewObject(QStringLiteral("WebArchive")));
        archive->setName(QStringLiteral("Cat page"));
        const WebArchive page(WebResource(
            QByteArrayLiteral("<!doctype html><html><body><p>A cat sat.</p><p>Another cat ran.</p></body></html>"),
            QStringLiteral("https://cats.example/page.html"), QStringLiteral("text/html"), QStringLiteral("utf-8")));
        QVERIFY_OK(archive->webArchiveBlob()->setWebArchive(page));
        item = archive;
    }
    QVERIFY_OK(context()->save());
    OGEditWindowController* controller = openWindow(item);
    QVERIFY(controller);
    QWidget* view = contentView(controller);
    auto* web = qobject_cast<OGWebView*>(view);
    std::unique_ptr<QSignalSpy> webFinds;
    if (web)
        webFinds = std::make_unique<QSignalSpy>(web->page(), &QWebEnginePage::findTextFinished);

    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus && (focus == view || view->isAncestorOf(focus)));
    QVERIFY(openPanelAndType(focus, QStringLiteral("cat")));

    // Where the current match is: the text's selection, the PDF's selected
    // page, the web page's active match (1-based).
    const auto current = [&]() -> int {
        if (auto* text = qobject_cast<QTextEdit*>(view)) {
            const TextRange range = selectionOf(text);
            return range == TextRange{4, 3} ? 1 : range == TextRange{19, 3} ? 2 : -1;
        }
        if (auto* pdf = qobject_cast<OGPDFView*>(view)) {
            const QList<PDFSelection> selection = pdf->selection();
            return selection.size() == 1 && selection.first().string == QLatin1String("cat")
                       ? selection.first().pageIndex + 1
                       : -1;
        }
        if (webFinds->isEmpty())
            return -1;
        return webFinds->last().at(0).value<QWebEngineFindTextResult>().activeMatch();
    };
    const auto press = [&](Qt::KeyboardModifiers modifiers, int expected) {
        const qsizetype before = webFinds ? webFinds->size() : 0;
        QTest::keyClick(finder()->findStringField(), Qt::Key_Return, modifiers);
        if (webFinds)
            QVERIFY(waitFor([&] { return webFinds->size() > before; }, 20000));
        QCOMPARE(current(), expected);
        QVERIFY(finder()->lastFindWasSuccessful());
    };
    press(Qt::NoModifier, 1);
    if (QTest::currentTestFailed())
        return;
    press(Qt::NoModifier, 2);
    if (QTest::currentTestFailed())
        return;
    if (web)
        QCOMPARE(webFinds->last().at(0).value<QWebEngineFindTextResult>().numberOfMatches(), 2);
    // The panel keeps the keyboard for the next find.
    QVERIFY(panelHasTheKeyboard());
    press(Qt::ShiftModifier, 1);
    if (QTest::currentTestFailed())
        return;

    QTest::keyClick(finder()->findStringField(), Qt::Key_Escape);
    QVERIFY(!finder()->findPanel(false)->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(controller->window()));
    focus = QApplication::focusWidget();
    QVERIFY(focus && (focus == view || view->isAncestorOf(focus)));

    // Jump to Selection brings a PDF back to the page of its selection.
    if (auto* pdf = qobject_cast<OGPDFView*>(view)) {
        pdf->goToLastPage();
        QCOMPARE(pdf->currentPageIndex(), 1);
        QTest::keyClick(focus, Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(pdf->currentPageIndex(), 0);
    }
}

// The panel comes up over the window it searches, wherever that window
// stands on the screen (here a small window in the screen's top left
// corner, far from the middle of the screen), and inside the screen.
void tst_FindCommands::panelOpensOverTheWindowItSearches()
{
    OGEditWindowController* controller = openWindow(makeNote(QStringLiteral("Corner"), NoteText));
    QVERIFY(controller);
    QWidget* window = controller->window();
    const QRect available = window->screen()->availableGeometry();
    window->resize(360, 260);
    window->move(available.topLeft());
    QVERIFY(activate(window));
    settle();
    QVERIFY(!window->frameGeometry().contains(available.center()));
    QVERIFY(openPanelAndType(contentView(controller), QStringLiteral("cat")));
    QWidget* panel = finder()->findPanel(false);
    const QRect searched = window->frameGeometry();
    const QRect frame = panel->frameGeometry();
    QVERIFY2(searched.contains(frame.center()), qPrintable(QStringLiteral("panel at (%1, %2), window at (%3, %4) %5x%6")
                                                               .arg(frame.x())
                                                               .arg(frame.y())
                                                               .arg(searched.x())
                                                               .arg(searched.y())
                                                               .arg(searched.width())
                                                               .arg(searched.height())));
    QVERIFY(available.contains(frame.topLeft()));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
}

// Who gets Ctrl+F: the find panel inside a note's text (in the library
// window or an item's window) and anywhere in an item's window; Find in
// Library in the lists of the library window. The menus show the key where
// it goes.
void tst_FindCommands::ctrlFFollowsTheKeyboard_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("opensPanel");
    QTest::newRow("library window, note text") << QStringLiteral("library text") << true;
    QTest::newRow("library window, items list") << QStringLiteral("items") << false;
    QTest::newRow("library window, collections list") << QStringLiteral("collections") << false;
    QTest::newRow("note window, its text") << QStringLiteral("window text") << true;
    QTest::newRow("note window, its name field") << QStringLiteral("window name") << true;
}

void tst_FindCommands::ctrlFFollowsTheKeyboard()
{
    QFETCH(QString, place);
    QFETCH(bool, opensPanel);
    auto note = makeNote(QStringLiteral("Cats"), NoteText);
    OGNoteTextView* text = showInLibraryWindow(note);
    QVERIFY(text);
    QWidget* window = mainWindow()->window();
    QWidget* focus = text;
    if (place == QLatin1String("items")) {
        focus = mainWindow()->itemsTableView();
    } else if (place == QLatin1String("collections")) {
        focus = mainWindow()->collectionsTableView();
    } else if (place.startsWith(QLatin1String("window"))) {
        OGEditWindowController* controller = openWindow(note);
        QVERIFY(controller);
        window = controller->window();
        focus = contentView(controller);
        if (place == QLatin1String("window name")) {
            focus = nullptr;
            for (auto* field : window->findChildren<QLineEdit*>()) {
                if (field->isVisible() && field->isEnabled() && !focus)
                    focus = field;
            }
            QVERIFY(focus);
        }
    }
    focus->setFocus();
    settle();
    QVERIFY(focus->hasFocus());

    // The menus show where the key goes before it is pressed.
    const QKeySequence ctrlF(Qt::CTRL | Qt::Key_F);
    QAction* findPanel = findItem(window, OGTextFinder::ShowFindPanelTag);
    QAction* findInLibrary = menuItem(window, QStringLiteral("findInLibrary"));
    QVERIFY(findPanel && findInLibrary);
    QCOMPARE(findPanel->shortcut() == ctrlF, opensPanel);
    QCOMPARE(findInLibrary->shortcut() == ctrlF, !opensPanel);

    const int beeps = ui::beepCount();
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(ui::beepCount(), beeps);
    const QList<ManagedObjectID> selected = mainWindow()->itemsArrayController()->selectedObjectIDs();
    if (opensPanel) {
        QVERIFY(waitFor([] { return panelHasTheKeyboard(); }, 5000));
        QCOMPARE(selected, QList<ManagedObjectID>{note->objectID()});
    } else {
        // Find in Library: the whole Library, nothing selected, the keyboard
        // in the toolbar's search field.
        QCOMPARE(mainWindow()->collectionsArrayController()->selectedObjectIDs(),
                 QList<ManagedObjectID>{mainWindow()->collectionsArrayController()->library()->objectID()});
        QVERIFY(selected.isEmpty());
        QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        QVERIFY(!finder()->findPanel(false) || !finder()->findPanel(false)->isVisible());
    }
}

// In the library window's note editor: Ctrl+F and Return find, Ctrl+E takes
// the selection as the find string, Ctrl+G finds it, and Ctrl+J brings the
// selection back into view after the text was scrolled away from it.
void tst_FindCommands::libraryNoteEditorUseSelectionAndJump()
{
    QStringList lines{QStringLiteral("a cat here and a dog")};
    for (int line = 0; line < 80; ++line)
        lines << QStringLiteral("line %1 of filler").arg(line);
    lines << QStringLiteral("the last cat and the last dog");
    const QString text = lines.join(QLatin1Char('\n'));
    auto note = makeNote(QStringLiteral("Long"), text);
    OGNoteTextView* view = showInLibraryWindow(note);
    QVERIFY(view);
    QWidget* window = mainWindow()->window();

    QVERIFY(openPanelAndType(view, QStringLiteral("cat")));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Return);
    QCOMPARE(selectionOf(view), (TextRange{2, 3}));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Return);
    QCOMPARE(selectionOf(view), (TextRange{int(text.lastIndexOf(QLatin1String("cat"))), 3}));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(view->hasFocus());

    // Use Selection for Find: the selected word becomes the find string, in
    // the find buffer too, and Find Next goes to its next occurrence.
    const int dog = int(text.indexOf(QLatin1String("dog")));
    select(view, dog, 3);
    QAction* useSelection = findItem(window, OGTextFinder::SetFindStringTag);
    QVERIFY(useSelection && ui::validateAction(useSelection));
    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(finder()->findString(), QStringLiteral("dog"));
    QCOMPARE(OGFindBuffer::shared().string(), QStringLiteral("dog"));
    QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    const int lastDog = int(text.lastIndexOf(QLatin1String("dog")));
    QCOMPARE(selectionOf(view), (TextRange{lastDog, 3}));
    // Nothing selected: nothing to take.
    select(view, 0, 0);
    QVERIFY(!ui::validateAction(useSelection));

    // Jump to Selection, after scrolling the selection out of sight.
    select(view, lastDog, 3);
    view->verticalScrollBar()->setValue(0);
    settle();
    QVERIFY(!view->viewport()->rect().contains(view->cursorRect()));
    QTest::keyClick(view, Qt::Key_J, Qt::ControlModifier);
    settle();
    QVERIFY(view->viewport()->rect().contains(view->cursorRect()));
    QCOMPARE(selectionOf(view), (TextRange{lastDog, 3}));
}

// Find and Replace… from the library window's note: Replace All changes
// every match in the view and the note, and one Ctrl+Z brings all back.
void tst_FindCommands::replaceAllIsOneUndoableStep()
{
    auto note = makeNote(QStringLiteral("Cats"), NoteText);
    OGNoteTextView* view = showInLibraryWindow(note);
    QVERIFY(view);
    auto* editor = qobject_cast<OGNoteEditViewController*>(mainWindow()->currentEditor());
    QVERIFY(editor);

    QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(waitFor([] { return panelHasTheKeyboard(); }, 5000));
    QTest::keyClicks(finder()->findStringField(), QStringLiteral("cat"));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), finder()->replaceStringField());
    QTest::keyClicks(finder()->replaceStringField(), QStringLiteral("dog"));
    QVERIFY(finder()->replaceAllButton()->isEnabled());
    QTest::mouseClick(finder()->replaceAllButton(), Qt::LeftButton);
    const QString replaced = QStringLiteral("The dog sat on the dog mat.");
    QCOMPARE(view->toPlainText(), replaced);
    QVERIFY(editor->commitText());
    QCOMPARE(note->stringValue(), replaced);

    // Escape from wherever the panel's keyboard is (the button just clicked).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()->window()));
    QVERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(view->toPlainText(), NoteText);
    QVERIFY(editor->commitText());
    QCOMPARE(note->stringValue(), NoteText);
}

void tst_FindCommands::screenshots()
{
    auto note = makeNote(QStringLiteral("Cats"), NoteText);
    OGNoteTextView* view = showInLibraryWindow(note);
    QVERIFY(view);
    QWidget* window = mainWindow()->window();

    // Edit ▸ Find open over the library window, the keyboard in the note.
    QMenuBar* bar = menuBarOf(window);
    QVERIFY(bar);
    QAction* edit = nullptr;
    for (QAction* menu : bar->actions()) {
        if (menu->text().remove(QLatin1Char('&')) == QLatin1String("Edit"))
            edit = menu;
    }
    QVERIFY(edit && edit->menu());
    auto* findMenu = bar->findChild<QMenu*>(OGApplicationMenus::FindMenuName);
    QVERIFY(findMenu);
    bar->setActiveAction(edit);
    QVERIFY(QTest::qWaitForWindowExposed(edit->menu()));
    edit->menu()->setActiveAction(findMenu->menuAction());
    QVERIFY(waitFor([&] { return findMenu->isVisible(); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(findMenu));
    Screenshot::writeWindow(window, QStringLiteral("find-menu-over-library"));
    findMenu->hide();
    edit->menu()->hide();
    QVERIFY(activate(window));
    view->setFocus();
    settle();

    // The panel over the note, after a find.
    QVERIFY(openPanelAndType(view, QStringLiteral("cat")));
    QTest::keyClick(finder()->findStringField(), Qt::Key_Return);
    QTest::keyClick(finder()->findStringField(), Qt::Key_Return);
    Screenshot::writeWindow(window, QStringLiteral("find-panel-over-note"));
}

static int tst_FindCommandsMain(int argc, char** argv)
{
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_FindCommands test;
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_FindCommandsMain)

#include "tst_FindCommands.moc"
