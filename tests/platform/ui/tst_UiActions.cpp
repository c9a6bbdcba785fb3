// Named actions travel down the responder chain of real offscreen windows: a
// main window with a focused text field, a window controller whose embedded
// editor is its next responder, and a panel that takes the keyboard.

#include "platform/core/OGException.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/ModifierFlags.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// A responder that writes "<who>:<action>" into a shared log for each action
// it performs.
class RecordingResponder : public ui::Responder
{
public:
    // Keeps the log as a bare pointer, so the list must outlive the responder. The fixture passes
    // its own m_log, and a test that makes a local responder declares the list first.
    RecordingResponder(QString who, QStringList* log) : m_who(std::move(who)), m_log(log) {}

    // Without a `validate` the action is answered and its item stays enabled, as for the editor's
    // printDocument. With one, the validator decides title, state and enabling, and the handler
    // still just logs.
    void answer(const QString& action, Validate validate = {})
    {
        // The entry carries the name of the responder that ran, so two responders answering the
        // same action can be told apart: "windowController:markAsFlagged" against
        // "editor:markAsFlagged".
        handleAction(
            action, [this, action](QObject*) { m_log->append(m_who + QLatin1Char(':') + action); },
            std::move(validate));
    }
    // Answers `action`, then raises what `raise` throws when asked to perform.
    void answerRaising(const QString& action, std::function<void()> raise)
    {
        // `raise` is moved into the handler because the handler stays with the responder after
        // this call has returned. Nothing is logged for such an action.
        handleAction(action, [raise = std::move(raise)](QObject*) { raise(); });
    }
    // Answers `action` as enabled, then refuses it when asked to perform.
    void refuse(const QString& action) { m_refused.insert(action); }
    using Responder::declareActions;

    // Says yes to a refused action without touching the item, so the item stays enabled. Together
    // with performAction() below this makes an action that passes validation and still fails when
    // it is run.
    bool validateItem(ui::ValidatedItem& item) override
    {
        return m_refused.contains(item.action) || Responder::validateItem(item);
    }
    // A refused action returns false before the base class sees it, so no handler runs and nothing
    // reaches the log. Other names go the normal way through handleAction()'s handlers.
    bool performAction(const QString& action, QObject* sender) override
    {
        return !m_refused.contains(action) && Responder::performAction(action, sender);
    }

    // This is how "undo" and "redo" find a manager: the tests register no handler for these two
    // names, yet expect them to be answered through the window controller's manager.
    objectstore::UndoManager* undoManager() const override { return m_undoManager; }
    void setUndoManager(objectstore::UndoManager* undoManager) { m_undoManager = undoManager; }

private:
    QString m_who;
    // Borrowed, not owned: the responders of the fixture write into one list, so its order is the
    // order of performing.
    QStringList* m_log;
    // Filled by refuse(), and asked first by both overrides above. The two must agree, or a
    // refused action would be shown as disabled instead of failing late.
    QSet<QString> m_refused;
    // Borrowed. It stays null unless setUndoManager() is called, which init() does for the window
    // controller alone.
    objectstore::UndoManager* m_undoManager = nullptr;
};

// What the editing actions could have changed in a text field.
struct FieldState
{
    QString text;
    QString selected;
    // Text and selection both count. Cutting "field" out of "main field text" changes the text,
    // while selectAll leaves the text and changes just the selection. A copy changes neither,
    // which is why whoPerformed() looks at the clipboard too.
    bool operator==(const FieldState&) const = default;
};

FieldState stateOf(const QLineEdit* field)
{
    return {field->text(), field->selectedText()};
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows, so a
// test may leave windows, flags and responder links changed. The chain from the main field is
// window controller, editor, application. With the panel active, the panel's controller comes
// before these.
class tst_UiActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void actionsGoToTheirResponders_data();
    void actionsGoToTheirResponders();
    void validationSetsTitlesAndStates_data();
    void validationSetsTitlesAndStates();
    void textWidgetsEnableWhatTheyCanDo_data();
    void textWidgetsEnableWhatTheyCanDo();
    void itemsKnowWhereTheyAreShown();
    void shownActionsFollowFocusAndActivationOnTheNextTurn();
    void shortcutsFireOnlyForAnsweredActions();
    void refusalsBeep_data();
    void refusalsBeep();
    void commandsThatRaiseArePresentedAndSurvived_data();
    void commandsThatRaiseArePresentedAndSurvived();
    void mainWindowIsTheLastActiveWindowThatIsNoPanel();
    void chainSkipsDestroyedAndRepeatedResponders();
    void knownActionsOutliveTheirResponders();
    void modifierFlagsUseTheMasksOfTheCode_data();
    void modifierFlagsUseTheMasksOfTheCode();
    void mnemonicsAreUniqueWithinAMenu_data();
    void mnemonicsAreUniqueWithinAMenu();
    void menusKeepMnemonicsAsTheyChange();

private:
    // Shows the window and waits until it is active. A failed wait marks the test as failed but
    // returns from this helper alone, so the calling test goes on.
    void activate(QWidget* window);
    // Takes one of "field", "editorField", "panelField" and "list". Another name would find no
    // widget to focus.
    void focus(const QString& name);
    // "panel" gives the panel, and any other name the main window.
    QWidget* window(const QString& name) const;
    // Who performed the last action, read from the log and from what changed
    // in the text fields, the list and the clipboard.
    QString whoPerformed() const;
    // Takes the snapshot whoPerformed() compares with. Call it after the selections are set and
    // right before the action, or the set-up itself would count as a change.
    void noteFieldStates();
    // Brings the fixture into the named state before validation. A name it does not know, such as
    // the empty one, changes nothing.
    void arrange(const QString& setup);

    // Declared before the responders that point to it, so it is destroyed after them.
    QStringList m_log;
    std::unique_ptr<QMainWindow> m_main;
    std::unique_ptr<QWidget> m_panel;
    // This pointer and the next five are borrowed: the widgets belong to m_main or m_panel, and
    // the pointers are good from init() until cleanup() deletes those windows.
    QLineEdit* m_field = nullptr;
    QLineEdit* m_editorField = nullptr;
    QLineEdit* m_panelField = nullptr;
    QListWidget* m_list = nullptr;
    QMenu* m_menu = nullptr;
    QToolBar* m_toolBar = nullptr;
    // Lent to the window controller as a bare pointer, so cleanup() releases it last.
    std::unique_ptr<objectstore::UndoManager> m_undoManager;
    // A member and not a local, because the function registers itself again by this name whenever
    // it runs.
    std::function<void()> m_reversible;
    std::unique_ptr<RecordingResponder> m_windowController;
    std::unique_ptr<RecordingResponder> m_editor;
    std::unique_ptr<RecordingResponder> m_panelController;
    std::unique_ptr<RecordingResponder> m_application;

    // What the window and editor controllers show.
    bool m_hasContent = true;
    // Read by the validator of markAsFlagged, which turns the title into "Mark as Unflagged".
    // Performing the action does not change it.
    bool m_flagged = false;
    // Read by the validator of saveDocument at the moment of validation. No signal tells of a
    // change.
    bool m_dirty = false;
    // Compared with the item's represented object by the validator of changeLabel. The string
    // "several" is special: it makes the state partial whatever the item represents.
    QVariant m_label;

    // Keyed by the same names as focus() uses, which are also the performer names in the data
    // rows.
    QHash<QString, FieldState> m_fieldsBefore;
    // The list writes no log, so its part in selectAll is seen from the number of selected rows: 0
    // before, 3 after.
    int m_listSelectionBefore = 0;
};

