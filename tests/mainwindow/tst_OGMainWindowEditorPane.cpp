// The library window's editor pane on a real library: the registered
// editors are made once and marked embedded, the one whose kind fits the
// item selection takes the pane with the selected item as its content, and
// it follows the window controller in the responder chain. A test editor
// stands in for the item editors; the message panes are the program's own.
#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "editors/OGEditViewController.h"
#include "editors/OGSelectionMessageEditViewController.h"
#include "model/OGLibrary.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/ValidatedItem.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

// Goes up by one for each PaneEditor constructed. init() sets it back to 0 before the window is
// made, so a test reads only the editors its own window has asked for.
int madeEditors = 0;

class PaneEditor : public OGEditViewController
{
    Q_OBJECT

public:
    explicit PaneEditor(const QVariantMap& configuration) : OGEditViewController(configuration) { ++madeEditors; }

    // One entry per highlightSearchTerms() call, so the size gives the number of calls and the
    // last entry the latest terms.
    QList<QStringList> highlighted;
    int clears = 0;
    // Null until loadView() has run, and null again once the view that owns the widgets is
    // deleted.
    QPointer<QLineEdit> nameField;
    QPointer<QLineEdit> commentsField;

    // The base class flag is set here and cleared in clearHighlightedSearchTerms(), so an override
    // that left it out would break hasHighlightedSearchTerms() for its callers.
    void highlightSearchTerms(const QStringList& terms) override
    {
        highlighted << terms;
        setHasHighlightedSearchTerms(true);
    }
    void clearHighlightedSearchTerms() override
    {
        ++clears;
        setHasHighlightedSearchTerms(false);
    }

protected:
    // The fields get their parent when the layout, already installed on the view, takes them in.
    // Their order and object names matter: the Tab test expects nameField before commentsField and
    // compares widgets by name.
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        nameField = new QLineEdit;
        nameField->setObjectName(QStringLiteral("nameField"));
        layout->addWidget(nameField);
        commentsField = new QLineEdit;
        commentsField->setObjectName(QStringLiteral("commentsField"));
        layout->addWidget(commentsField);
        layout->addStretch(1);
        // The binding goes through the editor's object controller and not to one note, so the same
        // field shows the next note's name when the content is replaced.
        ui::bind(nameField, QStringLiteral("value"), objectController(), QStringLiteral("selection.name"));
        return view;
    }
};

} // namespace

class tst_OGMainWindowEditorPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void paneFollowsTheSelection();
    void editorFollowsTheWindowControllerInTheChain();
    void contentSearchReachesTheEditor();
    void collapsedPaneShowsTheEditorForNothing();
    void tabGoesRoundTheWindowsParts();

private:
    // Selects the items and waits for the one swap the change brings.
    void selectItems(const QList<ManagedObjectID>& ids);
    // Gives "none" when no editor holds the pane, so that a failed comparison prints a readable
    // word and no null pointer is followed.
    QString currentKind() const;

    // Made anew for each test. The window controller is given a bare pointer to it, so it has to
    // outlive the controller.
    std::unique_ptr<OGManagedObjectContext> m_context;
    OGMainWindowController* m_controller = nullptr;
    // IDs and not objects, because the objects belong to the context that made them and each test
    // opens another. Index 0 is "Cone 6 glazes", 1 is "Kiln log" and 2 is "Wedging".
    QList<ManagedObjectID> m_notes;
    ManagedObjectID m_bookmark;
    // Optional so that the library starts in initTestCase() and ends in cleanupTestCase(), not
    // with the test object's own lifetime.
    std::optional<LibraryServices> m_library;
    TestServices m_services;
};

