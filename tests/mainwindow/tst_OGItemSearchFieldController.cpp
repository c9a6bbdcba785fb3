/*
 * Drives the search field of a real main window over a small saved library and checks which items
 * come back. initTestCase() builds the items, the content index and the shared window once, and
 * init() resets the field, the selection and one default before each test, so tests that change
 * the library have to leave it fit for the next. Most searches go through searchFor(), which fills
 * the field, waits for searchDidFinish and returns sorted names. These are compared with fixed
 * lists or with expectedInMemory(), which applies the same rules object by object. A few tests
 * skip the field and ask the worker or a static function directly.
 */
#include "mainwindow/OGCollectionsArrayController.h"
#include "mainwindow/OGItemSearchFieldAutocompletingFieldEditor.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemSearchWorker.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/text/OGTextFinder.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGFolderCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace objectstore;

namespace {

// The names of items, sorted, for readable comparisons.
using Names = QStringList;

} // namespace

// The search field of the library window over a small library of every
// kind: names, comments, bookmarks, passwords, serial numbers, labels, tags
// and notes with text in the real content index.
class tst_OGItemSearchFieldController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void theOlderSwitchingKeyIsCarriedOverOnce();
    void theMenuNamesWhatIsSearched();
    void theStoredIdentifierComesBackOrFallsBackToAll_data();
    void theStoredIdentifierComesBackOrFallsBackToAll();
    void delaysFollowTheLength_data();
    void delaysFollowTheLength();
    void searchesFindTheirItems_data();
    void searchesFindTheirItems();
    void answersEqualThePredicatesInMemory();
    void blankStringsGiveTheCollectionBack();
    void aNewKeystrokeCancelsTheRunningSearch();
    void unsavedChangesAreJudgedAsTheyAre();
    void theWorkerAnswersAFirstPartWithTheListsValues();
    void editingANoteWhileSearchingContentsSearchesAgainOnceIndexed();
    void switchingCollections();
    void theFindStringAndTheDurationLine();
    void completionCandidates_data();
    void completionCandidates();
    void theFieldCompletesTagNamesWithReturnOnly();

private:
    // Uses m_window unchecked, so it works only after initTestCase() has created the window and
    // until cleanupTestCase() destroys it.
    OGItemSearchFieldController* search() const { return m_window->searchFieldController(); }
    ObjectRef insert(const QString& entity, const QString& name, const QVariantMap& values = {});
    ObjectRef insertNote(const QString& name, const QString& text);
    // Types `text` as the user would after choosing `identifier` (or, not
    // typed, sets it and searches at once), and waits for the answer.
    Names searchFor(const QString& identifier, const QString& text, bool typed = true);
    Names namesOf(const QList<ManagedObjectID>& ids) const;
    Names expectedInMemory(const QString& identifier, const QString& text);

    // Shared with the window, which gets it as a raw pointer, so it has to outlive the window.
    // Changes made here are therefore seen by the search even before they are saved.
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Held here so that a test can unregister the index to see what happens without one and then
    // put the same index back.
    std::shared_ptr<OGManagedSearchIndex> m_index;
    // Not owned: the window is created and destroyed through the static functions of its class.
    OGMainWindowController* m_window = nullptr;
    // The switching default as the window's creation left it.
    QVariant m_carriedOver;
    // The collection init() selects before each test; it leaves trashed items out.
    ObjectRef m_library;
    // Holds m_kilnNote and m_trashedNote, so a search over it differs from one over the Library.
    ObjectRef m_folder;
    ObjectRef m_glazeNote;
    ObjectRef m_kilnNote;
    ObjectRef m_trashedNote;
    ObjectRef m_labelled;
    ObjectRef m_tag;
    // Optional so that it can be built first in initTestCase() and torn down last in
    // cleanupTestCase(), around everything that uses the library.
    std::optional<LibraryServices> m_libraryServices;
};

// Sets the name first and the other values after it, in the order of their keys. The object stays
// an unsaved change of m_context: the setup saves it, while unsavedChangesAreJudgedAsTheyAre()
// rolls it back.
ObjectRef tst_OGItemSearchFieldController::insert(const QString& entity, const QString& name, const QVariantMap& values)
{
    ObjectRef object = m_context->insertNewObject(entity);
    object->setValue(u"name", name);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object->setValue(it.key(), it.value());
    return object;
}

// Gives null when the object is not an OGNote or does not take the text, which lets the caller's
// QVERIFY stop the setup. The inserted object stays in the context even then.
ObjectRef tst_OGItemSearchFieldController::insertNote(const QString& name, const QString& text)
{
    ObjectRef object = insert(QStringLiteral("Note"), name);
    auto note = std::dynamic_pointer_cast<OGNote>(object);
    if (!note || !note->setAttributedStringValue(AttributedString(text)))
        return {};
    return object;
}

