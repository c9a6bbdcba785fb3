/*
 * Drives the tags editor against a real library, through its commands, its table and its array
 * controller. Notes are made and saved in the test's own context, while tags are looked up in the
 * tag manager's context, so changes have to travel between the two and many checks poll instead of
 * comparing at once. init() rebuilds the same tags and notes for each test and returns only when
 * the list and its counts have arrived. Where a command asks a question, the answer is queued in a
 * DialogScript before the command runs.
 */
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGTagsEditor.h"

#include "appkit/controls/OGTagTokenFieldDelegate.h"
#include "appkit/controls/OGTokenField.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGSortedArrayController.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace objectstore;
using namespace MetadataFixtures;

namespace {

// Stands in for the library window at the end of every chain: it takes the
// tags the editor explores.
class ExploringWindow : public ui::Responder
{
public:
    // One inner list per action received, so the outer size tells how often the editor sent it.
    QList<QList<ManagedObjectID>> explored;
    bool performAction(const QString& action, QObject* sender) override
    {
        // Returning false reports the action as not handled, and nothing is recorded for it.
        if (action != OGTagsEditor::ExploreTagsAction)
            return false;
        explored.append(ui::representedObject(sender).value<QList<ManagedObjectID>>());
        return true;
    }
    bool validateItem(ui::ValidatedItem& item) override { return item.action == OGTagsEditor::ExploreTagsAction; }
};

} // namespace

// The tags module on five tags and three notes: "clay" on all three notes,
// "bisque" on two, "Glaze 9" and "Glaze 10" on one each, "Ash" on none.
class tst_OGTagsEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sorting_data();
    void sorting();
    void renamingInPlace_data();
    void renamingInPlace();
    void deletingAsksOnlyForTagsInUse();
    void deletionTakesOnlyTheTagsAskedAbout();
    void mergingKeepsTheFirstInSortOrder_data();
    void mergingKeepsTheFirstInSortOrder();
    void mergeKeepsTheRememberedTagsInTheOrderShownThen();
    void explorerGetsTheTargetTags();
    void commandsFollowTheTargetRows();
    void draggedTagsCarryTheirIDs();
    void tokenFieldDelegate();

private:
    // Names in the order the controller currently shows them, so comparing the result checks the
    // sorting as well as the contents.
    QStringList arrangedNames() const;
    void selectNames(const QStringList& names);
    // The object belongs to the tag manager's context, not to m_maker. Callers use the result
    // without a null check, so the name must exist.
    std::shared_ptr<OGTag> tagNamed(const QString& name) const;
    void waitForCounts();

    // Replaced by init() for each test; the one from initTestCase() serves only to prepare the
    // library.
    std::unique_ptr<OGManagedObjectContext> m_maker;
    QList<std::shared_ptr<OGItem>> m_notes;
    std::unique_ptr<QWidget> m_window;
    // Deleted by cleanup() ahead of its parent window; a deleted child leaves its parent's list,
    // so it is not deleted twice.
    OGTagsEditor* m_editor = nullptr;
    std::optional<LibraryServices> m_library;
};

void tst_OGTagsEditor::initTestCase()
{
    // The library has to be started before the shared manager is asked for its coordinator on the
    // next line.
    m_library.emplace(LibraryServices::KeepCore);
    m_maker = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(*m_maker);
}

void tst_OGTagsEditor::init()
{
    // A fresh context each time: what the last test changed elsewhere is not stale here.
    m_maker = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // The editor writes its sort choice to the user defaults, which outlast a test. Without this
    // reset, a test that sorted by count would change the order the next one starts with.
    UserDefaults::standardUserDefaults().setBool(OGTagsEditor::SortByItemCountKey, false);
    removeAllTags();
    m_notes = makeNotes(*m_maker, {QStringLiteral("Bowl"), QStringLiteral("Cup"), QStringLiteral("Plate")});
    QVERIFY_OK(m_notes[0]->setTagNames({"clay", "bisque", "Glaze 9"}));
    QVERIFY_OK(m_notes[1]->setTagNames({"clay", "bisque", "Glaze 10"}));
    QVERIFY_OK(m_notes[2]->setTagNames({"clay"}));
    // No note carries "Ash", so it is made through the manager. It gives the tests a tag with a
    // count of 0.
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames({"Ash"}));
    QVERIFY_OK(m_maker->save());

    m_window = std::make_unique<QWidget>();
    m_window->resize(280, 340);
    m_editor = new OGTagsEditor(QStringLiteral("OGTagsEditor"), m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor->view());
    m_editor->didSelectEditor();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Rows and counts arrive after the editor is shown; a test that started earlier could select
    // tags that are not listed yet.
    waitForCounts();
}