// Fills the library once for all tests with three notes and one bookmark, then swaps the editor
// registry for a small one. Both have to be in place before init() makes the first window.
void tst_OGMainWindowEditorPane::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A failed check inside a helper returns from that helper alone, so the failure has to be
    // asked for here before going on.
    if (QTest::currentTestFailed())
        return;
    QList<ObjectRef> notes;
    for (const QString& name :
         {QStringLiteral("Cone 6 glazes"), QStringLiteral("Kiln log"), QStringLiteral("Wedging")}) {
        notes << maker.insertNewObject(QStringLiteral("Note"));
        notes.last()->setValue(u"name", name);
    }
    auto bookmark = maker.insertNewObject(QStringLiteral("WebBookmark"));
    bookmark->setValue(u"name", QStringLiteral("Clay suppliers"));
    QVERIFY_OK(maker.save());
    // The IDs are read only after the save has succeeded, since the tests look these items up from
    // other contexts on the same store.
    for (const ObjectRef& note : std::as_const(notes))
        m_notes << note->objectID();
    m_bookmark = bookmark->objectID();

    // The program's message panes, and the test editor for notes.
    QVariantList registry;
    for (const QVariant& entry : OGEditViewController::registry()) {
        const QString kind = entry.toMap().value(QStringLiteral("ControllerKind")).toString();
        if (kind == u"NoSelection" || kind == u"MultipleSelection")
            registry << entry;
    }
    // Both message kinds must have been found, once each. With the test editor added the registry
    // has three entries, the number paneFollowsTheSelection() counts at its end.
    QCOMPARE(registry.size(), 2);
    // Only the note class is listed as editable, which leaves the bookmark as an item that no
    // editor fits.
    registry.prepend(QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("PaneNotes")},
                                 {QStringLiteral("ControllerClassname"), QStringLiteral("PaneEditor")},
                                 {QStringLiteral("EditableClasses"), QStringList{QStringLiteral("OGNote")}}});
    m_services.install(&OGEditViewController::setRegistryForTesting, registry);
    // The registry names its class as text. The name registered here must equal the entry's
    // ControllerClassname for the entry to lead to this factory.
    OGEditViewController::registerControllerClass(
        QStringLiteral("PaneEditor"), [](const QVariantMap& configuration) { return new PaneEditor(configuration); });
}

// Gives each test a fresh context and a shown window with the library collection selected and its
// items listed.
void tst_OGMainWindowEditorPane::init()
{
    madeEditors = 0;
    m_context = MainWindowTestLibrary::makeMainContext();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    // The tests check visibility, sizes and focus, which mean little until the window is on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
    auto library = MainWindowTestLibrary::collectionWithUUID(*m_context, OGLibraryUUID);
    QVERIFY(library);
    m_controller->collectionsArrayController()->setSelectedObjectIDs({library->objectID()});
    // Three notes and one bookmark make four rows. The check is retried until the list has filled,
    // because the tests select items from it straight away.
    QTRY_COMPARE(m_controller->itemsArrayController()->arrangedCount(), 4);
}