void tst_OGItemSearchFieldController::initTestCase()
{
    // Comes before the defaults and the store manager are first touched, and is reset after the
    // index and the context are gone.
    m_libraryServices.emplace(LibraryServices::KeepCore);
    // Written by an older version; read once, at the field's first use.
    UserDefaults::standardUserDefaults().setBool(
        OGItemSearchFieldController::OlderClearFilterPredicateWhenSwitchingCollectionsKey, false);

    auto& storeManager = OGPersistentStoreManager::sharedManager();
    QVERIFY(storeManager.persistentStoreCoordinator());
    // Both conditions come true while the event loop runs, so they are waited for. The built-in
    // collections have to exist before the Library is looked up below.
    QTRY_VERIFY(storeManager.isPersistenceStackConfigured());
    QTRY_VERIFY(OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections());
    m_context = std::make_unique<OGManagedObjectContext>(storeManager.persistentStoreCoordinator());
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    // Only the items made here.
    auto existing = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    QVERIFY(existing);
    // A fetch for Item returns its more special kinds too, which expectedInMemory() also relies
    // on, so items of every kind go. The fixed lists of names hold only if nothing else is in the
    // library. The deletion is written with the save below.
    for (const ObjectRef& item : std::as_const(*existing))
        m_context->deleteObject(item);

    auto label = insert(QStringLiteral("Label"), QStringLiteral("Turquoise"));
    // Shares "celadon" with the comments of the glaze note, so that "all" has to find one item by
    // its label and another by its comment.
    auto celadonLabel = insert(QStringLiteral("Label"), QStringLiteral("Celadon Green"));
    // The two tags begin alike but in different case: "stone" reaches both tagged notes, "stonew"
    // only the one with this tag.
    m_tag = insert(QStringLiteral("Tag"), QStringLiteral("stoneware"));
    auto otherTag = insert(QStringLiteral("Tag"), QStringLiteral("Stonecutter"));

    // Has "glaze" in its name, "celadon" in its comments and "oxidation" in its text, so each
    // place can be searched apart from the others.
    m_glazeNote = insertNote(QStringLiteral("Glaze recipes"), QStringLiteral("Cone six oxidation with a hint of iron"));
    QVERIFY(m_glazeNote);
    m_glazeNote->setValue(u"comments", QStringLiteral("celadon firing"));
    // Has "glaze" in its text but not in its name: a search under "name" must miss it, one under
    // "all" must find it.
    m_kilnNote = insertNote(QStringLiteral("Kiln log"), QStringLiteral("Bisque at cone 04, glaze next week"));
    QVERIFY(m_kilnNote);
    // The text is full of signs and words that a query language could take for operators; the rows
    // under "contents" look for them as plain text.
    QVERIFY(insertNote(QStringLiteral("Odd signs"), QStringLiteral("Use \"quotes\" OR (brackets) NOT here: 100%")));
    // Matches "glaze", "old", "oxidation" and "discarded", so it would turn up in many results if
    // a search over the Library did not leave the trash out.
    m_trashedNote = insertNote(QStringLiteral("Old glaze"), QStringLiteral("oxidation trial, discarded"));
    m_trashedNote->setValue(u"inTrash", true);
    // Nothing but the URL holds "clay.example", so finding this item by it proves that the URL was
    // searched.
    insert(QStringLiteral("WebBookmark"), QStringLiteral("Pottery forum"),
           {{QStringLiteral("URLString"), QStringLiteral("https://clay.example.org/forum")}});
    // Location and account hold words the name lacks, for one row each in
    // searchesFindTheirItems_data().
    insert(QStringLiteral("Password"), QStringLiteral("Studio wifi"),
           {{QStringLiteral("location"), QStringLiteral("kiln-room router")},
            {QStringLiteral("account"), QStringLiteral("apprentice")}});
    // Each of the five values has a row of its own under "all", while under "name" the owner must
    // not be found.
    insert(QStringLiteral("SerialNumber"), QStringLiteral("Wheel software"),
           {{QStringLiteral("ownerName"), QStringLiteral("Mara Quill")},
            {QStringLiteral("ownerEmail"), QStringLiteral("mara@example.net")},
            {QStringLiteral("organization"), QStringLiteral("Quill Ceramics")},
            {QStringLiteral("serialNumber"), QStringLiteral("SN-4471")},
            {QStringLiteral("activationKey"), QStringLiteral("ACT-ZX9")}});
    // A note without text: the label is found under "label", and "shino" must give nothing under
    // "contents" because it stands only in the name.
    m_labelled = insert(QStringLiteral("Note"), QStringLiteral("Shino test tiles"),
                        {{QStringLiteral("label"), QVariant::fromValue(label)}});
    // hasTags is set by hand beside the tags, as hasFolderCollections is for the notes in the
    // folder below; whoever changes one here has to change the other.
    insert(QStringLiteral("Note"), QStringLiteral("Tea bowls"),
           {{QStringLiteral("label"), QVariant::fromValue(celadonLabel)},
            {QStringLiteral("tags"), QVariant::fromValue(ObjectSet{m_tag})},
            {QStringLiteral("hasTags"), true}});
    // Carries operator words and signs in its name, as "Odd signs" does in its text, so that both
    // the predicate and the index are tried with them.
    insert(QStringLiteral("Note"), QStringLiteral("Say \"OR\" (NOT) now"),
           {{QStringLiteral("tags"), QVariant::fromValue(ObjectSet{otherTag})}, {QStringLiteral("hasTags"), true}});
    m_folder = insert(QStringLiteral("FolderCollection"), QStringLiteral("Kiln"));
    // One note that is not in the trash and one that is: the folder shows both, the Library only
    // the first.
    m_folder->setValue(u"items", QVariant::fromValue(ObjectSet{m_kilnNote, m_trashedNote}));
    m_kilnNote->setValue(u"hasFolderCollections", true);
    m_trashedNote->setValue(u"hasFolderCollections", true);
    // Has to come before the index is opened, since that is built from the stored library, and the
    // worker too reads what was saved.
    QVERIFY_OK(m_context->save());

    // The content index, as the application opens it, built from the library.
    m_index = std::make_shared<OGManagedSearchIndex>();
    m_index->setPersistentStoreCoordinator(storeManager.persistentStoreCoordinator());
    m_index->setFileURL(QUrl::fromLocalFile(
        QDir(storeManager.applicationDataFolder()).filePath(QStringLiteral("ContentIndex.skindex"))));
    m_index->setIndexingPolicy(std::make_shared<OGBlobStringRepIndexingPolicy>(
        storeManager.persistentStoreCoordinator()->model()->entity(u"BlobStringRep")));
    // With the rebuild option the index fills itself from the store, so no text is handed to it
    // here.
    QVERIFY_OK(m_index->openWithOptions({{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true}}));
    // Indexing goes on after the index is open. Searching before it is idle could miss notes whose
    // text is not in yet, so up to 30 seconds are allowed for it.
    QVERIFY(m_index->waitUntilIdle(30000));
    // The search looks the index up by this identifier. Registering it before the window is
    // created matters because a field that starts without an index falls back from "contents" to
    // "all".
    OGManagedSearchIndex::setSearchIndex(m_index, OGBlobStringRepSearchIndexIdentifier);

    m_window = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_carriedOver = UserDefaults::standardUserDefaults().objectForKey(
        OGItemSearchFieldController::ClearSearchStringWhenSwitchingCollectionsKey);
    m_window->showWindow();
    m_library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context.get());
    // The collections have to be loaded before init() can select the Library by its ID.
    QVERIFY(m_window->collectionsArrayController()->fetch());
}

// Takes things down in the reverse order of their use: the window first, as it works with the
// context and the index, then the index, which is unregistered before it is closed, then the
// context and last the services below them.
void tst_OGItemSearchFieldController::cleanupTestCase()
{
    OGMainWindowController::destroySharedMainWindowController();
    OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
    // There is no index when the setup stopped before making one; Qt Test calls this function in
    // that case too.
    if (m_index && m_index->isOpen())
        QVERIFY_OK(m_index->close());
    m_index.reset();
    m_context.reset();
    m_libraryServices.reset();
}