// Builds widgets first, then the responders, then the links between them, and activates and
// focuses last, so that the focus meets a finished chain.
void tst_UiActions::init()
{
    m_log.clear();
    m_hasContent = true;
    m_flagged = false;
    m_dirty = false;
    m_label = QVariant();
    m_undoManager = std::make_unique<objectstore::UndoManager>();
    // A change that undoing and redoing register again, as stored changes do.
    m_reversible = [this] { m_undoManager->registerUndo(m_reversible); };

    m_main = std::make_unique<QMainWindow>();
    m_main->setWindowTitle(QStringLiteral("Library"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    m_field = new QLineEdit(QStringLiteral("main field text"));
    m_list = new QListWidget;
    m_list->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // Selecting all rows needs a mode that allows more than one. The rows of "a list selects all"
    // rest on this.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A plain widget inside the main window that gets its own responder below. Focus in its field
    // therefore starts the chain at the editor, and focus in m_field at the window controller.
    auto* editorView = new QWidget;
    auto* editorLayout = new QVBoxLayout(editorView);
    m_editorField = new QLineEdit(QStringLiteral("editor text"));
    editorLayout->addWidget(m_editorField);
    layout->addWidget(m_field);
    layout->addWidget(m_list);
    layout->addWidget(editorView);
    m_main->setCentralWidget(central);
    m_menu = m_main->menuBar()->addMenu(QStringLiteral("Edit"));
    m_toolBar = m_main->addToolBar(QStringLiteral("Tools"));

    // The Tool flag is what sets this window apart from a main window: the tests expect isPanel()
    // to be true for it, and mainWindow() to stay m_main while it is active.
    m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool);
    m_panel->setWindowTitle(QStringLiteral("Inspector"));
    auto* panelLayout = new QVBoxLayout(m_panel.get());
    m_panelField = new QLineEdit(QStringLiteral("panel text"));
    panelLayout->addWidget(m_panelField);

    m_windowController = std::make_unique<RecordingResponder>(QStringLiteral("windowController"), &m_log);
    m_windowController->setUndoManager(m_undoManager.get());
    // With content but no row selected, the menu item is enabled and the toolbar button is not. An
    // item in neither place, such as a bare shortcut action, goes by the content like the menu
    // item.
    m_windowController->answer(QStringLiteral("markAsFlagged"), [this](ui::ValidatedItem& item) {
        // The toolbar's flag button needs a selection; the menu item content.
        item.enabled =
            item.kind == ui::ValidatedItem::Kind::ToolbarItem ? m_list->selectionModel()->hasSelection() : m_hasContent;
        // Set whether or not the item is enabled, so a disabled item still gets its title, as the
        // "no content" row expects.
        item.text = m_flagged ? QStringLiteral("Mark as Unflagged") : QStringLiteral("Mark as Flagged");
    });
    m_windowController->answer(QStringLiteral("saveDocument"),
                               [this](ui::ValidatedItem& item) { item.enabled = m_dirty; });
    // Answered when validated, refused when performed: the one case where an enabled item ends in
    // a beep without its state having changed in between.
    m_windowController->refuse(QStringLiteral("emptyTrash"));
    ui::setResponder(m_main.get(), m_windowController.get());

    // The editor answers markAsFlagged as the window controller does. The shared name shows which
    // of the two is asked first, while printDocument is the editor's alone and shows that the
    // chain goes on past the controller.
    m_editor = std::make_unique<RecordingResponder>(QStringLiteral("editor"), &m_log);
    m_editor->answer(QStringLiteral("markAsFlagged"));
    m_editor->answer(QStringLiteral("printDocument"));
    // With the label "red", the item representing "red" is checked and the one representing "blue"
    // is not. With "several", both become partially checked. The title is not set, so the item
    // keeps its own.
    m_editor->answer(QStringLiteral("changeLabel"), [this](ui::ValidatedItem& item) {
        if (m_label == QStringLiteral("several"))
            item.state = Qt::PartiallyChecked;
        else
            item.state = item.representedObject == m_label ? Qt::Checked : Qt::Unchecked;
    });
    ui::setResponder(editorView, m_editor.get());
    // Embedded: the editor's actions come right after its window controller's.
    m_editor->setNextResponder(m_windowController->nextResponder());
    // Must come after the editor has taken over the controller's old next responder. In the other
    // order the editor would be given itself as the next one, and the rest of the chain would be
    // lost.
    m_windowController->setNextResponder(m_editor.get());

    // Attached to the panel alone, so panelCommand has nobody to answer it while the main window
    // is active.
    m_panelController = std::make_unique<RecordingResponder>(QStringLiteral("panelController"), &m_log);
    m_panelController->answer(QStringLiteral("panelCommand"));
    ui::setResponder(m_panel.get(), m_panelController.get());

    m_application = std::make_unique<RecordingResponder>(QStringLiteral("application"), &m_log);
    m_application->answer(QStringLiteral("orderFrontPreferencesPanel"));
    // Gives a title and refuses in one go, to check that a disabled item takes its title too.
    m_application->answer(QStringLiteral("copyURIRepresentation"), [](ui::ValidatedItem& item) {
        item.text = QStringLiteral("Copy Item Link");
        item.enabled = false;
    });
    // A program-wide setting that outlives the fixture unless it is taken back, which cleanup()
    // does first.
    ui::setApplicationResponder(m_application.get());

    m_main->show();
    // Activation comes before the focus and the selection, so that the field really has the
    // keyboard when the first action is sent.
    activate(m_main.get());
    m_field->setFocus();
    // A known text that is no field's selection. whoPerformed() takes any other clipboard text as
    // the sign of a copy or cut, and "paste" inserts this one.
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    // Selects the word "field" of "main field text": five characters from position 5. Cut, copy
    // and delete have something to act on from the start.
    m_field->setSelection(5, 5);
    // Lets validations that were put off to the next turn run now, so they do not mix with what
    // the test does.
    QCoreApplication::processEvents();
    ui::resetBeepCount();
}

void tst_UiActions::cleanup()
{
    // Cleared before m_application is destroyed, so that the program-wide setting does not keep
    // pointing at it.
    ui::setApplicationResponder(nullptr);
    // The windows go before the responders attached to them, and those before the undo manager the
    // window controller points to. Anything a closing window still sends finds its responder
    // alive.
    m_panel.reset();
    m_main.reset();
    m_application.reset();
    m_panelController.reset();
    m_editor.reset();
    m_windowController.reset();
    m_undoManager.reset();
}

void tst_UiActions::activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    // Activation arrives as an event some time after the request, so tests that send keys or
    // actions must wait for it.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

QWidget* tst_UiActions::window(const QString& name) const
{
    return name == QStringLiteral("panel") ? m_panel.get() : static_cast<QWidget*>(m_main.get());
}

void tst_UiActions::focus(const QString& name)
{
    const QHash<QString, QWidget*> widgets{{QStringLiteral("field"), m_field},
                                           {QStringLiteral("editorField"), m_editorField},
                                           {QStringLiteral("panelField"), m_panelField},
                                           {QStringLiteral("list"), m_list}};
    widgets.value(name)->setFocus();
}

void tst_UiActions::noteFieldStates()
{
    m_fieldsBefore = {{QStringLiteral("field"), stateOf(m_field)},
                      {QStringLiteral("editorField"), stateOf(m_editorField)},
                      {QStringLiteral("panelField"), stateOf(m_panelField)}};
    m_listSelectionBefore = int(m_list->selectionModel()->selectedIndexes().size());
}

QString tst_UiActions::whoPerformed() const
{
    // Begins with what the responders logged. The text fields and the list log nothing, so their
    // part is worked out from the snapshot of noteFieldStates() and added below.
    QStringList who = m_log;
    const QHash<QString, const QLineEdit*> fields{{QStringLiteral("field"), m_field},
                                                  {QStringLiteral("editorField"), m_editorField},
                                                  {QStringLiteral("panelField"), m_panelField}};
    const QString clipboard = QGuiApplication::clipboard()->text();
    // For "cut" in the main field the state differs, so "field" is added. For "copy" the state is
    // the same, but the clipboard now holds "field", the word selected before. Both signs can be
    // true at once, and the name is still added a single time.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The selection from before the action is needed: after a cut the field no longer has it.
        const FieldState before = m_fieldsBefore.value(it.key());
        // A copy changes no field, only the clipboard: its text tells whose.
        if (stateOf(it.value()) != before
            || (clipboard != QStringLiteral("from the clipboard") && clipboard == before.selected))
            who.append(it.key());
    }
    if (int(m_list->selectionModel()->selectedIndexes().size()) != m_listSelectionBefore)
        who.append(QStringLiteral("list"));
    // QHash gives its entries in no fixed order. Sorting keeps the result stable if more than one
    // widget changed, which would show as "editorField,field" and fail the comparison.
    who.sort();
    // An empty result means that nobody performed the action.
    return who.join(QLatin1Char(','));
}