// The controller goes first, as it still works on the context that is reset after it.
void tst_OGMainWindowEditorPane::cleanup()
{
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGMainWindowEditorPane::cleanupTestCase()
{
    m_services.end();
    m_library.reset();
}

void tst_OGMainWindowEditorPane::selectItems(const QList<ManagedObjectID>& ids)
{
    // The list may have brought back the selection of an earlier test.
    if (m_controller->itemsArrayController()->selectedObjectIDs() == ids) {
        // Setting an equal selection might bring no change and so no swap to wait for. The swap is
        // asked for directly instead, which also brings the pane up to date.
        m_controller->swapEditorView();
        return;
    }
    // The count is read before the selection changes, so a swap that happens at once is not
    // missed. If it stood at 4, the wait ends when it reads 5.
    const quint64 before = m_controller->editorSwapCount();
    m_controller->itemsArrayController()->setSelectedObjectIDs(ids);
    QTRY_COMPARE(m_controller->editorSwapCount(), before + 1);
}

QString tst_OGMainWindowEditorPane::currentKind() const
{
    return m_controller->currentEditor() ? m_controller->currentEditor()->kind() : QStringLiteral("none");
}

void tst_OGMainWindowEditorPane::paneFollowsTheSelection()
{
    QWidget* pane = m_controller->editViewSplitViewContainer();
    // An editor is made when the pane first shows its kind: the note editor
    // waits for a note.
    QCOMPARE(madeEditors, 0);

    // Going through a note first makes the empty selection that follows a real change, whatever
    // was selected when the window opened.
    selectItems({m_notes.at(1)});
    selectItems({});
    QCOMPARE(currentKind(), QStringLiteral("NoSelection"));
    auto* nothing = qobject_cast<OGSelectionMessageEditViewController*>(m_controller->currentEditor());
    QVERIFY(nothing);
    QCOMPARE(nothing->view()->parentWidget(), pane);
    QVERIFY(nothing->view()->isVisible());
    QCOMPARE(nothing->messageLabel()->text(), QStringLiteral("No Selection"));
    // Sizes are retried because layouts settle only once events have been handled.
    QTRY_COMPARE(nothing->view()->size(), pane->size());
    // The message must sit clear of the top of the pane: in a pane 600 high, the label's centre
    // has to lie below 200.
    QTRY_VERIFY(nothing->messageLabel()->geometry().center().y() > pane->height() / 3);
    Screenshot::writeWindow(m_controller->window(), QStringLiteral("editor-pane-no-selection"));
    // What follows the window controller before any item editor came.
    ui::Responder* after = nothing->nextResponder();
    // The current editor is linked in directly behind the window controller, and what followed
    // before moves behind the editor. The later checks hold on to this responder as the fixed end
    // of that link.
    QCOMPARE(m_controller->nextResponder(), nothing);

    selectItems({m_notes.at(0), m_notes.at(2)});
    QCOMPARE(currentKind(), QStringLiteral("MultipleSelection"));
    // The editor that gave way still exists, but its view has left the pane and it has no next
    // responder, so it no longer takes part in the chain.
    QVERIFY(!nothing->view()->parentWidget());
    QVERIFY(!nothing->view()->isVisible());
    QVERIFY(!nothing->nextResponder());
    QCOMPARE(m_controller->currentEditor()->view()->parentWidget(), pane);
    Screenshot::writeWindow(m_controller->window(), QStringLiteral("editor-pane-multiple-selection"));

    selectItems({m_notes.at(1)});
    auto* editor = qobject_cast<PaneEditor*>(m_controller->currentEditor());
    QVERIFY(editor);
    QCOMPARE(editor->controllerContent()->objectID(), m_notes.at(1));
    // The content must be the object in the window's own context, not a copy of the note from
    // another one.
    QCOMPARE(editor->controllerContent()->context(), m_context.get());
    QCOMPARE(editor->nameField->text(), QStringLiteral("Kiln log"));
    QVERIFY(editor->nameField->isVisible());
    QCOMPARE(m_controller->nextResponder(), editor);
    QCOMPARE(editor->nextResponder(), after);

    // Another note: the same editor, its content replaced.
    selectItems({m_notes.at(2)});
    // Same pointer as before, so the new name in the field came through the binding and not from a
    // newly built view.
    QCOMPARE(m_controller->currentEditor(), editor);
    QCOMPARE(editor->nameField->text(), QStringLiteral("Wedging"));

    // A kind without an editor: the pane is empty and the chain as before.
    selectItems({m_bookmark});
    QVERIFY(!m_controller->currentEditor());
    // With no successor to take the pane, the old editor must still be let go in full: content
    // dropped, view taken out, and the window controller linked to the earlier responder again.
    QVERIFY(!editor->controllerContent());
    QVERIFY(!editor->view()->parentWidget());
    QCOMPARE(m_controller->nextResponder(), after);
    // One editor of each kind shown, made once, each the window's own.
    QCOMPARE(madeEditors, 1);
    const QList<OGEditViewController*> editors = m_controller->editorControllers();
    // The three are the two message editors and the note editor. madeEditors reads 1 beside them
    // because it counts only PaneEditor.
    QCOMPARE(editors.size(), 3);
    for (OGEditViewController* made : editors) {
        QVERIFY(made->isEmbeddedEditor());
        QCOMPARE(made->objectController()->managedObjectContext(), m_context.get());
    }
}

void tst_OGMainWindowEditorPane::editorFollowsTheWindowControllerInTheChain()
{
    selectItems({m_notes.at(0)});
    auto* editor = qobject_cast<PaneEditor*>(m_controller->currentEditor());
    QVERIFY(editor);
    // Focus is put in the items list, outside the editor, so the command can reach the editor only
    // by way of the chain.
    m_controller->itemsTableView()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), m_controller->itemsTableView());

    // An editor command the window does not answer reaches the editor from the list.
    ui::ResponderChain chain(m_controller->window());
    ui::ValidatedItem item;
    item.action = QStringLiteral("clearHighlightedSearchTerms");
    // validate() returns the responder that answers the action, here the editor, as PaneEditor has
    // a method of that name.
    QCOMPARE(chain.validate(item), editor);
    const auto& links = chain.responders();
    const auto window = std::find(links.cbegin(), links.cend(), static_cast<ui::Responder*>(m_controller));
    QVERIFY(window != links.cend());
    // Checked before the next link is read, since the window controller could be the last one.
    QVERIFY(std::next(window) != links.cend());
    QCOMPARE(*std::next(window), editor);
}