// Runs before each test function and each data row. The field is emptied before the selection
// changes, because a previous test may have left the switching default at false, and then a word
// still in the field would be searched again over the new collection. The filter identifier is not
// reset; tests that search choose their own.
void tst_OGItemSearchFieldController::init()
{
    search()->searchField()->clear();
    search()->relinquishItemsArrayControllerBinding();
    m_window->collectionsArrayController()->setSelectedObjectIDs({m_library->objectID()});
    // Removing the stored value brings the registered one back, which is true: switching
    // collections ends the search.
    UserDefaults::standardUserDefaults().removeObject(
        OGItemSearchFieldController::ClearSearchStringWhenSwitchingCollectionsKey);
}

// Sorts, so a comparison says which items were found but not in what order the list shows them;
// the worker's test reads the order from the answer's values instead.
Names tst_OGItemSearchFieldController::namesOf(const QList<ManagedObjectID>& ids) const
{
    Names names;
    for (const ManagedObjectID& id : ids) {
        const ObjectRef object = m_context->objectWithID(id);
        // An ID without an object gets a name no expected list contains, so it shows in the
        // failure message instead of dropping out.
        names << (object ? object->value(u"name").toString() : QStringLiteral("<gone>"));
    }
    names.sort();
    return names;
}

Names tst_OGItemSearchFieldController::searchFor(const QString& identifier, const QString& text, bool typed)
{
    // Choosing the identifier comes first, so that the text is searched under the new one.
    OGItemSearchFieldController* controller = search();
    controller->setSearchFilterIdentifier(identifier);
    QLineEdit* field = controller->searchField();
    field->setFocus();
    // With all of the old text selected, the first key typed or the pasted text replaces it.
    field->selectAll();
    // Made before any text goes in, so that no answer can come unnoticed.
    QSignalSpy finished(controller, &OGItemSearchFieldController::searchDidFinish);
    // A control character such as U+0001 is not printable and goes in through insert() instead of
    // key clicks, which still counts as an edit by the user in QLineEdit.
    const bool typeable = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
    // Skips the pause after typing. answersEqualThePredicatesInMemory() runs 36 strings under 6
    // identifiers, 216 searches, and at 200 milliseconds or more each the pauses alone would take
    // over 43 seconds.
    if (!typed) {
        field->setText(text);
        controller->performSearch();
    } else if (typeable)
        QTest::keyClicks(field, text);
    else
        field->insert(text); // as pasted
    // A search that never ends must not look like one that found nothing, so it returns a name
    // that no expected list has.
    if (!finished.wait(10000))
        return {QStringLiteral("<no answer>")};
    return namesOf(controller->searchResults());
}

// The field's rules applied by hand, object by object, to everything in the
// Library: the predicates of the field's table, the label's and tags' names
// and the note's text, each word in turn.
Names tst_OGItemSearchFieldController::expectedInMemory(const QString& identifier, const QString& text)
{
    // %K is filled with the key here, while $searchTerm stays open until evaluate() gives it each
    // word. [c] makes the comparison ignore case.
    auto contains = [](const QString& key) {
        return Predicate::fromFormat(QStringLiteral("%K CONTAINS[c] $searchTerm"), {key});
    };
    // Stays empty for "contents", "label" and "tag", which are judged further down without a
    // predicate. In the one for "all", keys that belong to one kind of item, such as URLString,
    // stand behind a test of the entity.
    std::optional<Predicate> predicate;
    if (identifier == u"name")
        predicate = contains(QStringLiteral("name"));
    else if (identifier == u"comments")
        predicate = contains(QStringLiteral("comments"));
    else if (identifier == u"all")
        predicate = Predicate::parse(
                        QStringLiteral("name CONTAINS[c] $searchTerm OR comments CONTAINS[c] $searchTerm"
                                       " OR (entity == %@ AND URLString CONTAINS[c] $searchTerm)"
                                       " OR (entity == %@ AND (location CONTAINS[c] $searchTerm"
                                       " OR account CONTAINS[c] $searchTerm))"
                                       " OR (entity == %@ AND (ownerName CONTAINS[c] $searchTerm"
                                       " OR ownerEmail CONTAINS[c] $searchTerm OR organization CONTAINS[c] $searchTerm"
                                       " OR serialNumber CONTAINS[c] $searchTerm"
                                       " OR activationKey CONTAINS[c] $searchTerm))"),
                        {QVariant::fromValue(EntityName{QStringLiteral("WebBookmark")}),
                         QVariant::fromValue(EntityName{QStringLiteral("Password")}),
                         QVariant::fromValue(EntityName{QStringLiteral("SerialNumber")})})
                        .value();
    const bool labels = identifier == u"all" || identifier == u"label";
    const bool tags = identifier == u"all" || identifier == u"tag";
    const bool contents = identifier == u"all" || identifier == u"contents";
    // The controller's own function splits the text, so both sides judge the same words. How it
    // splits is covered by the rows with several spaces and with a repeated word.
    const QStringList words = OGItemSearchFieldController::searchWords(text);

    auto items = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item")));
    Names names;
    for (const ObjectRef& item : std::as_const(*items)) {
        // Trashed items are left out because init() has the Library selected; for a folder this
        // would be wrong. Without the check for no words, the loop below would not run, "all"
        // would stay true and every item would count as found.
        if (item->value(u"inTrash").toBool() || words.isEmpty())
            continue;
        // Every word has to be found, but each may be found in a different place: "kiln bisque"
        // takes "Kiln log", whose name holds the first word and whose text the second.
        bool all = true;
        for (const QString& word : words) {
            bool found =
                predicate && predicate->evaluate(QVariant::fromValue(item), {{QStringLiteral("searchTerm"), word}});
            if (labels) {
                const ObjectRef label = item->value(u"label").value<ObjectRef>();
                found = found || (label && label->value(u"name").toString().contains(word, Qt::CaseInsensitive));
            }
            // One matching tag is enough, and two words may be matched by two different tags of
            // the item.
            if (tags) {
                for (const ObjectRef& tag : item->value(u"tags").value<ObjectSet>())
                    found = found || tag->value(u"name").toString().contains(word, Qt::CaseInsensitive);
            }
            // The text is read from the note and not from the index, so a word the index missed or
            // took for an operator shows up as a difference.
            if (contents) {
                if (auto note = std::dynamic_pointer_cast<OGNote>(item))
                    found = found || note->stringValue().contains(word, Qt::CaseInsensitive);
            }
            all = all && found;
        }
        if (all)
            names << item->value(u"name").toString();
    }
    names.sort();
    return names;
}