void tst_OGTagsEditor::cleanup()
{
    // The editor goes while the window holding its view still exists, and the context goes last.
    delete m_editor;
    m_editor = nullptr;
    m_window.reset();
    m_maker.reset();
}

void tst_OGTagsEditor::cleanupTestCase()
{
    // cleanup() has normally done this already. It matters when no test ran after initTestCase(),
    // since that context must not outlive the library.
    m_maker.reset();
    m_library.reset();
}

void tst_OGTagsEditor::waitForCounts()
{
    QTRY_COMPARE(m_editor->tagsArrayController()->arrangedCount(), qsizetype(5));
    // Counts are polled separately, as a complete list of rows does not mean that they have been
    // read. A failure here ends only this helper: the test is marked failed but goes on.
    QTRY_COMPARE(m_editor->itemCountOfTag(tagNamed(QStringLiteral("clay"))->objectID()), qint64(3));
}

QStringList tst_OGTagsEditor::arrangedNames() const
{
    QStringList names;
    for (const auto& tag : m_editor->tagsArrayController()->arrangedObjects())
        names.append(tag->value(u"name").toString());
    return names;
}

std::shared_ptr<OGTag> tst_OGTagsEditor::tagNamed(const QString& name) const
{
    return OGTagManager::sharedManager().tagForName(name, OGTagManager::sharedManager().managedObjectContext());
}

void tst_OGTagsEditor::selectNames(const QStringList& names)
{
    QList<ManagedObjectID> ids;
    for (const QString& name : names)
        ids.append(tagNamed(name)->objectID());
    // Selects by ID and not by row, so the same call works under either sort order.
    m_editor->tagsArrayController()->setSelectedObjectIDs(ids);
    // A tag missing from the list would leave the selection shorter than the request. As in any
    // helper, a failed comparison does not stop the calling test.
    QCOMPARE(m_editor->tagsArrayController()->selectedObjectIDs().size(), ids.size());
}

void tst_OGTagsEditor::sorting_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    // The counts stand in the order of the expected names, not in a fixed tag order: by count, 3
    // belongs to "clay" and 0 to "Ash".
    QTest::addColumn<QList<qint64>>("counts");
    // Numbers in names compare by value; equal counts go by name.
    QTest::newRow("by name") << int(OGTagsEditor::SortByName)
                             << QStringList{"Ash", "bisque", "clay", "Glaze 9", "Glaze 10"}
                             << QList<qint64>{0, 2, 3, 1, 1};
    QTest::newRow("by count") << int(OGTagsEditor::SortByItemCount)
                              << QStringList{"clay", "bisque", "Glaze 9", "Glaze 10", "Ash"}
                              << QList<qint64>{3, 2, 1, 1, 0};
}