void tst_OGMainWindowEditorPane::contentSearchReachesTheEditor()
{
    selectItems({m_notes.at(0)});
    auto* editor = qobject_cast<PaneEditor*>(m_controller->currentEditor());
    QVERIFY(editor);
    QCOMPARE(editor->clears, 0);

    OGItemSearchFieldController* search = m_controller->searchFieldController();
    search->setSearchFilterIdentifier(OGItemSearchFieldController::ContentsIdentifier);
    m_controller->toolbarSearchField()->setText(QStringLiteral("café  glaze"));
    // Changing the search does not change the selection, so the swap is called for directly to
    // hand the terms to the editor already in the pane.
    m_controller->swapEditorView();
    QCOMPARE(editor->highlighted.size(), 1);
    // The terms are the whole phrase with its two spaces made one, then the single words, then
    // "cafe" without its accent. "glaze" has no accent and so appears once.
    QCOMPARE(editor->highlighted.last(), (QStringList{"café glaze", "glaze", "café", "cafe"}));

    // A search over names only: the marks go.
    search->setSearchFilterIdentifier(OGItemSearchFieldController::NameIdentifier);
    m_controller->swapEditorView();
    // The text is still in the search field; the change of filter alone brought the single clear
    // call.
    QCOMPARE(editor->clears, 1);
    QVERIFY(!editor->hasHighlightedSearchTerms());
    m_controller->toolbarSearchField()->clear();
}

void tst_OGMainWindowEditorPane::collapsedPaneShowsTheEditorForNothing()
{
    selectItems({m_notes.at(1)});
    QCOMPARE(currentKind(), QStringLiteral("PaneNotes"));
    m_controller->setEditViewCollapsed(true);
    QVERIFY(m_controller->isEditViewHidden());
    // The note is still selected, yet a hidden pane is treated as if nothing were. The kind is
    // compared without waiting, so the swap has to happen inside setEditViewCollapsed().
    QCOMPARE(currentKind(), QStringLiteral("NoSelection"));

    m_controller->setEditViewCollapsed(false);
    QVERIFY(!m_controller->isEditViewHidden());
    QCOMPARE(currentKind(), QStringLiteral("PaneNotes"));
    // The selection outlived the collapse, so opening the pane brings back both the editor and the
    // same note.
    QCOMPARE(m_controller->currentEditor()->controllerContent()->objectID(), m_notes.at(1));
}

// Tab and Shift+Tab go from the collections list to the items list, the
// search field and the editor's controls, and round again; in a list they
// neither change its selection nor walk its cells. Ctrl+End selects the last item.
void tst_OGMainWindowEditorPane::tabGoesRoundTheWindowsParts()
{
    selectItems({m_notes.at(0)});
    auto* editor = qobject_cast<PaneEditor*>(m_controller->currentEditor());
    QVERIFY(editor);
    QWidget* window = m_controller->window();
    // Key presses go to the focus widget, and there is one only while the window is active.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget* collections = m_controller->collectionsTableView();
    QWidget* items = m_controller->itemsTableView();
    QLineEdit* search = m_controller->toolbarSearchField();
    QVERIFY(search);
    QTRY_VERIFY(search->isVisible());
    const QList<ManagedObjectID> selectedCollections = m_controller->collectionsArrayController()->selectedObjectIDs();

    collections->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), collections);
    // The expected order of stops. Both loops below start with the focus on the first entry and
    // must end there.
    const QList<QWidget*> ring{collections, items, search, editor->nameField, editor->commentsField};
    // Names are compared and not pointers, so a failure says which widget had the focus; no focus
    // at all reads "nothing".
    const auto name = [](const QWidget* widget) { return widget ? widget->objectName() : QStringLiteral("nothing"); };
    for (qsizetype i = 1; i <= ring.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The remainder closes the ring: with five stops, the fifth Tab gives 5 % 5 = 0 and must
        // land on the collections list again.
        QCOMPARE(name(QApplication::focusWidget()), name(ring.at(i % ring.size())));
    }
    Screenshot::writeWindow(window, QStringLiteral("library-window-tab-order"));
    // Starts at the last index because the first step back from the collections list goes to
    // commentsField; the fifth returns to the collections list.
    for (qsizetype i = ring.size() - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(QApplication::focusWidget()), name(ring.at(i)));
    }
    // Tab passed through both lists in each direction, and neither selection may have moved.
    QCOMPARE(m_controller->collectionsArrayController()->selectedObjectIDs(), selectedCollections);
    QCOMPARE(m_controller->itemsArrayController()->selectedObjectIDs(), QList<ManagedObjectID>{m_notes.at(0)});

    items->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), items);
    QTest::keyClick(items, Qt::Key_End, Qt::ControlModifier);
    // Rows count from 0, so with the four items of the library the last one is row 3.
    const qsizetype last = m_controller->itemsArrayController()->arrangedCount() - 1;
    QCOMPARE(m_controller->itemsArrayController()->selectedObjectIDs(),
             QList<ManagedObjectID>{m_controller->itemsArrayController()->arrangedObjectIDAt(last)});
}

// The .moc include after this is needed because the Q_OBJECT classes are declared in this source
// file and not in a header.
VARNOTH_TEST_MAIN(tst_OGMainWindowEditorPane)
#include "tst_OGMainWindowEditorPane.moc"