void tst_OGItemSearchFieldController::theOlderSwitchingKeyIsCarriedOverOnce()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Asks for stored values only. initTestCase() stored this key before the window was created,
    // so its absence means that the field has read and removed it.
    QVERIFY(!defaults.persistentContains(
        OGItemSearchFieldController::OlderClearFilterPredicateWhenSwitchingCollectionsKey));
    // Carried over at the window's creation (init() has since removed it again).
    QCOMPARE(
        defaults.registeredDefaults().value(OGItemSearchFieldController::ClearSearchStringWhenSwitchingCollectionsKey),
        QVariant(true));
    // initTestCase() stores none of these three, so what is read here is what the field and its
    // editor start with.
    QVERIFY(defaults.boolForKey(OGItemSearchFieldController::UseSearchKitForContentSearchesKey));
    QVERIFY(defaults.boolForKey(OGItemSearchFieldController::CompletionEnabledKey));
    QCOMPARE(defaults.doubleForKey(OGItemSearchFieldAutocompletingFieldEditor::CompletionDelayKey), 0.5);
}

void tst_OGItemSearchFieldController::theMenuNamesWhatIsSearched()
{
    QMenu* menu = search()->searchFilterMenu();
    QVERIFY(menu);
    QStringList titles;
    QStringList identifiers;
    for (QAction* item : menu->actions()) {
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
        identifiers << item->data().toString();
    }
    // The order matters below, where items are picked by position: with the separator at 1,
    // "Contents" is 3 and "Name" is 5.
    QCOMPARE(titles, (QStringList{"All", "-", "Comments", "Contents", "Label", "Name", "Tag"}));
    QCOMPARE(identifiers, (QStringList{"all", "", "comments", "contents", "label", "name", "tag"}));

    // Choosing an item names it in the field, checks it and is remembered.
    menu->actions().at(5)->trigger();
    QCOMPARE(search()->searchFilterIdentifier(), QStringLiteral("name"));
    QCOMPARE(search()->searchField()->placeholderText(), QStringLiteral("Search Name"));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey(OGItemSearchFieldController::FilterIdentifierKey),
             QStringLiteral("name"));
    // The menu is not opened here, so the signal Qt sends before showing one is emitted by hand;
    // the check marks and the enabled state are brought up to date then.
    emit menu->aboutToShow();
    QVERIFY(menu->actions().at(5)->isChecked());
    QVERIFY(!menu->actions().at(0)->isChecked());
    QVERIFY(menu->actions().at(3)->isEnabled());

    // Without a content index, "Contents" cannot be chosen.
    OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
    emit menu->aboutToShow();
    QVERIFY(!menu->actions().at(3)->isEnabled());
    QVERIFY(!search()->isSearchFilterIdentifierEnabled(QStringLiteral("contents")));
    // Put back before the flags are checked, since "all" and "contents" are expected to search the
    // content, and for the tests that follow.
    OGManagedSearchIndex::setSearchIndex(m_index, OGBlobStringRepSearchIndexIdentifier);

    // The field's flags follow: names of tags under "Tag" and "All" only.
    const QList<std::tuple<QString, bool, bool, bool>> flags{
        {"all", true, true, true},        {"tag", true, false, false},   {"label", false, true, false},
        {"contents", false, false, true}, {"name", false, false, false}, {"comments", false, false, false}};
    // Nothing is waited for: setSearchFilterIdentifier() has to bring the field editor's flags up
    // to date before it returns.
    for (const auto& [identifier, tags, labels, content] : flags) {
        search()->setSearchFilterIdentifier(identifier);
        QCOMPARE(search()->fieldEditor()->completesTagNames(), tags);
        QCOMPARE(search()->fieldEditor()->completesLabelNames(), labels);
        QCOMPARE(search()->isSearchingContent(), content);
        QVERIFY(!search()->fieldEditor()->allowsUndo());
    }
}

void tst_OGItemSearchFieldController::theStoredIdentifierComesBackOrFallsBackToAll_data()
{
    QTest::addColumn<QString>("stored");
    // Whether a content index is registered while the controller starts; "contents" can be taken
    // from the defaults only if one is.
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("a known one") << "tag" << true << "tag"
                                 << "Search Tag";
    QTest::newRow("contents with the index") << "contents" << true << "contents"
                                             << "Search Contents";
    QTest::newRow("contents without it") << "contents" << false << "all"
                                         << "Search All";
    QTest::newRow("an unknown one") << "everything" << true << "all"
                                    << "Search All";
    // An empty stored string is treated like an unknown identifier.
    QTest::newRow("none") << "" << true << "all"
                          << "Search All";
}

void tst_OGItemSearchFieldController::theStoredIdentifierComesBackOrFallsBackToAll()
{
    QFETCH(QString, stored);
    QFETCH(bool, withIndex);
    QFETCH(QString, taken);
    QFETCH(QString, placeholder);
    // Has to be stored before awakeFromNib(), which is where the controller takes it up.
    UserDefaults::standardUserDefaults().setString(OGItemSearchFieldController::FilterIdentifierKey, stored);
    if (!withIndex)
        OGManagedSearchIndex::setSearchIndex(nullptr, OGBlobStringRepSearchIndexIdentifier);
    // A second controller beside the window's, which has long read its identifier. It shares the
    // window's array controllers, and these are set before it wakes.
    OGItemSearchFieldController controller;
    controller.setItemsArrayController(m_window->itemsArrayController());
    controller.setCollectionsArrayController(m_window->collectionsArrayController());
    controller.awakeFromNib();
    // Put back before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the later tests without an index.
    OGManagedSearchIndex::setSearchIndex(m_index, OGBlobStringRepSearchIndexIdentifier);
    QCOMPARE(controller.searchFilterIdentifier(), taken);
    QCOMPARE(controller.searchField()->placeholderText(), placeholder);
    // No window has taken this field in, so the test deletes it.
    delete controller.searchField();
}

void tst_OGItemSearchFieldController::delaysFollowTheLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("delay");
    // From one character to four the pause falls by 100 milliseconds for each, 500, 400, 300, 200,
    // and then stays at 200. An emptied field does not continue the row upwards but gets the
    // shortest pause as well.
    QTest::newRow("empty") << 0 << 200;
    QTest::newRow("1") << 1 << 500;
    QTest::newRow("2") << 2 << 400;
    QTest::newRow("3") << 3 << 300;
    QTest::newRow("4") << 4 << 200;
    QTest::newRow("40") << 40 << 200;
}