void tst_UiActions::actionsGoToTheirResponders_data()
{
    QTest::addColumn<QString>("keyWindow");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("performer");

    const QString main = QStringLiteral("main");
    const QString panel = QStringLiteral("panel");
    const QString field = QStringLiteral("field");
    // The empty name: whoPerformed() gives the same when neither the log nor a widget shows a
    // change.
    const QString nobody;
    // The focused text field takes the editing actions itself.
    for (const char* edit : {"cut", "copy", "paste", "selectAll", "delete"})
        QTest::addRow("main, field: %s", edit) << main << field << QString::fromLatin1(edit) << field;
    // Both the window controller and the editor answer this name. From the main field the
    // controller comes first, and in the row on the editor's field the order turns round.
    QTest::newRow("window controller before its embedded editor") << main << field << "markAsFlagged"
                                                                  << "windowController:markAsFlagged";
    QTest::newRow("embedded editor after its window controller") << main << field << "printDocument"
                                                                 << "editor:printDocument";
    QTest::newRow("focus in the editor's view reaches the editor first") << main << "editorField"
                                                                         << "markAsFlagged"
                                                                         << "editor:markAsFlagged";
    QTest::newRow("the editor's field copies") << main << "editorField"
                                               << "copy"
                                               << "editorField";
    QTest::newRow("a list selects all") << main << "list"
                                        << "selectAll"
                                        << "list";
    // The list can select all but has no answer to "copy", and no responder behind it has one
    // either, so the action ends in a beep.
    QTest::newRow("a list does not copy") << main << "list"
                                          << "copy" << nobody;
    // "undone" is not a responder's entry: it is written by the change the test registers with the
    // window's undo manager.
    QTest::newRow("undo of the window's undo manager") << main << field << "undo"
                                                       << "undone";
    QTest::newRow("application after the windows") << main << field << "orderFrontPreferencesPanel"
                                                   << "application:orderFrontPreferencesPanel";
    QTest::newRow("a panel's actions need the panel") << main << field << "panelCommand" << nobody;
    QTest::newRow("nobody answers") << main << field << "unheardOf" << nobody;

    QTest::newRow("panel: its field copies") << panel << "panelField"
                                             << "copy"
                                             << "panelField";
    // The main window's field could answer selectAll as well. The row shows that the focused
    // widget of the active window is asked, and that the action stops there.
    QTest::newRow("panel: its field selects all, not the main window's") << panel << "panelField"
                                                                         << "selectAll"
                                                                         << "panelField";
    QTest::newRow("panel: its controller") << panel << "panelField"
                                           << "panelCommand"
                                           << "panelController:panelCommand";
    // The panel's controller does not answer markAsFlagged, so the chain goes on with the main
    // window although that is not active.
    QTest::newRow("panel: then the main window's controller") << panel << "panelField"
                                                              << "markAsFlagged"
                                                              << "windowController:markAsFlagged";
    QTest::newRow("panel: then the main window's embedded editor") << panel << "panelField"
                                                                   << "printDocument"
                                                                   << "editor:printDocument";
    QTest::newRow("panel: undo of the main window") << panel << "panelField"
                                                    << "undo"
                                                    << "undone";
    QTest::newRow("panel: then the application") << panel << "panelField"
                                                 << "orderFrontPreferencesPanel"
                                                 << "application:orderFrontPreferencesPanel";
}