void tst_OGTagsEditor::sorting()
{
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    QFETCH(QList<qint64>, counts);
    if (mode == OGTagsEditor::SortByItemCount)
        m_editor->sortTagsByItemCount();
    else
        m_editor->sortTagsByName();
    // Compared without polling: the sort command must have rearranged the list by the time it
    // returns.
    QCOMPARE(arrangedNames(), expected);
    QList<qint64> shown;
    for (const QString& name : expected)
        shown.append(m_editor->itemCountOfTag(tagNamed(name)->objectID()));
    QCOMPARE(shown, counts);
    QCOMPARE(UserDefaults::standardUserDefaults().boolForKey(OGTagsEditor::SortByItemCountKey),
             mode == OGTagsEditor::SortByItemCount);
    // A new count re-sorts when it is read again, without reading the items here.
    QVERIFY_OK(m_notes[2]->setTagNames({"clay", "Glaze 10"}));
    QVERIFY_OK(m_maker->save());
    QTRY_COMPARE(m_editor->itemCountOfTag(tagNamed(QStringLiteral("Glaze 10"))->objectID()), qint64(2));
    if (mode == OGTagsEditor::SortByItemCount)
        QTRY_COMPARE(arrangedNames(), (QStringList{"clay", "bisque", "Glaze 10", "Glaze 9", "Ash"}));
    // The row's name becomes part of the file name, so the rows don't overwrite each other: "by
    // count" gives "tags-editor-by-count".
    Screenshot::write(m_window.get(), QStringLiteral("tags-editor-")
                                          + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

void tst_OGTagsEditor::renamingInPlace_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("expectedName");
    // An empty message means that no dialog may appear; the test then queues no answer and expects
    // no records.
    QTest::addColumn<QString>("alertMessage");
    QTest::addColumn<QString>("alertInformative");
    QTest::addColumn<bool>("stillEditing");
    QTest::newRow("blank keeps the name") << "Ash"
                                          << "   " << false << "Ash"
                                          << ""
                                          << "" << false;
    // Outer spaces go and inner runs shrink to one: "  Wood  ash " is stored as "Wood ash".
    QTest::newRow("trimmed and collapsed") << "Ash"
                                           << "  Wood  ash " << false << "Wood ash"
                                           << ""
                                           << "" << false;
    // Names that differ only in case count as the same tag, so "CLAY" collides with "clay". The
    // field stays open for another try.
    QTest::newRow("case clash") << "Ash"
                                << "CLAY" << false << "Ash"
                                << "“Ash” could not be renamed to “CLAY”."
                                << "A tag named \"CLAY\" already exists." << true;
    QTest::newRow("comma") << "Ash"
                           << "ash, soda" << false << "Ash"
                           << "“Ash” could not be renamed to “ash, soda”."
                           << "\"ash, soda\" is not a valid tag name." << true;
    // The same clash in a tool window raises the same alert, but the editing ends instead of
    // staying open.
    QTest::newRow("case clash in a utility panel") << "Ash"
                                                   << "Clay" << true << "Ash"
                                                   << "“Ash” could not be renamed to “Clay”."
                                                   << "A tag named \"Clay\" already exists." << false;
}

void tst_OGTagsEditor::renamingInPlace()
{
    QFETCH(QString, tag);
    QFETCH(QString, typed);
    QFETCH(bool, panel);
    QFETCH(QString, expectedName);
    QFETCH(QString, alertMessage);
    QFETCH(QString, alertInformative);
    QFETCH(bool, stillEditing);
    if (panel) {
        // Changing a window flag hides a widget that was showing, so it has to be shown and waited
        // for again.
        m_window->setWindowFlag(Qt::Tool, true);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    DialogScript dialogs;
    // Queued before Return is pressed, because the alert can come up as soon as the name is
    // committed.
    if (!alertMessage.isEmpty())
        dialogs.answer("OK");
    // Held as an object, since a successful rename would make a later lookup by the old name miss
    // it.
    const auto renamed = tagNamed(tag);
    selectNames({tag});
    m_editor->renameTag();
    QVERIFY(m_editor->tableView()->isEditing());
    // The field being edited is the widget set on the current cell; the cast gives null if there
    // is none or it is another kind.
    auto* field = qobject_cast<QLineEdit*>(m_editor->tableView()->indexWidget(m_editor->tableView()->currentIndex()));
    QVERIFY(field);
    // The whole name is selected when editing starts, so that typing replaces it.
    QCOMPARE(field->selectedText(), tag);
    field->setText(typed);
    QTest::keyClick(field, Qt::Key_Return);
    if (!alertMessage.isEmpty()) {
        QVERIFY(dialogs.waitForDialogs(1));
        QCOMPARE(dialogs.records().at(0).message, alertMessage);
        QCOMPARE(dialogs.records().at(0).informativeText, alertInformative);
        QCOMPARE(dialogs.records().at(0).buttons, QStringList{"OK"});
    }
    // Lets work queued by the commit finish before the editing state is read.
    runEventLoopTurns();
    QCOMPARE(m_editor->tableView()->isEditing(), stillEditing);
    QTRY_COMPARE(renamed->name(), expectedName);
    // A refused rename must not cost the tag it collided with.
    QVERIFY(!tagNamed(QStringLiteral("clay"))->isDeleted());
    QCOMPARE(dialogs.records().size(), alertMessage.isEmpty() ? 0 : 1);
}

void tst_OGTagsEditor::deletingAsksOnlyForTagsInUse()
{
    DialogScript dialogs;
    selectNames({QStringLiteral("Ash")});
    // "Ash" is on no note, so it goes without a question; no answer is queued for it.
    m_editor->removeTags();
    QCOMPARE(dialogs.records().size(), 0);
    QTRY_COMPARE(arrangedNames(), (QStringList{"bisque", "clay", "Glaze 9", "Glaze 10"}));

    // Answers are used up in order: the first alert is cancelled, the second confirmed.
    dialogs.answer("Cancel").answer("Delete");
    selectNames({QStringLiteral("clay")});
    m_editor->removeTags();
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Delete the tag “clay”?"));
    QCOMPARE(dialogs.records().at(0).informativeText,
             QStringLiteral("The tag “clay” will also be removed from items in your library. This action cannot be "
                            "undone."));
    // Gives a deletion that should not happen time to show; without it the count of 4 could be
    // read too early to prove anything.
    runEventLoopTurns();
    QCOMPARE(arrangedNames().size(), 4);
    selectNames({QStringLiteral("clay"), QStringLiteral("bisque")});
    m_editor->removeTags();
    QVERIFY(dialogs.waitForDialogs(2));
    // With one tag the question names it; with several it speaks of the selection.
    QCOMPARE(dialogs.records().at(1).message, QStringLiteral("Delete the selected tags?"));
    QTRY_COMPARE(arrangedNames(), (QStringList{"Glaze 9", "Glaze 10"}));
    // A new context has no objects of its own yet, so it reads what was stored. "Bowl" had "clay",
    // "bisque" and "Glaze 9" and keeps the last; "Plate" had only "clay" and ends with none.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QCOMPARE(in<OGItem>(reader, m_notes[0])->tagNames(), (QStringList{"Glaze 9"}));
    QVERIFY(!in<OGItem>(reader, m_notes[2])->hasTags());
}

void tst_OGTagsEditor::deletionTakesOnlyTheTagsAskedAbout()
{
    DialogScript dialogs;
    // Runs while the alert is open, between the question and its answer, and then presses the
    // button itself.
    dialogs.answer([&](QDialog* alert) {
        // "Ash", above "clay" in the list, goes elsewhere while the question is open.
        QVERIFY_OK(OGTagManager::sharedManager().deleteTags({tagNamed(QStringLiteral("Ash"))}));
        // The list has to shrink before Delete is pressed. "clay" moves from row 2 to row 1 and
        // "Glaze 9" takes row 2, so a deletion by remembered rows would hit the wrong tag.
        QTRY_COMPARE(m_editor->tagsArrayController()->arrangedCount(), qsizetype(4));
        for (auto* button : alert->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Delete"))
                button->click();
    });
    selectNames({QStringLiteral("clay")});
    m_editor->removeTags();
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_COMPARE(arrangedNames(), (QStringList{"bisque", "Glaze 9", "Glaze 10"}));
}

void tst_OGTagsEditor::mergingKeepsTheFirstInSortOrder_data()
{
    QTest::addColumn<bool>("byCount");
    QTest::addColumn<QString>("survivor");
    // Of the three merged tags, "bisque" comes first by name, and "clay" comes first by count with
    // 3 notes.
    QTest::newRow("by name") << false << "bisque";
    QTest::newRow("by count") << true << "clay";
}

void tst_OGTagsEditor::mergingKeepsTheFirstInSortOrder()
{
    QFETCH(bool, byCount);
    QFETCH(QString, survivor);
    if (byCount)
        m_editor->sortTagsByItemCount();
    DialogScript dialogs;
    dialogs.answer("Merge");
    // "Glaze 9" is named first but comes first in neither sort order, so a survivor picked by the
    // order of this request would fail the test.
    selectNames({QStringLiteral("Glaze 9"), QStringLiteral("clay"), QStringLiteral("bisque")});
    m_editor->mergeTags();
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Merge the selected tags?"));
    QCOMPARE(dialogs.records().at(0).informativeText, QStringLiteral("This action cannot be undone."));
    QCOMPARE(dialogs.records().at(0).buttons, (QStringList{"Merge", "Cancel"}));
    // Three of the five tags become one, which leaves 5 - 3 + 1 = 3.
    QTRY_COMPARE(m_editor->tagsArrayController()->arrangedCount(), qsizetype(3));
    QVERIFY(arrangedNames().contains(survivor));
    // Every item of the merged tags carries the one that stays.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    for (const auto& note : m_notes)
        QVERIFY2(in<OGItem>(reader, note)->tagNames().contains(survivor), qPrintable(note->name()));
    // All three notes had at least one of the merged tags. "Bowl" had all of them and still counts
    // once, so the survivor ends at 3.
    QTRY_COMPARE(m_editor->itemCountOfTag(tagNamed(survivor)->objectID()), qint64(3));
}

// The tags merged are those asked about, in the list's order when the
// answer comes: another selection or sort made meanwhile does not change
// which tags go, only which of them stays.
void tst_OGTagsEditor::mergeKeepsTheRememberedTagsInTheOrderShownThen()
{
    DialogScript dialogs;
    dialogs.answer([&](QDialog* alert) {
        // Two tags that are not part of the question. If the merge read the selection again after
        // the answer, these would be merged instead.
        selectNames({QStringLiteral("Ash"), QStringLiteral("Glaze 10")});
        m_editor->sortTagsByItemCount();
        for (auto* button : alert->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Merge"))
                button->click();
    });
    selectNames({QStringLiteral("bisque"), QStringLiteral("clay"), QStringLiteral("Glaze 9")});
    m_editor->mergeTags();
    QVERIFY(dialogs.waitForDialogs(1));
    // "bisque", "clay" and "Glaze 9" were asked about. The sort by count made meanwhile puts
    // "clay" first, so it stays; under the order shown at the question it would have been
    // "bisque".
    QTRY_COMPARE(arrangedNames(), (QStringList{"clay", "Glaze 10", "Ash"}));
}

void tst_OGTagsEditor::explorerGetsTheTargetTags()
{
    ExploringWindow library;
    // Remembered so that the application's own responder can be put back after the call.
    ui::Responder* application = ui::applicationResponder();
    ui::setApplicationResponder(&library);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    selectNames({QStringLiteral("Glaze 9"), QStringLiteral("clay")});
    m_editor->exploreTagsInLibrary();
    // Put back ahead of the comparisons: `library` is a local, and a failed comparison returns at
    // once, which would leave the application pointing to a destroyed object.
    ui::setApplicationResponder(application);
    QCOMPARE(library.explored.size(), 1);
    // Compared as a set, because the order in which the IDs arrive does not matter here.
    const QSet<ManagedObjectID> ids(library.explored.first().begin(), library.explored.first().end());
    QCOMPARE(ids, (QSet<ManagedObjectID>{tagNamed(QStringLiteral("Glaze 9"))->objectID(),
                                         tagNamed(QStringLiteral("clay"))->objectID()}));
}

void tst_OGTagsEditor::commandsFollowTheTargetRows()
{
    const auto validate = [this](const QString& action) {
        ui::ValidatedItem item;
        item.action = action;
        // An item can be refused by the return value or through its own flag; folding the first
        // into `enabled` lets the checks below read one field.
        if (!m_editor->validateItem(item))
            item.enabled = false;
        return item;
    };
    selectNames({QStringLiteral("clay")});
    // The title follows the selection: one tag is named, several get a general wording.
    QCOMPARE(validate(QStringLiteral("exploreTagsInLibrary")).text, QStringLiteral("Explore “clay” in Library"));
    QVERIFY(validate(QStringLiteral("renameTag")).enabled);
    QVERIFY(!validate(QStringLiteral("mergeTags")).enabled);
    // init() turned sorting by count off, so the name order carries the check mark.
    QCOMPARE(validate(QStringLiteral("sortTagsByName")).state, Qt::Checked);
    QCOMPARE(validate(QStringLiteral("sortTagsByItemCount")).state, Qt::Unchecked);
    // With two tags the rules swap: renaming needs exactly one tag, merging needs more than one.
    selectNames({QStringLiteral("clay"), QStringLiteral("Ash")});
    QCOMPARE(validate(QStringLiteral("exploreTagsInLibrary")).text, QStringLiteral("Explore Selected Tags in Library"));
    QVERIFY(!validate(QStringLiteral("renameTag")).enabled);
    QVERIFY(validate(QStringLiteral("mergeTags")).enabled);
    QVERIFY(validate(QStringLiteral("removeTags")).enabled);
    // With nothing selected there is no target, so removing and exploring are both off.
    m_editor->tagsArrayController()->setSelectionIndexes({});
    QVERIFY(!validate(QStringLiteral("removeTags")).enabled);
    QVERIFY(!validate(QStringLiteral("exploreTagsInLibrary")).enabled);
}

void tst_OGTagsEditor::draggedTagsCarryTheirIDs()
{
    selectNames({QStringLiteral("clay"), QStringLiteral("Ash")});
    QList<int> rows;
    for (qsizetype row : m_editor->tagsArrayController()->selectionIndexes())
        rows.append(int(row));
    QMimeData dragged;
    QVERIFY(m_editor->writeRowsWithIndexes(rows, &dragged));
    // Read back into m_maker, a different context from the one that supplied the rows, so the data
    // must identify the tags beyond their own context.
    auto tags = OGTagManager::sharedManager().tagsFromPasteboard(&dragged, m_maker.get());
    QVERIFY(tags);
    QStringList names;
    for (const auto& tag : *tags)
        names.append(tag->name());
    // Makes the check independent of the row order. Plain string sorting puts capitals first,
    // hence "Ash" before "clay".
    names.sort();
    QCOMPARE(names, (QStringList{"Ash", "clay"}));
}

void tst_OGTagsEditor::tokenFieldDelegate()
{
    OGTagTokenFieldDelegate delegate;
    OGTokenField field;
    field.setDelegate(&delegate);
    // Both glaze tags start with "gl" whatever the case; with "Glaze 9" already in the field,
    // "Glaze 10" is the one completion left.
    field.setObjectValue({QStringLiteral("Glaze 9")});
    // Starts at -1, so the 0 checked below must have been written by the delegate, which
    // preselects the first completion.
    int selected = -1;
    // A tag already in the field is not offered again.
    QCOMPARE(delegate.completionsForSubstring(&field, QStringLiteral("gl"), 1, &selected),
             std::optional<QStringList>(QStringList{"Glaze 10"}));
    QCOMPARE(selected, 0);
    // Spaces are trimmed and the case is ignored, and the existing tag's spelling wins: "  CLAY "
    // becomes "clay". A name without a tag, as in the next check, keeps its letters and has its
    // inner spaces collapsed.
    QCOMPARE(delegate.representedObjectForEditingString(&field, QStringLiteral("  CLAY ")),
             std::optional<QString>(QStringLiteral("clay")));
    QCOMPARE(delegate.representedObjectForEditingString(&field, QStringLiteral("new   tag")),
             std::optional<QString>(QStringLiteral("new tag")));
    // Empty entries are dropped. "ash" stays as given although the tag is spelled "Ash", so this
    // step does not adjust the spelling.
    QCOMPARE(delegate.shouldAddObjects(&field, {QString(), QStringLiteral("ash"), QString()}, 0),
             std::optional<QStringList>(QStringList{"ash"}));
}

VARNOTH_TEST_MAIN(tst_OGTagsEditor)
#include "tst_OGTagsEditor.moc"