void tst_OGItemSearchFieldController::delaysFollowTheLength()
{
    QFETCH(int, length);
    QFETCH(int, delay);
    // Asks the static function alone, so neither a field nor a timer takes part.
    QCOMPARE(OGItemSearchFieldController::searchDelayMilliseconds(length), delay);
}

void tst_OGItemSearchFieldController::searchesFindTheirItems_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Names>("expected");
    // The Library is selected for each row. Expected names have to be written in sorted order,
    // because searchFor() returns them sorted.
    QTest::newRow("name") << "name"
                          << "glaze" << Names{"Glaze recipes"};
    QTest::newRow("name, trashed left out") << "name"
                                            << "old" << Names{};
    // Neither the order of the words nor their case counts.
    QTest::newRow("name, two words") << "name"
                                     << "RECIPES glaze" << Names{"Glaze recipes"};
    QTest::newRow("name, several spaces") << "name"
                                          << "glaze    recipes" << Names{"Glaze recipes"};
    // The same word three times still asks for one thing. The password whose location is
    // "kiln-room router" is not found, as only names are searched.
    QTest::newRow("name, a word repeated in another case") << "name"
                                                           << "kiln KILN Kiln" << Names{"Kiln log"};
    // "glaze" is in one name and "kiln" in another, but no name holds both.
    QTest::newRow("name, words that match apart only") << "name"
                                                       << "glaze kiln" << Names{};
    // This row and the next take words that "all" finds in the URL and in the owner's data, to
    // show that "name" keeps to the name.
    QTest::newRow("name, no URL") << "name"
                                  << "clay.example" << Names{};
    QTest::newRow("name, no owner") << "name"
                                    << "quill" << Names{};
    QTest::newRow("comments") << "comments"
                              << "celadon" << Names{"Glaze recipes"};
    QTest::newRow("comments, no names") << "comments"
                                        << "forum" << Names{};
    QTest::newRow("all, bookmark URL") << "all"
                                       << "clay.example" << Names{"Pottery forum"};
    QTest::newRow("all, password location") << "all"
                                            << "kiln-room" << Names{"Studio wifi"};
    QTest::newRow("all, password account") << "all"
                                           << "apprentice" << Names{"Studio wifi"};
    QTest::newRow("all, owner name") << "all"
                                     << "mara quill" << Names{"Wheel software"};
    QTest::newRow("all, owner e-mail") << "all"
                                       << "mara@example.net" << Names{"Wheel software"};
    QTest::newRow("all, organization") << "all"
                                       << "ceramics" << Names{"Wheel software"};
    QTest::newRow("all, serial number") << "all"
                                        << "sn-4471" << Names{"Wheel software"};
    QTest::newRow("all, activation key") << "all"
                                         << "act-zx9" << Names{"Wheel software"};
    QTest::newRow("all, comment or label") << "all"
                                           << "celadon" << Names{"Glaze recipes", "Tea bowls"};
    QTest::newRow("all, tag") << "all"
                              << "stoneware" << Names{"Tea bowls"};
    QTest::newRow("all, text") << "all"
                               << "oxidation" << Names{"Glaze recipes"};
    // "Kiln log" comes in through its text, "Old glaze" stays out because it is in the trash.
    QTest::newRow("all, text and name") << "all"
                                        << "glaze" << Names{"Glaze recipes", "Kiln log"};
    // The first word is in the name and the second in the text, so neither the predicate nor the
    // index alone can answer this; their results have to be joined word by word.
    QTest::newRow("all, name and text in one item") << "all"
                                                    << "kiln bisque" << Names{"Kiln log"};
    QTest::newRow("label") << "label"
                           << "turq" << Names{"Shino test tiles"};
    QTest::newRow("label, not names") << "label"
                                      << "shino" << Names{};
    QTest::newRow("tag") << "tag"
                         << "stone" << Names{"Say \"OR\" (NOT) now", "Tea bowls"};
    QTest::newRow("tag, two tags") << "tag"
                                   << "stonew" << Names{"Tea bowls"};
    QTest::newRow("contents") << "contents"
                              << "cone" << Names{"Glaze recipes", "Kiln log"};
    QTest::newRow("contents, two words") << "contents"
                                         << "cone bisque" << Names{"Kiln log"};
    QTest::newRow("contents, trashed left out") << "contents"
                                                << "discarded" << Names{};
    QTest::newRow("contents, not names") << "contents"
                                         << "shino" << Names{};
    // What the content index would read as its own syntax is searched as written.
    QTest::newRow("contents, quoted") << "contents"
                                      << "\"quotes\"" << Names{"Odd signs"};
    // The quotes in the name of another note do not count here, since "contents" looks at the text
    // only.
    QTest::newRow("contents, a lone quote") << "contents"
                                            << "\"" << Names{"Odd signs"};
    QTest::newRow("contents, OR") << "contents"
                                  << "OR" << Names{"Odd signs"};
    QTest::newRow("contents, NOT") << "contents"
                                   << "NOT" << Names{"Odd signs"};
    QTest::newRow("contents, parentheses") << "contents"
                                           << "(brackets)" << Names{"Odd signs"};
    QTest::newRow("contents, an unclosed parenthesis") << "contents"
                                                       << "(brack" << Names{"Odd signs"};
    // None of the three signs stands in any text, so nothing is found. They must not be read as
    // operators without operands, nor as a blank search that gives the collection back.
    QTest::newRow("contents, operators alone") << "contents"
                                               << "& | !" << Names{};
    // Matches the end of "(brackets)", so text is found inside a word and not only from its
    // beginning.
    QTest::newRow("contents, a closing parenthesis") << "contents"
                                                     << "s)" << Names{"Odd signs"};
    // The text has "here" but no exclamation mark in front of it, so the sign has to count as part
    // of the word.
    QTest::newRow("contents, an exclamation mark") << "contents"
                                                   << "!here" << Names{};
    QTest::newRow("contents, percent") << "contents"
                                       << "100%" << Names{"Odd signs"};
    QTest::newRow("name, quotes") << "name"
                                  << "\"OR\"" << Names{"Say \"OR\" (NOT) now"};
    QTest::newRow("name, parentheses") << "name"
                                       << "(not)" << Names{"Say \"OR\" (NOT) now"};
    // Would find "Glaze recipes" if the star stood for any characters.
    QTest::newRow("name, a wildcard is a character") << "name"
                                                     << "gl*ze" << Names{};
    QTest::newRow("name, percent is a character") << "name"
                                                  << "%" << Names{};
    // One note has both words in its text, the other has both in its name.
    QTest::newRow("all, OR NOT") << "all"
                                 << "OR NOT" << Names{"Odd signs", "Say \"OR\" (NOT) now"};
    // The search still has to finish and say so, with nothing found; searchFor() would otherwise
    // give "<no answer>".
    QTest::newRow("all, control character") << "all" << QString(QChar(0x01)) << Names{};
}