void tst_UiActions::actionsGoToTheirResponders()
{
    QFETCH(QString, keyWindow);
    QFETCH(QString, focus);
    QFETCH(QString, action);
    QFETCH(QString, performer);

    // A change that logs when it is undone and, unlike m_reversible, registers nothing again. It
    // is there for all rows, so rows with other actions also show that these do not undo.
    m_undoManager->registerUndo([this] { m_log.append(QStringLiteral("undone")); });
    m_undoManager->setActionName(QStringLiteral("Typing"));
    m_undoManager->endGroup();
    activate(window(keyWindow));
    // The fetched column `focus` hides the method of that name, hence `this->`.
    this->focus(focus);
    QCoreApplication::processEvents();
    // Each field selects one word of its own, so the clipboard tells who
    // copied. No event may pass from here on: a line edit gives up its
    // selection when another one takes the primary selection.
    m_field->setSelection(5, 5);
    // "editor" of "editor text", and "panel" on the next line, against "field" in the main field.
    // Three different words let one clipboard text point to one field.
    m_editorField->setSelection(0, 6);
    m_panelField->setSelection(0, 5);
    // From here until whoPerformed() the action must be the only change.
    noteFieldStates();
    ui::resetBeepCount();

    // A new QAction is enabled, and naming it does not validate it at once. It can therefore be
    // triggered even where nobody answers, which is the case that has to beep.
    QAction item;
    ui::setActionName(&item, action);
    item.trigger();

    QCOMPARE(whoPerformed(), performer);
    QCOMPARE(ui::beepCount(), performer.isEmpty() ? 1 : 0);
    // Triggering also brings the item up to date: it went in enabled and comes out disabled if
    // nobody answered.
    QCOMPARE(item.isEnabled(), !performer.isEmpty());
}

void tst_UiActions::arrange(const QString& setup)
{
    // Registers one change and closes its group, so that it stands as a whole step under its own
    // name. An empty name gives the plain title "Undo".
    const auto change = [this](const QString& name) {
        m_undoManager->registerUndo(m_reversible);
        m_undoManager->setActionName(name);
        m_undoManager->endGroup();
    };
    if (setup == QStringLiteral("flagged"))
        m_flagged = true;
    else if (setup == QStringLiteral("no content"))
        m_hasContent = false;
    else if (setup == QStringLiteral("a named change"))
        change(QStringLiteral("Typing"));
    else if (setup == QStringLiteral("an unnamed change"))
        change(QString());
    else if (setup == QStringLiteral("an undone change")) {
        change(QStringLiteral("Typing"));
        // Undoing runs m_reversible, which registers itself again. That makes the step available
        // to redo and leaves nothing to undo, so the title becomes "Redo Typing".
        m_undoManager->undo();
    } else if (setup == QStringLiteral("label red"))
        m_label = QStringLiteral("red");
    else if (setup == QStringLiteral("several labels"))
        m_label = QStringLiteral("several");
    else if (setup == QStringLiteral("no selection"))
        m_field->deselect();
    else if (setup == QStringLiteral("panel key"))
        activate(m_panel.get());
}

void tst_UiActions::validationSetsTitlesAndStates_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariant>("representedObject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<Qt::CheckState>("state");

    const QVariant none;
    // The title the item is made with. Rows expecting it check that validation left the title
    // alone.
    const QString keep = QStringLiteral("Original");
    QTest::newRow("unflagged") << ""
                               << "markAsFlagged" << none << "Mark as Flagged" << true << Qt::Unchecked;
    QTest::newRow("flagged") << "flagged"
                             << "markAsFlagged" << none << "Mark as Unflagged" << true << Qt::Unchecked;
    QTest::newRow("no content") << "no content"
                                << "markAsFlagged" << none << "Mark as Flagged" << false << Qt::Unchecked;
    // The title becomes "Undo" although there is nothing to undo. An action that nobody answers
    // would have kept "Original".
    QTest::newRow("nothing to undo") << ""
                                     << "undo" << none << "Undo" << false << Qt::Unchecked;
    QTest::newRow("undo names the change") << "a named change"
                                           << "undo" << none << "Undo Typing" << true << Qt::Unchecked;
    QTest::newRow("undo of an unnamed change") << "an unnamed change"
                                               << "undo" << none << "Undo" << true << Qt::Unchecked;
    QTest::newRow("redo names the change") << "an undone change"
                                           << "redo" << none << "Redo Typing" << true << Qt::Unchecked;
    QTest::newRow("nothing to redo") << "a named change"
                                     << "redo" << none << "Redo" << false << Qt::Unchecked;
    // The panel has no undo manager of its own. That the title turns into "Undo" shows the main
    // window's manager was found, even though it has nothing to undo.
    QTest::newRow("panel key: undo of the main window") << "panel key"
                                                        << "undo" << none << "Undo" << false << Qt::Unchecked;
    QTest::newRow("label of the item checked")
        << "label red"
        << "changeLabel" << QVariant(QStringLiteral("red")) << keep << true << Qt::Checked;
    QTest::newRow("other label unchecked")
        << "label red"
        << "changeLabel" << QVariant(QStringLiteral("blue")) << keep << true << Qt::Unchecked;
    // The item represents "red", but "several" wins before the represented object is compared.
    QTest::newRow("several labels mixed")
        << "several labels"
        << "changeLabel" << QVariant(QStringLiteral("red")) << keep << true << Qt::PartiallyChecked;
    QTest::newRow("disabled with its title")
        << ""
        << "copyURIRepresentation" << none << "Copy Item Link" << false << Qt::Unchecked;
    QTest::newRow("copy with a selection") << ""
                                           << "copy" << none << keep << true << Qt::Unchecked;
    QTest::newRow("copy without a selection") << "no selection"
                                              << "copy" << none << keep << false << Qt::Unchecked;
    QTest::newRow("nobody answers: disabled, title kept") << ""
                                                          << "unheardOf" << none << keep << false << Qt::Unchecked;
}

void tst_UiActions::validationSetsTitlesAndStates()
{
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(QVariant, representedObject);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(Qt::CheckState, state);

    // The state has to be in place before the menu opens, because opening is what validates the
    // item in this test.
    arrange(setup);
    // Start from the opposite of what validation should give, in a menu of
    // the menu bar that opens for real.
    QAction* item = m_menu->addAction(QStringLiteral("Original"));
    // This value reaches the validator as `representedObject`.
    item->setData(representedObject);
    item->setEnabled(!enabled);
    // Only the row of the other label comes here. It starts checked, so that the expected
    // unchecked state must come from validation and not from the item's default.
    if (action == QStringLiteral("changeLabel") && state == Qt::Unchecked) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    ui::setActionName(item, action);
    m_menu->popup(m_main->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(m_menu));

    QCOMPARE(item->text(), text);
    QCOMPARE(item->isEnabled(), enabled);
    QCOMPARE(ui::actionState(item), state);
    // QAction knows checked and unchecked, while actionState() has the partial state as well. A
    // partially checked item therefore has to report false here.
    QCOMPARE(item->isChecked(), state == Qt::Checked);
    Screenshot::write(m_main.get(), QStringLiteral("ui-actions-menu"));
    m_menu->close();
}