void tst_OGItemSearchFieldController::searchesFindTheirItems()
{
    QFETCH(QString, identifier);
    QFETCH(QString, text);
    QFETCH(Names, expected);
    // Joined into one string so that a failure prints all the names on both sides.
    QCOMPARE(searchFor(identifier, text).join(u'|'), expected.join(u'|'));
    // Holds for rows without a match too: an empty answer is shown as an empty result and does not
    // bring the collection back.
    QCOMPARE(m_window->itemsArrayController()->contentBindingTarget(),
             int(OGItemsArrayController::SearchResultsContentBindingTarget));
}

// Many strings, each compared with the same rules applied object by object.
void tst_OGItemSearchFieldController::answersEqualThePredicatesInMemory()
{
    // Mostly short pieces, which match inside words and in several places at once, such as "ze re"
    // or "ro r", together with signs and operator words. The space makes two words of a piece, so
    // both have to be found, in any order.
    const QStringList strings{"e",      "o",         "gl",      "ze re", "co",      "ex",   "re",       "in", "a",
                              "ma qu",  "example",   "st",      "tea",   "n",       "kiln", "4",        "-",  "iron",
                              "cone 0", "ro r",      "OR",      "(",     "\"",      "at",   "or (NOT)", "S",  "mara .",
                              "wifi",   "celadon g", "tiles t", "Turq",  "forum o", "t e",  "hint of",  "10", "x"};
    const QStringList identifiers{"all", "name", "comments", "contents", "label", "tag"};
    for (const QString& identifier : identifiers) {
        for (const QString& text : strings) {
            const Names expected = expectedInMemory(identifier, text);
            const Names found = searchFor(identifier, text, false);
            if (found != expected)
                QFAIL(qPrintable(QStringLiteral("%1 \"%2\": found %3, expected %4")
                                     .arg(identifier, text, found.join(u'|'), expected.join(u'|'))));
        }
    }
}

void tst_OGItemSearchFieldController::blankStringsGiveTheCollectionBack()
{
    // A search with a result comes first, so that there is a binding to give up.
    QCOMPARE(searchFor(QStringLiteral("name"), QStringLiteral("glaze")), Names{"Glaze recipes"});
    OGItemsArrayController* items = m_window->itemsArrayController();
    QVERIFY(items->isBoundToSearchResults());
    QLineEdit* field = search()->searchField();
    Screenshot::writeWindow(m_window->window(), QStringLiteral("search-results"));
    field->selectAll();
    // Three spaces hold no word to search for. The binding goes only after the pause that follows
    // typing, hence the wait.
    QTest::keyClicks(field, QStringLiteral("   "));
    QTRY_VERIFY(!items->isBoundToSearchResults());
    QVERIFY(search()->searchResults().isEmpty());
    // Going back to the collection empties the field.
    QCOMPARE(field->text(), QString());
    QVERIFY(items->arrangedCount() > 0);
}

void tst_OGItemSearchFieldController::aNewKeystrokeCancelsTheRunningSearch()
{
    OGItemSearchFieldController* controller = search();
    controller->setSearchFilterIdentifier(QStringLiteral("all"));
    QLineEdit* field = controller->searchField();
    field->setText(QStringLiteral("e"));
    QSignalSpy finished(controller, &OGItemSearchFieldController::searchDidFinish);
    controller->performSearch();
    // The answer needs the event loop to arrive, and that has not run since performSearch(), so
    // the search must still be under way here.
    QVERIFY(controller->isSearching());
    // The user types on before the answer comes: that answer is never shown.
    QTest::keyClicks(field, QStringLiteral("lin"));
    // The running search ends with the keystroke itself, before the pause for the new text is
    // over.
    QVERIFY(!controller->isSearching());
    QVERIFY(finished.wait(10000));
    // The worker is through with both searches, and what it sent has arrived.
    bool drained = false;
    // Without this the count below would prove little: a late answer to "e" could still be on its
    // way. The callback says that the worker is through, and the extra turns of the event loop let
    // signals already queued be delivered.
    controller->worker()->afterPendingWork([&drained] { drained = true; });
    QTRY_VERIFY(drained);
    runEventLoopTurns();
    // Two searches were started and one may report; the field then holds "elin", the first letter
    // with the three typed after it.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(namesOf(controller->searchResults()), expectedInMemory(QStringLiteral("all"), QStringLiteral("elin")));
}