void tst_UiActions::textWidgetsEnableWhatTheyCanDo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("selection");
    // Enabled, in order: cut, copy, paste, selectAll, delete.
    QTest::addColumn<QList<bool>>("enabled");

    for (const char* kind : {"QLineEdit", "QTextEdit", "QPlainTextEdit"}) {
        // The five flags stand for cut, copy, paste, selectAll and delete. Without a selection
        // paste and selectAll remain, and a read-only widget keeps copy and selectAll, which do
        // not change its text.
        QTest::addRow("%s, selection", kind) << kind << false << true << QList<bool>{true, true, true, true, true};
        QTest::addRow("%s, no selection", kind)
            << kind << false << false << QList<bool>{false, false, true, true, false};
        QTest::addRow("%s, read-only", kind) << kind << true << true << QList<bool>{false, true, false, true, false};
    }
}

void tst_UiActions::textWidgetsEnableWhatTheyCanDo()
{
    QFETCH(QString, kind);
    QFETCH(bool, readOnly);
    QFETCH(bool, selection);
    QFETCH(QList<bool>, enabled);

    QWidget* text = nullptr;
    if (kind == QStringLiteral("QLineEdit")) {
        auto* line = new QLineEdit(QStringLiteral("some text"));
        line->setReadOnly(readOnly);
        text = line;
    } else if (kind == QStringLiteral("QTextEdit")) {
        auto* rich = new QTextEdit(QStringLiteral("some text"));
        rich->setReadOnly(readOnly);
        text = rich;
    } else {
        auto* plain = new QPlainTextEdit(QStringLiteral("some text"));
        plain->setReadOnly(readOnly);
        text = plain;
    }
    // The layout gives the widget to the central widget, so it is deleted with m_main.
    m_main->centralWidget()->layout()->addWidget(text);
    text->show();
    text->setFocus();
    // Checks the start of the chain first: if another widget had the focus, the results below
    // would describe that one.
    QCOMPARE(m_main->focusWidget(), text);
    // The three classes share no base class with a selectAll() method, so it is called by name
    // through the meta-object system. Without a selection wanted, just the line edit is cleared,
    // as the others start with a bare cursor.
    if (selection)
        QMetaObject::invokeMethod(text, "selectAll");
    else if (auto* line = qobject_cast<QLineEdit*>(text))
        line->deselect();

    // The order must match the flags in the data rows, which are looked up by index.
    const QStringList actions{QStringLiteral("cut"), QStringLiteral("copy"), QStringLiteral("paste"),
                              QStringLiteral("selectAll"), QStringLiteral("delete")};
    for (int index = 0; index < actions.size(); ++index) {
        QAction item;
        ui::setActionName(&item, actions[index]);
        QVERIFY2(ui::validateAction(&item) == enabled[index], qPrintable(actions[index]));
    }
    // Deleting takes the selection away, from every kind alike.
    if (selection && !readOnly) {
        // Sent by name to the focused widget. That copy is then refused shows that the selection
        // is really gone.
        QVERIFY(ui::sendAction(QStringLiteral("delete")));
        QVERIFY(!ui::sendAction(QStringLiteral("copy")));
    }
}

void tst_UiActions::itemsKnowWhereTheyAreShown()
{
    // One command in four places; the validation hears where each item is.
    QHash<QAction*, QPair<ui::ValidatedItem::Kind, bool>> seen;
    // The application is last in the chain, so items from every place end up here. The validator
    // notes what it is told and leaves the item enabled.
    m_application->answer(QStringLiteral("openInExternalViewer"), [&](ui::ValidatedItem& item) {
        seen.insert(item.item, {item.kind, item.inMainMenu});
    });
    // A menu inside a menu of the menu bar: its items must still count as being in the main menu.
    QMenu* submenu = m_menu->addMenu(QStringLiteral("More"));
    // Belongs to no menu bar, so its item is a menu item outside the main menu.
    QMenu context;
    const QList<QAction*> items{
        m_menu->addAction(QStringLiteral("Edit menu")), submenu->addAction(QStringLiteral("Submenu")),
        context.addAction(QStringLiteral("Context menu")), m_toolBar->addAction(QStringLiteral("Toolbar"))};
    // None of the menus is opened, so the place has to be worked out from where the action was
    // added.
    for (QAction* item : items) {
        ui::setActionName(item, QStringLiteral("openInExternalViewer"));
        QVERIFY(ui::validateAction(item));
    }
    using Kind = ui::ValidatedItem::Kind;
    QCOMPARE(seen.value(items[0]), qMakePair(Kind::MenuItem, true));
    QCOMPARE(seen.value(items[1]), qMakePair(Kind::MenuItem, true));
    QCOMPARE(seen.value(items[2]), qMakePair(Kind::MenuItem, false));
    QCOMPARE(seen.value(items[3]), qMakePair(Kind::ToolbarItem, false));
}

void tst_UiActions::shownActionsFollowFocusAndActivationOnTheNextTurn()
{
    QAction* copy = m_toolBar->addAction(QStringLiteral("Copy"));
    ui::setActionName(copy, QStringLiteral("copy"));
    QAction* panelCommand = m_toolBar->addAction(QStringLiteral("Panel"));
    ui::setActionName(panelCommand, QStringLiteral("panelCommand"));
    QAction* flag = m_toolBar->addAction(QStringLiteral("Flag"));
    ui::setActionName(flag, QStringLiteral("markAsFlagged"));
    // An action that no toolbar shows and no key fires waits for its menu.
    QAction* hidden = new QAction(QStringLiteral("Hidden"), m_main.get());
    ui::setActionName(hidden, QStringLiteral("unheardOf"));

    // The named actions are validated in the event loop and not at once, so one turn has to pass
    // before their state is looked at.
    QCoreApplication::processEvents();
    // The main field still has "field" selected from init().
    QVERIFY(copy->isEnabled());
    QVERIFY(!panelCommand->isEnabled());
    QVERIFY(!flag->isEnabled()); // a toolbar item: no list selection yet
    // Nobody answers its name, so validation would have disabled it. That it is still enabled
    // shows it has not been validated.
    QVERIFY(hidden->isEnabled());

    // A real click on the row "two" moves the focus to the list and selects the row. The first
    // takes "copy" away, the second enables the flag button.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->visualItemRect(m_list->item(1)).center());
    QVERIFY(m_list->hasFocus());
    QCoreApplication::processEvents();
    QVERIFY(!copy->isEnabled()); // the list does not copy
    QVERIFY(flag->isEnabled());

    // Activating the panel changes the start of the chain, so the buttons in the main window's
    // toolbar now follow the panel's field and controller.
    activate(m_panel.get());
    m_panelField->setFocus();
    m_panelField->selectAll();
    QCoreApplication::processEvents();
    QVERIFY(panelCommand->isEnabled());
    QVERIFY(copy->isEnabled()); // the panel's field has a selection

    // Without the panel active its controller leaves the chain, and the button must go back to
    // disabled.
    activate(m_main.get());
    QCoreApplication::processEvents();
    QVERIFY(!panelCommand->isEnabled());
}

void tst_UiActions::shortcutsFireOnlyForAnsweredActions()
{
    int nobodyTriggered = 0;
    // The application-wide context lets the keys work while the panel is active too, and a
    // shortcut is live only once its action has been added to a widget.
    const auto addShortcut = [this](const QString& name, const QKeySequence& keys) {
        auto* action = new QAction(name, m_main.get());
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        ui::setActionName(action, name);
        m_main->addAction(action);
        return action;
    };
    QAction* nobody = addShortcut(QStringLiteral("unheardOf"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    // Counts the signal itself. The log could not tell a shortcut that did not fire from one that
    // fired and found nobody.
    connect(nobody, &QAction::triggered, this, [&] { ++nobodyTriggered; });
    addShortcut(QStringLiteral("markAsFlagged"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    addShortcut(QStringLiteral("saveDocument"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // Freshly made actions are enabled: only the validation at the key press
    // can keep the unanswered one from firing.
    QVERIFY(nobody->isEnabled());

    QTest::keyClick(m_field, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(nobodyTriggered, 0);
    // The key press validated the action and left it disabled, so it was never triggered and there
    // was no refusal to beep about.
    QVERIFY(!nobody->isEnabled());
    QCOMPARE(ui::beepCount(), 0);

    // No row of the list is selected, yet the action is performed: a shortcut is not a toolbar
    // item, so the validator asks for content instead.
    QTest::keyClick(m_field, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_log, QStringList{QStringLiteral("windowController:markAsFlagged")});

    // The state changes without any event in between; the key still sees it.
    m_log.clear();
    // m_dirty is still false, so the validator turns the key down and nothing is logged.
    QTest::keyClick(m_field, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_log.isEmpty());
    m_dirty = true;
    QTest::keyClick(m_field, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_log, QStringList{QStringLiteral("windowController:saveDocument")});

    // From a panel the main window's controller still takes its keys.
    m_log.clear();
    activate(m_panel.get());
    m_panelField->setFocus();
    QTest::keyClick(m_panelField, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_log, QStringList{QStringLiteral("windowController:markAsFlagged")});
    QCOMPARE(nobodyTriggered, 0);
    QCOMPARE(ui::beepCount(), 0);
}

void tst_UiActions::refusalsBeep_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("performed");

    QTest::newRow("performed") << "markAsFlagged"
                               << "" << true;
    QTest::newRow("nobody answers") << "unheardOf"
                                    << "" << false;
    // Enabled when shown and disabled by the time it is triggered: the item's own state is out of
    // date, and the refusal has to come from the new validation.
    QTest::newRow("disabled since the last validation") << "markAsFlagged"
                                                        << "no content" << false;
    // Validation lets emptyTrash through both times, and performing returns false.
    QTest::newRow("refused while performing") << "emptyTrash"
                                              << "" << false;
    QTest::newRow("a text action with nothing to act on") << "cut"
                                                          << "no selection" << false;
}

void tst_UiActions::refusalsBeep()
{
    QFETCH(QString, action);
    QFETCH(QString, setup);
    QFETCH(bool, performed);

    QAction* item = m_menu->addAction(action);
    ui::setActionName(item, action);
    // True for the rows other than "unheardOf", which validation disables here. That decides below
    // whether the trigger can do anything.
    const bool shownEnabled = ui::validateAction(item);
    // The item still shows what the last validation said when it is
    // triggered; a disabled one cannot be triggered at all.
    arrange(setup);
    ui::resetBeepCount();

    item->trigger();
    // Cut without a selection was shown enabled and failed, which gives 1 beep. "unheardOf" was
    // disabled, so its trigger does nothing and gives 0.
    QCOMPARE(ui::beepCount(), shownEnabled && !performed ? 1 : 0);
    // A refused item is disabled by the trigger, except emptyTrash, whose validation still says
    // yes.
    QCOMPARE(item->isEnabled(), performed || action == QStringLiteral("emptyTrash"));

    // Sent by name, without an item.
    ui::resetBeepCount();
    // No item stands in the way here, so "unheardOf" beeps as well: each action that is not
    // performed gives exactly one beep.
    QCOMPARE(ui::sendAction(action, this), performed);
    QCOMPARE(ui::beepCount(), performed ? 0 : 1);
}

void tst_UiActions::commandsThatRaiseArePresentedAndSurvived_data()
{
    QTest::addColumn<QString>("raises");
    QTest::addColumn<QString>("sentBy");
    QTest::addColumn<QString>("reason");

    const QString inconsistency = QStringLiteral("the item has no store");
    const QString range = QStringLiteral("index 7 beyond 3");
    QTest::newRow("OGException, chosen in the menu") << "OGException"
                                                     << "menu" << inconsistency;
    QTest::newRow("OGException, sent by name") << "OGException"
                                               << "name" << inconsistency;
    QTest::newRow("std::exception, chosen in the menu") << "std::out_of_range"
                                                        << "menu" << range;
    QTest::newRow("std::exception, sent by name") << "std::out_of_range"
                                                  << "name" << range;
}

void tst_UiActions::commandsThatRaiseArePresentedAndSurvived()
{
    QFETCH(QString, raises);
    QFETCH(QString, sentBy);
    QFETCH(QString, reason);

    const QString command = QStringLiteral("moveToCollection");
    // The strings are captured by value because the handler stays in the window controller until
    // cleanup(), after this function's locals are gone.
    m_windowController->answerRaising(command, [raises, reason] {
        if (raises == QStringLiteral("OGException"))
            throw OGException(OGException::InternalInconsistencyException, reason);
        // The text passed here is what the alert has to show as its informative text, just like
        // the reason of an OGException.
        throw std::out_of_range(reason.toStdString());
    });
    QAction* item = m_menu->addAction(QStringLiteral("Move to Collection"));
    ui::setActionName(item, command);
    DialogScript dialogs;
    // The answer must be ready before the command runs, since the alert comes up as a result of
    // it.
    dialogs.answer(QStringLiteral("OK"));
    ui::resetBeepCount();

    if (sentBy == QStringLiteral("menu")) {
        m_menu->popup(m_main->mapToGlobal(QPoint(0, 0)));
        // Opening validates the item. The raising command has no validator of its own, so it is
        // shown enabled.
        QTRY_VERIFY(m_menu->isVisible());
        QVERIFY(item->isEnabled());
        // Return chooses the active entry of the open menu, the way a person does with the
        // keyboard.
        m_menu->setActiveAction(item);
        QTest::keyClick(m_menu, Qt::Key_Return);
    } else {
        // A command that raised counts as not performed, so false comes back to the sender and the
        // exception does not.
        QVERIFY(!ui::sendAction(command, this));
    }

    // Told on the window it was sent to, logged, and not beeped as well.
    QVERIFY(dialogs.waitForDialogs(1));
    const DialogScript::Record& told = dialogs.records().constFirst();
    QCOMPARE(told.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(told.window.data(), m_main.get());
    QCOMPARE(told.message, QStringLiteral("The command could not be completed."));
    QCOMPARE(told.informativeText, reason);
    QCOMPARE(ui::beepCount(), 0);
    // The sheet goes away some time after it was answered. It must be gone before the next
    // commands are sent to the window.
    QTRY_VERIFY(!ui::Sheet::attachedSheet(m_main.get()));

    // The program goes on: the same command can be chosen again, and the
    // others still reach their responders.
    QVERIFY(ui::validateAction(item));
    m_log.clear();
    QVERIFY(ui::sendAction(QStringLiteral("markAsFlagged"), this));
    QCOMPARE(m_log, QStringList{QStringLiteral("windowController:markAsFlagged")});
    // The script met no dialog it could not answer.
    QCOMPARE(dialogs.failures(), QStringList());
}

void tst_UiActions::knownActionsOutliveTheirResponders()
{
    const QString handled = QStringLiteral("walkedByHandleAction");
    const QString declared = QStringLiteral("walkedByItsOwnPerformAction");
    // The register lasts as long as the program, so the two names must not be used by another test
    // here or these checks would fail.
    QVERIFY(!ui::Responder::knownActions().contains(handled));
    QVERIFY(!ui::Responder::knownActions().contains(declared));
    {
        // Declared before the responder, which points to it, and so destroyed after it at the end
        // of the block.
        QStringList log;
        RecordingResponder responder(QStringLiteral("gone"), &log);
        responder.answer(handled);
        // For responders that override performAction() and register no handler. `handled` is named
        // a second time on purpose: it must still be listed once.
        RecordingResponder::declareActions({declared, handled});
    }
    // What a responder took on stays known after it is gone, once, sorted.
    const QStringList known = ui::Responder::knownActions();
    QCOMPARE(known.count(handled), 1);
    QCOMPARE(known.count(declared), 1);
    QVERIFY(std::is_sorted(known.cbegin(), known.cend()));
}

void tst_UiActions::mainWindowIsTheLastActiveWindowThatIsNoPanel()
{
    QCOMPARE(ui::mainWindow(), m_main.get());
    activate(m_panel.get());
    QCOMPARE(ui::mainWindow(), m_main.get());
    QVERIFY(ui::isPanel(m_panel.get()));
    QVERIFY(!ui::isPanel(m_main.get()));

    // A sheet takes the keyboard; the library's actions stay reachable.
    QDialog sheet(m_main.get());
    sheet.setWindowModality(Qt::WindowModal);
    activate(&sheet);
    QCOMPARE(ui::mainWindow(), m_main.get());
    QVERIFY(ui::sendAction(QStringLiteral("markAsFlagged")));
    QCOMPARE(m_log, QStringList{QStringLiteral("windowController:markAsFlagged")});
    sheet.hide();

    // A window without a parent or the Tool flag takes over as main window as soon as it is
    // active.
    QWidget other;
    activate(&other);
    QCOMPARE(ui::mainWindow(), &other);
    other.hide();
    // Once the last main window is hidden there is none. It does not fall back to m_main, although
    // that is still shown.
    QCOMPARE(ui::mainWindow(), nullptr);
}

void tst_UiActions::chainSkipsDestroyedAndRepeatedResponders()
{
    // An editor destroyed while its window controller still names it, and a
    // loop of next responders: the chain ends at the application instead of
    // crashing or walking forever.
    auto gone = std::make_unique<RecordingResponder>(QStringLiteral("gone"), &m_log);
    gone->answer(QStringLiteral("markAsFlagged"));
    // Takes the place of the link to the editor, so the chain now runs from the controller
    // straight to the responder about to be destroyed.
    m_windowController->setNextResponder(gone.get());
    gone.reset();
    // The application is still reached after the destroyed responder.
    QVERIFY(ui::sendAction(QStringLiteral("orderFrontPreferencesPanel")));

    // The controller leads to the editor and the editor back to the controller.
    m_windowController->setNextResponder(m_editor.get());
    m_editor->setNextResponder(m_windowController.get());
    QVERIFY(ui::sendAction(QStringLiteral("orderFrontPreferencesPanel")));
    // The hardest case for the loop: nobody answers, so the walk has to notice a responder it has
    // met before and end with false.
    QVERIFY(!ui::sendAction(QStringLiteral("unheardOf")));
    QCOMPARE(m_log, QStringList(2, QStringLiteral("application:orderFrontPreferencesPanel")));
    // Opens the loop again before cleanup() destroys the two responders.
    m_editor->setNextResponder(nullptr);

    // A view destroyed before its controller takes the attachment with it.
    auto view = std::make_unique<QWidget>();
    auto controller = std::make_unique<RecordingResponder>(QStringLiteral("view"), &m_log);
    ui::setResponder(view.get(), controller.get());
    QCOMPARE(ui::responder(view.get()), controller.get());
    // The controller goes while the view is still there. The view must then give null and not a
    // pointer to the destroyed controller.
    controller.reset();
    QCOMPARE(ui::responder(view.get()), nullptr);
}

void tst_UiActions::modifierFlagsUseTheMasksOfTheCode_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<unsigned>("flags");

    QTest::newRow("none") << Qt::KeyboardModifiers() << 0u;
    QTest::newRow("Option is Alt") << Qt::KeyboardModifiers(Qt::AltModifier) << 0x80000u;
    QTest::newRow("Command is Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << 0x100000u;
    QTest::newRow("Control is Meta") << Qt::KeyboardModifiers(Qt::MetaModifier) << 0x40000u;
    QTest::newRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0x20000u;
    // Keypad and group switch have no bit in the result, so Shift's 0x20000 is all that remains.
    QTest::newRow("keypad and group switch drop out")
        << (Qt::KeypadModifier | Qt::GroupSwitchModifier | Qt::ShiftModifier) << 0x20000u;
    // The four masks together: 0x80000 + 0x100000 + 0x40000 + 0x20000 = 0x1e0000.
    QTest::newRow("all four") << (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier)
                              << 0x1e0000u;
}

void tst_UiActions::modifierFlagsUseTheMasksOfTheCode()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(unsigned, flags);
    QCOMPARE(ui::modifierFlags(modifiers), flags);

    // Held while a shortcut runs its action.
    if (modifiers == Qt::KeyboardModifiers() || (modifiers & (Qt::KeypadModifier | Qt::GroupSwitchModifier)))
        return;
    // Starts at 0, which the expected flags of the rows that get this far are not. A shortcut that
    // did not fire therefore fails the comparison. The "none" row would pass without firing, so it
    // has returned by now.
    unsigned held = 0;
    struct Probe : ui::Responder
    {
        unsigned* held;
        explicit Probe(unsigned* held) : held(held)
        {
            // The parameter `held` hides the member inside the constructor, so the handler names
            // the member through `this`.
            handleAction(QStringLiteral("probe"), [this](QObject*) { *this->held = ui::currentModifierFlags(); });
        }
    } probe(&held);
    // Takes the place of m_application for the rest of the test. cleanup() sets the responder back
    // to null.
    ui::setApplicationResponder(&probe);
    auto* action = new QAction(QStringLiteral("Probe"), m_main.get());
    action->setShortcut(QKeySequence(modifiers | Qt::Key_F5));
    ui::setActionName(action, QStringLiteral("probe"));
    m_main->addAction(action);
    // The modifiers count as held while the key press is handled, which is when the handler reads
    // them.
    QTest::keyClick(m_field, Qt::Key_F5, modifiers);
    QCOMPARE(held, flags);
}

void tst_UiActions::mnemonicsAreUniqueWithinAMenu_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("expected");
    // "New Note" takes N, so "New Bookmark" goes on to the start of its second word, B, and "New
    // Password" to P.
    QTest::newRow("starts of words first")
        << QStringList{"New Note", "New Bookmark", "New Password", "Open", "Import…", "Export…"}
        << QStringList{"&New Note", "New &Bookmark", "New &Password", "&Open", "&Import…", "&Export…"};
    // The C of "&Copy" is set aside before the others choose, even for an entry further up: "Cut"
    // has to take U, and "Close" takes L.
    QTest::newRow("own ones kept and avoided")
        << QStringList{"Cut", "&Copy", "Close"} << QStringList{"C&ut", "&Copy", "C&lose"};
    // "zoom out" finds Z taken by "Zoom In" whatever the case, and takes O. "Page 2" finds P taken
    // and takes the digit. The doubled ampersand and the keys after the tab are left alone, and
    // titles without a letter or digit stay as they are.
    QTest::newRow("letter case, digits, ampersands, keys, separators")
        << QStringList{"Zoom In", "zoom out", "Tom && Jerry", "", "Print", "Page 2\tCtrl+2", "…"}
        << QStringList{"&Zoom In", "zoom &out", "&Tom && Jerry", "", "&Print", "Page &2\tCtrl+2", "…"};
    // The one letter is taken already, so the second entry goes without a mnemonic instead of
    // sharing it.
    QTest::newRow("nothing left") << QStringList{"A", "a"} << QStringList{"&A", "a"};
    // "&File" comes first and keeps F. "&Format" loses its own and gets the next free letter, O.
    QTest::newRow("an own one another has already")
        << QStringList{"&File", "&Edit", "&Format", "&View"} << QStringList{"&File", "&Edit", "F&ormat", "&View"};
}

void tst_UiActions::mnemonicsAreUniqueWithinAMenu()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, expected);
    QCOMPARE(ui::MenuMnemonics::assign(titles), expected);
    // Assigning again must change nothing, or menus would get new letters each time they are
    // managed.
    QCOMPARE(ui::MenuMnemonics::assign(expected), expected);
    QCOMPARE(ui::MenuMnemonics::withoutMnemonic(QStringLiteral("&Tom && Jerry")), QStringLiteral("Tom & Jerry"));
}

void tst_UiActions::menusKeepMnemonicsAsTheyChange()
{
    QMenu* view = m_main->menuBar()->addMenu(QStringLiteral("View"));
    QAction* columns = view->addAction(QStringLiteral("Columns"));
    QAction* sortBy = view->addAction(QStringLiteral("Sort By"));
    QAction* flag = m_menu->addAction(QStringLiteral("Flag"));
    ui::setActionName(flag, QStringLiteral("markAsFlagged"));
    // Called after the menus have been filled, and the entries added later in the test are still
    // picked up.
    ui::MenuMnemonics::manage(m_main->menuBar());
    // The menu bar's titles at once: Alt+V opens View.
    QCoreApplication::processEvents();
    QCOMPARE(view->title(), QStringLiteral("&View"));
    QCOMPARE(m_menu->title(), QStringLiteral("&Edit"));
    // Works only through the new title "&View".
    QTest::keyClick(m_main.get(), Qt::Key_V, Qt::AltModifier);
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(columns->text(), QStringLiteral("&Columns"));
    QCOMPARE(sortBy->text(), QStringLiteral("&Sort By"));

    // Entries added or retitled while it is open get theirs on the next turn.
    QAction* counts = view->addAction(QStringLiteral("Show Counts"));
    // S belongs to "Sort By" and C to "Columns", so both word starts are taken and the next
    // letter, H, is used.
    QTRY_COMPARE(counts->text(), QStringLiteral("S&how Counts"));
    counts->setText(QStringLiteral("Hide Counts"));
    // The new title is given its letter afresh. The H it held itself as "S&how Counts" does not
    // count as taken.
    QTRY_COMPARE(counts->text(), QStringLiteral("&Hide Counts"));
    QSignalSpy chosen(counts, &QAction::triggered);
    // In an open menu the letter alone chooses the entry, without Alt.
    QTest::keyClick(view, Qt::Key_H);
    QCOMPARE(chosen.size(), 1);
    QTRY_VERIFY(!view->isVisible());

    // Validation's title without the mnemonic is no change of title.
    m_menu->popup(m_main->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(m_menu->isVisible());
    // The title comes from the validator when the menu opens, and the mnemonic is then put on that
    // new title, not on "Flag".
    QCOMPARE(flag->text(), QStringLiteral("&Mark as Flagged"));
    QVERIFY(ui::validateAction(flag));
    // The validator has just given "Mark as Flagged" without an ampersand again. Taking that as a
    // new title would remove the letter from the open menu.
    QCOMPARE(flag->text(), QStringLiteral("&Mark as Flagged"));
    m_menu->close();
}

VARNOTH_TEST_MAIN(tst_UiActions)
#include "tst_UiActions.moc"