// The worker reads the library as saved; what the window's context has
// changed since is judged from the objects themselves.
void tst_OGItemSearchFieldController::unsavedChangesAreJudgedAsTheyAre()
{
    // Leaves a search standing under "name". From here on nothing is typed: each change in the
    // context has to start the next search by itself.
    QCOMPARE(searchFor(QStringLiteral("name"), QStringLiteral("bowls")), Names{"Tea bowls"});
    QSignalSpy finished(search(), &OGItemSearchFieldController::searchDidFinish);
    ObjectRef bowls = m_context->objectWithID(search()->searchResults().first());
    bowls->setValue(u"name", QStringLiteral("Tea cups"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(search()->searchResults()), Names{});
    // Its saved name lacks "bowls", so the worker alone could not find it. The step before tried
    // the opposite, a saved match that no longer holds.
    ObjectRef tiles = m_labelled;
    tiles->setValue(u"name", QStringLiteral("Shino bowls"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(search()->searchResults()), Names{"Shino bowls"});
    // A new item, not yet saved.
    insert(QStringLiteral("Note"), QStringLiteral("Rice bowls"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(search()->searchResults()), (Names{"Rice bowls", "Shino bowls"}));
    // Drops both new names and the inserted note, so later tests find the library as saved. The
    // rollback is itself a change that has to be searched again, and the first result returns.
    m_context->rollback();
    m_context->processPendingChanges();
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(search()->searchResults()), Names{"Tea bowls"});
}

// A long answer starts with the first items the words' own predicate finds,
// in the list's order; both parts carry the list's keys beside the IDs, and
// the whole answer says how many items it ran over.
void tst_OGItemSearchFieldController::theWorkerAnswersAFirstPartWithTheListsValues()
{
    // A worker of its own, apart from the window's, which is given the coordinator and not the
    // context, as it reads the saved library.
    OGItemSearchWorker worker(m_context->coordinator());
    OGItemSearchRequest request;
    request.words = {QStringLiteral("glaze")};
    // This predicate looks at names only, and the content search adds what the text holds. That is
    // what lets the first part differ from the whole answer.
    request.predicate = Predicate::fromFormat(QStringLiteral("name CONTAINS[c] $searchTerm"));
    request.contentSearch = OGItemSearchRequest::ContentSearch::EachWord;
    request.contentIndexIdentifier = OGBlobStringRepSearchIndexIdentifier;
    // Limits the search to items outside the trash; "Old glaze" would match the name predicate
    // otherwise.
    request.targetPredicate = Predicate::fromFormat(QStringLiteral("inTrash == NO"));
    // "tags" is asked for only to show that the answer leaves a to-many key out.
    request.valueKeys = {QStringLiteral("name"), QStringLiteral("tags")};
    request.sortDescriptors = {SortDescriptor(QStringLiteral("name"), true)};
    // With a limit of 1 the first part can hold just "Glaze recipes", the first match by name.
    request.firstMatchesLimit = 1;
    request.countsTargets = true;
    QList<OGItemSearchAnswer> answers;
    // Both signals append to the same list, so the position of an answer shows the order in which
    // the two came.
    connect(&worker, &OGItemSearchWorker::firstMatchesFound, this,
            [&](const OGItemSearchAnswer& answer) { answers.append(answer); });
    connect(&worker, &OGItemSearchWorker::searchFinished, this,
            [&](const OGItemSearchAnswer& answer) { answers.append(answer); });
    worker.search(request);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);

    const auto names = [](const OGItemSearchAnswer& answer) {
        // Only stored attributes come: a to-many key is left to the list.
        if (!answer.values || answer.values->keys() != QStringList{QStringLiteral("name")})
            return QStringList{QStringLiteral("(no values)")};
        // Keeps the order of the answer, unlike namesOf(), so that the sort descriptors are tested
        // too.
        QStringList read;
        for (const QVariant& value : answer.values->value(QStringLiteral("name")))
            read.append(value.toString());
        return read;
    };
    QVERIFY(answers.at(0).partial);
    QCOMPARE(namesOf(answers.at(0).matches), Names{"Glaze recipes"});
    QCOMPARE(names(answers.at(0)), QStringList{"Glaze recipes"});
    // The first part is sent without a count, which reads as -1.
    QCOMPARE(answers.at(0).targetCount, -1);
    QVERIFY(!answers.at(1).partial);
    // The whole answer adds the note whose text holds the word, in the
    // list's order, and leaves the trashed one out.
    QCOMPARE(names(answers.at(1)), (QStringList{"Glaze recipes", "Kiln log"}));
    QCOMPARE(namesOf(answers.at(1).matches), (Names{"Glaze recipes", "Kiln log"}));
    // Counted separately with the same predicate as the request's, so the number follows the
    // library if the setup gains items.
    auto notTrashed = m_context->count(FetchRequest(m_context->coordinator()->model()->entity(u"Item"),
                                                    Predicate::fromFormat(QStringLiteral("inTrash == NO"))));
    QVERIFY_OK(notTrashed);
    QCOMPARE(answers.at(1).targetCount, *notTrashed);
}

void tst_OGItemSearchFieldController::editingANoteWhileSearchingContentsSearchesAgainOnceIndexed()
{
    // No text holds "zircon" yet. The search ends with nothing but stays in the field, ready to be
    // run again.
    QCOMPARE(searchFor(QStringLiteral("contents"), QStringLiteral("zircon")), Names{});
    auto note = std::dynamic_pointer_cast<OGNote>(m_kilnNote);
    // The test itself does not save. The new text ends up in the store and stays there for the
    // tests after this one, so it keeps "glaze", by which switchingCollections() finds this note.
    QVERIFY(note->setAttributedStringValue(AttributedString(QStringLiteral("Bisque at cone 04, zircon glaze next"))));
    // Saved by the field, indexed, and searched again when the index says so.
    QTRY_VERIFY_WITH_TIMEOUT(!m_context->hasChanges(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(namesOf(search()->searchResults()), Names{"Kiln log"}, 10000);
}

void tst_OGItemSearchFieldController::switchingCollections()
{
    OGItemsArrayController* items = m_window->itemsArrayController();
    OGCollectionsArrayController* collections = m_window->collectionsArrayController();
    // By default another collection ends the search.
    QCOMPARE(searchFor(QStringLiteral("all"), QStringLiteral("glaze")), (Names{"Glaze recipes", "Kiln log"}));
    collections->setSelectedObjectIDs({m_folder->objectID()});
    // Checked without waiting: the search ends while the selection changes.
    QVERIFY(!items->isBoundToSearchResults());
    QCOMPARE(search()->searchField()->text(), QString());

    // Kept on: the same words over the new collection; several collections
    // are searched together.
    UserDefaults::standardUserDefaults().setBool(
        OGItemSearchFieldController::ClearSearchStringWhenSwitchingCollectionsKey, false);
    // Back to the Library first, with the field still empty, so the next search starts from the
    // same place as the first one did.
    collections->setSelectedObjectIDs({m_library->objectID()});
    QCOMPARE(searchFor(QStringLiteral("all"), QStringLiteral("glaze")), (Names{"Glaze recipes", "Kiln log"}));
    QSignalSpy finished(search(), &OGItemSearchFieldController::searchDidFinish);
    // Selecting the folder is all that happens here; the word in the field is searched over it
    // without a keystroke.
    collections->setSelectedObjectIDs({m_folder->objectID()});
    QVERIFY(finished.wait(10000));
    QVERIFY(items->isBoundToSearchResults());
    // A folder shows its trashed items too.
    QCOMPARE(namesOf(search()->searchResults()), (Names{"Kiln log", "Old glaze"}));
    // These are the items searched over, not the matches. In this folder the two are the same, as
    // "glaze" is in the text of one note and in the name of the other.
    QCOMPARE(namesOf(search()->targetObjects()), (Names{"Kiln log", "Old glaze"}));
    collections->setSelectedObjectIDs({m_folder->objectID(), m_library->objectID()});
    QVERIFY(finished.wait(10000));
    // "Old glaze" comes from the folder although the Library leaves it out, and "Kiln log", which
    // is in both, appears once.
    QCOMPARE(namesOf(search()->searchResults()), (Names{"Glaze recipes", "Kiln log", "Old glaze"}));
    // The folder's items change: searched again over them.
    collections->setSelectedObjectIDs({m_folder->objectID()});
    QVERIFY(finished.wait(10000));
    // The glaze note takes the place of the kiln note, unsaved, so the new search has to go by the
    // folder as it is in the context.
    m_folder->setValue(u"items", QVariant::fromValue(ObjectSet{m_trashedNote, m_glazeNote}));
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(search()->searchResults()), (Names{"Glaze recipes", "Old glaze"}));
    // Gives the folder its saved items back. The switching default is left to init(), which
    // removes it before the next test.
    m_context->rollback();
    m_context->processPendingChanges();
}

void tst_OGItemSearchFieldController::theFindStringAndTheDurationLine()
{
    UserDefaults::standardUserDefaults().setBool(OGItemSearchFieldController::LogSearchDurationsKey, true);
    // Made before the search, so that the line logged at its end is caught.
    LogCapture log;
    QCOMPARE(searchFor(QStringLiteral("name"), QStringLiteral("recipes glaze")), Names{"Glaze recipes"});
    UserDefaults::standardUserDefaults().removeObject(OGItemSearchFieldController::LogSearchDurationsKey);
    // Of the words typed, the first one is handed to the text finder.
    QCOMPARE(OGTextFinder::sharedTextFinder()->findString(), QStringLiteral("recipes"));
    // Matches a whole message such as "Search took 0.0123 seconds; 1 matches.", with exactly four
    // decimals; the 1 is the single item found above.
    const QRegularExpression line(QStringLiteral("^Search took \\d+\\.\\d{4} seconds; 1 matches\\.$"));
    bool logged = false;
    for (const LoggedLine& entry : log.lines())
        logged = logged || line.match(entry.message).hasMatch();
    QVERIFY2(logged, "no duration line");
    // Nothing found leaves the find string alone.
    QCOMPARE(searchFor(QStringLiteral("name"), QStringLiteral("nothing-like-it")), Names{});
    QCOMPARE(OGTextFinder::sharedTextFinder()->findString(), QStringLiteral("recipes"));
}

void tst_OGItemSearchFieldController::completionCandidates_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    // Tags and labels in one list, as the field gathers them under "all". "Red" is there twice,
    // for a tag and a label of the same name.
    const QStringList names{"stoneware", "Stonecutter", "Turquoise", "Celadon Green", "Red", "Red"};
    QTest::newRow("a prefix, sorted") << "st" << names << QStringList{"Stonecutter", "stoneware"};
    QTest::newRow("any case") << "STONEW" << names << QStringList{"stoneware"};
    // Nothing is left to complete, so the list stays empty, although case differs.
    QTest::newRow("the whole name typed") << "Stoneware" << names << QStringList{};
    // "Reduction" begins with the same letters, so there is still a choice, and the name already
    // typed is offered along with it.
    QTest::newRow("the whole name among longer ones")
        << "red" << QStringList{"Red", "Reduction"} << QStringList{"Red", "Reduction"};
    QTest::newRow("a tag and a label of one name") << "re" << names << QStringList{"Red"};
    // "Green" is the second word of a label; only the beginning of the whole name counts.
    QTest::newRow("inside a name") << "green" << names << QStringList{};
    // Compared as plain text, "Tag 10" would come before "tag 2"; the numbers are compared by
    // value and case is ignored.
    QTest::newRow("numbers by value") << "tag" << QStringList{"Tag 10", "tag 2", "Tag 1"}
                                      << QStringList{"Tag 1", "tag 2", "Tag 10"};
    // An empty string begins every name, so without a rule for it the whole list would be offered.
    QTest::newRow("nothing typed") << "" << names << QStringList{};
}

void tst_OGItemSearchFieldController::completionCandidates()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QCOMPARE(OGItemSearchFieldAutocompletingFieldEditor::completionsForPartialWord(typed, names), expected);
}

// Typing under "Tag" offers the tags after the pause; browsing leaves the
// typed word (and the search) alone; Return takes the candidate.
void tst_OGItemSearchFieldController::theFieldCompletesTagNamesWithReturnOnly()
{
    OGItemSearchFieldController* controller = search();
    controller->setSearchFilterIdentifier(QStringLiteral("tag"));
    OGItemSearchFieldAutocompletingFieldEditor* field = controller->fieldEditor();
    // The list opens for a field on the screen only (in the toolbar, or alone).
    field->window()->show();
    field->window()->activateWindow();
    // A field has the keyboard focus only while its window is active, so this is waited for before
    // anything is typed.
    QVERIFY(QTest::qWaitForWindowActive(field->window()));
    field->setFocus();
    // A hundredth of a second in place of the usual half, to open the list soon after the last
    // key.
    field->setCompletionDelay(0.01);
    auto& completion = OGTextViewCompletionController::sharedController();
    QStringList offered;
    QStringList seen;
    QTimer poll;
    // The keys for the list are sent from a timer, as soon as the list is seen to run. Once
    // "offered" is filled the function does nothing more, so Down and Return are sent a single
    // time.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!completion.isRunning() || !offered.isEmpty())
            return;
        offered = completion.completions();
        // Moves from "Stonecutter", the first candidate, to "stoneware". The field is read before
        // Return, to show that browsing has not changed what was typed.
        QTest::keyClick(field, Qt::Key_Down);
        seen << field->text();
        QTest::keyClick(field, Qt::Key_Return);
    });
    poll.start(5);
    QTest::keyClicks(field, QStringLiteral("ston"));
    QTRY_VERIFY(!offered.isEmpty());
    QTRY_VERIFY(!completion.isRunning());
    poll.stop();
    QCOMPARE(offered, (QStringList{"Stonecutter", "stoneware"}));
    QCOMPARE(seen, QStringList{"ston"});
    QCOMPARE(field->text(), QStringLiteral("stoneware"));
    QSignalSpy finished(controller, &OGItemSearchFieldController::searchDidFinish);
    // Nothing more is typed, so taking the candidate is enough to start the search. The result
    // proves which word was searched: "ston" would have found the note tagged "Stonecutter" as
    // well.
    QVERIFY(finished.wait(10000));
    QCOMPARE(namesOf(controller->searchResults()), Names{"Tea bowls"});

    // Nothing is offered with completion off.
    field->setCompletionEnabled(false);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("st"));
    // Asked straight after the keys: with completion off, not even the pause before the list may
    // begin.
    QVERIFY(!field->isCompletionPending());
    // The field belongs to the window all tests share, so completion and its half second are put
    // back.
    field->setCompletionEnabled(true);
    field->setCompletionDelay(0.5);
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the code moc
// generates for it has to be included below it.
VARNOTH_TEST_MAIN(tst_OGItemSearchFieldController)
#include "tst_OGItemSearchFieldController.moc"
