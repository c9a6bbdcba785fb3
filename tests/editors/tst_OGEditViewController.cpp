// The editor base on a real library: which registry entry serves a
// selection, how controllers are built from entries, how the edited object
// is replaced, the search terms handed to highlighting, and the item
// commands with their validation, reached through the responder interface
// as menus reach them.
#include "editors/OGEditViewController.h"
#include "editors/OGSelectionMessageEditViewController.h"

#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

// A null reference reads as "none", so an event such as "will none -> Kiln log" shows that the
// controller was empty before the change.
QString nameOf(const ObjectRef& object)
{
    return object ? object->value(u"name").toString() : QStringLiteral("none");
}

// Records what the base asks of a subclass; its pane is one name field
// bound to the edited object, so a typed edit is pending until committed.
class RecordingEditor : public OGEditViewController
{
    Q_OBJECT
    Q_PROPERTY(QString greeting MEMBER greeting)
    Q_PROPERTY(int answer MEMBER answer)

public:
    using OGEditViewController::OGEditViewController;

    // Calls in the order the base made them. Tests empty it just before the step they examine, so
    // the expected list holds that step alone.
    QStringList events;
    // One inner list per highlightSearchTerms() call, so a test can tell no call at all from a
    // call with an empty list.
    QList<QStringList> highlighted;
    // Counts the calls that really reached the pane, which is how the tests see that the base
    // leaves an unmarked pane alone.
    int clears = 0;
    // This and minimum are what the two overrides below return; a test sets them before it asks
    // for highlighting.
    bool diacriticInsensitive = false;
    int minimum = 1;
    // Written through the Qt property of the same name when an entry's RuntimeAttributes are
    // applied, as is answer; nothing in this class sets them.
    QString greeting;
    int answer = 0;
    // The view owns the field. It is null until loadView() has run, and QPointer turns null again
    // when the view is deleted.
    QPointer<QLineEdit> nameField;

    // Runs while the controller still holds the old object, so both names can be recorded. The old
    // name is read at this moment, which also shows whether a typed edit had already been
    // committed to it.
    void willChangeContent(const ObjectRef& content, ui::ObjectController* controller) override
    {
        events << QStringLiteral("will %1 -> %2")
                      .arg(nameOf(ui::KeyValue::toStored(controller->content())), nameOf(content));
    }
    // Here the controller already holds the new object, so the recorded name is that of the
    // replacement.
    void didChangeContentForController(ui::ObjectController* controller) override
    {
        events << QStringLiteral("did %1").arg(nameOf(ui::KeyValue::toStored(controller->content())));
    }
    // Marking is reported by the pane itself: the flag set here is what later makes the base clear
    // before new terms and enables the clearing action.
    void highlightSearchTerms(const QStringList& terms) override
    {
        highlighted << terms;
        setHasHighlightedSearchTerms(true);
    }
    // Dropping the flag is part of clearing. If it stayed set, the pane would still count as
    // marked and the next request would clear it again.
    void clearHighlightedSearchTerms() override
    {
        ++clears;
        setHasHighlightedSearchTerms(false);
    }
    bool supportsDiacriticInsensitiveSearchTermHighlighting() const override { return diacriticInsensitive; }
    int minimumSearchTermLengthForHighlighting() const override { return minimum; }

protected:
    // The 320 by 200 size is what idealFrameSize() is expected to report once the view exists. The
    // binding goes through the controller's selection, not one object, so the field follows
    // whichever note or password is set later.
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->resize(320, 200);
        nameField = new QLineEdit(view);
        ui::bind(nameField, QStringLiteral("value"), objectController(), QStringLiteral("selection.name"));
        return view;
    }
};

// Builds one registry entry. Without a class name the key is left out altogether, which makes the
// base class itself serve the kind.
QVariantMap entry(const QString& kind, const QStringList& classes, const QString& className = {})
{
    QVariantMap map{{QStringLiteral("ControllerKind"), kind}, {QStringLiteral("EditableClasses"), classes}};
    if (!className.isEmpty())
        map.insert(QStringLiteral("ControllerClassname"), className);
    return map;
}

// Asks the controller about a command as a menu would and returns the item with the text, state
// and enabled flag it was given. represented stands for the data a menu entry carries, such as a
// label's ID.
ui::ValidatedItem validated(OGEditViewController& controller, const QString& action, const QVariant& represented = {},
                            bool inMainMenu = false)
{
    ui::ValidatedItem item;
    item.action = action;
    item.kind = ui::ValidatedItem::Kind::MenuItem;
    item.representedObject = represented;
    item.inMainMenu = inMainMenu;
    // An action the controller does not answer gets a text no menu uses, so a comparison of the
    // title fails with a readable reason.
    if (!controller.validateItem(item))
        item.text = QStringLiteral("<not answered>");
    return item;
}

} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around each test function and each
// data row, so every row starts with a new context and without an editor.
class tst_OGEditViewController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kindForSelection_data();
    void kindForSelection();
    void controllersFromEntries();
    void unknownClassGivesNoController();
    void shippedRegistry();

    void searchTerms_data();
    void searchTerms();
    void highlightingClearsFirstAndTheActionResets();

    void sameObjectRunsNothing();
    void anotherObjectCommitsTheTypedEdit();
    void clearingSkipsTheSteps();

    void flagAndLabelCommands();
    void linkAndExportNeedContent();
    void printingInTheBaseBeepsAndLogs();

private:
    ObjectRef make(const QString& entity, const QString& name);
    RecordingEditor* recordingEditor();

    // Declared before the editor and therefore destroyed after it; the editor's object controller
    // may still hold objects of this context.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<RecordingEditor> m_editor;
    // Holds what a test installs, such as a replacement registry, until cleanup() ends it.
    TestServices m_services;
};

void tst_OGEditViewController::initTestCase()
{
    // Every context made in init() needs this coordinator, so the run stops here if the library
    // cannot be opened.
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // Ties the name an entry gives as ControllerClassname to a factory. Once is enough for the
    // whole run, and it must come before recordingEditor() looks the name up.
    OGEditViewController::registerControllerClass(
        QStringLiteral("RecordingEditor"),
        [](const QVariantMap& configuration) { return new RecordingEditor(configuration); });
}

void tst_OGEditViewController::init()
{
    // A context per test over the one shared coordinator: objects a test inserted but did not save
    // are not met by the next one.
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
}

void tst_OGEditViewController::cleanup()
{
    // The editor goes first because its controller can still refer to an object of the context
    // that is reset next.
    m_editor.reset();
    m_context.reset();
    m_services.end();
    // controllersFromEntries() points this at a temporary folder that is deleted when the test
    // returns. Cleared here, it is also undone when that test stops early at a failed check.
    ui::setStringTablesFolder(QString());
}

// Sets the name by key, so the same helper serves notes, passwords, bookmarks and labels. The
// object is inserted but not saved.
ObjectRef tst_OGEditViewController::make(const QString& entity, const QString& name)
{
    ObjectRef object = m_context->insertNewObject(entity);
    object->setValue(u"name", name);
    return object;
}

// Installs a registry with a single entry and builds the editor through the normal lookup by kind.
// m_editor owns the result, and the returned pointer is good until cleanup() or the next call. It
// is null if no RecordingEditor came back, hence the check in each caller.
RecordingEditor* tst_OGEditViewController::recordingEditor()
{
    m_services.install(&OGEditViewController::setRegistryForTesting,
                       QVariantList{entry(QStringLiteral("Recording"), {}, QStringLiteral("RecordingEditor"))});
    m_editor.reset(
        qobject_cast<RecordingEditor*>(OGEditViewController::editViewControllerWithKind(QStringLiteral("Recording"))));
    // Loads the view at once, because nameField does not exist before loadView() has run.
    if (m_editor)
        m_editor->view();
    return m_editor.get();
}

// Each row names the entities to create and the kind expected for them; an empty kind means that
// no entry serves the selection.
void tst_OGEditViewController::kindForSelection_data()
{
    QTest::addColumn<QStringList>("entities");
    QTest::addColumn<QString>("kind");

    QTest::newRow("nothing") << QStringList() << "NoSelection";
    // The number of objects decides, not their classes: two notes do not get the Notes entry.
    QTest::newRow("two notes") << QStringList{"Note", "Note"} << "MultipleSelection";
    QTest::newRow("a note and a password") << QStringList{"Note", "Password"} << "MultipleSelection";
    QTest::newRow("a note") << QStringList{"Note"} << "Notes";
    // Serials stands before MoreSerials in the registry and names the class second in its own
    // list, so the whole list of an entry has to be searched before moving on.
    QTest::newRow("listed by two entries: the first wins") << QStringList{"SerialNumber"} << "Serials";
    // OGWebBookmark derives from OGItem, which an entry lists: not served.
    QTest::newRow("subclass of a listed class") << QStringList{"WebBookmark"} << "";
    // An object nobody serves gives an empty kind and does not fall back to one of the two message
    // kinds.
    QTest::newRow("class in no entry") << QStringList{"Password"} << "";
}

void tst_OGEditViewController::kindForSelection()
{
    QFETCH(QStringList, entities);
    QFETCH(QString, kind);

    m_services.install(
        &OGEditViewController::setRegistryForTesting,
        QVariantList{
            entry(QStringLiteral("Notes"), {QStringLiteral("OGNote")}),
            entry(QStringLiteral("Items"), {QStringLiteral("OGItem")}),
            entry(QStringLiteral("Serials"), {QStringLiteral("OGImageArchive"), QStringLiteral("OGSerialNumber")}),
            entry(QStringLiteral("MoreSerials"), {QStringLiteral("OGSerialNumber")}),
            entry(QStringLiteral("NoSelection"), {}),
            entry(QStringLiteral("MultipleSelection"), {}),
        });
    QList<ObjectRef> objects;
    for (const QString& entity : entities)
        objects << make(entity, entity);
    QCOMPARE(OGEditViewController::editViewControllerKindForObjects(objects), kind);
    // The call for a single object has to agree with the one for a list of one.
    if (objects.size() == 1)
        QCOMPARE(OGEditViewController::editViewControllerKindForObject(objects.first()), kind);
}

void tst_OGEditViewController::controllersFromEntries()
{
    QTemporaryDir strings;
    QVERIFY(strings.isValid());
    QFile table(strings.filePath(QStringLiteral("Localizable.json")));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write(R"({"Greeting": "Good day to you"})");
    table.close();
    // Must happen before the controllers are built, since the localised greeting is looked up
    // while the attributes are applied.
    ui::setStringTablesFolder(strings.path());

    QVariantMap recording =
        entry(QStringLiteral("Recording"), {QStringLiteral("OGNote")}, QStringLiteral("RecordingEditor"));
    // The two sizes are written with different spacing and one has a fraction, so the parser has
    // to accept both forms.
    recording.insert(QStringLiteral("ViewMinSize"), QStringLiteral("{120, 80.5}"));
    recording.insert(QStringLiteral("ViewMaxSize"), QStringLiteral("{ 900 , 700 }"));
    recording.insert(QStringLiteral("SupportsPrinting"), true);
    recording.insert(QStringLiteral("ToolbarConfigurationName"), QStringLiteral("OGEditorWindow"));
    recording.insert(QStringLiteral("RuntimeAttributes"),
                     QVariantList{
                         QVariantMap{{"KeyPath", "greeting"}, {"Value", "Greeting"}, {"Localized", true}},
                         // Marked for localisation but no string: set as it is.
                         QVariantMap{{"KeyPath", "answer"}, {"Value", 42}, {"Localized", true}},
                     });
    QVariantMap plain = entry(QStringLiteral("Plain"), {});
    // "Greeting" is also a key in the table above. With Localized false it must stay "Greeting"
    // and not become "Good day to you".
    plain.insert(QStringLiteral("RuntimeAttributes"),
                 QVariantList{QVariantMap{{"KeyPath", "objectName"}, {"Value", "Greeting"}, {"Localized", false}}});
    m_services.install(&OGEditViewController::setRegistryForTesting, QVariantList{recording, plain});

    // Controllers come back in registry order as plain pointers that the caller owns; the two
    // unique_ptrs below take them over.
    const QList<OGEditViewController*> all = OGEditViewController::loadAllRegisteredEditViewControllers();
    QCOMPARE(all.size(), 2);
    std::unique_ptr<OGEditViewController> first(all.at(0));
    std::unique_ptr<OGEditViewController> second(all.at(1));

    auto* editor = qobject_cast<RecordingEditor*>(first.get());
    QVERIFY(editor);
    QCOMPARE(editor->kind(), QStringLiteral("Recording"));
    // The identifier is a fixed prefix followed by the kind, so it differs between entries served
    // by the same class.
    QCOMPARE(editor->identifier(), QStringLiteral("com.orlenwick.varnoth.OGEditViewController.Recording"));
    QCOMPARE(editor->toolbarConfigurationName(), QStringLiteral("OGEditorWindow"));
    QVERIFY(editor->supportsPrinting() && editor->canPrint());
    QCOMPARE(editor->greeting, QStringLiteral("Good day to you"));
    QCOMPARE(editor->answer, 42);
    QVERIFY(!editor->isEmbeddedEditor());
    // Has to be checked before view() is called: without a loaded view there is no size to report.
    QCOMPARE(editor->idealFrameSize(), QSizeF(0, 0));
    editor->view();
    QCOMPARE(editor->viewMinSize(), QSizeF(120, 80.5));
    QCOMPARE(editor->viewMaxSize(), QSizeF(900, 700));
    // The view's size once it is loaded, and the object controller follows the content.
    QCOMPARE(editor->idealFrameSize(), QSizeF(320, 200));
    QCOMPARE(editor->objectControllers(), QList<ui::ObjectController*>{editor->objectController()});

    // No class named: the base itself; an unlocalised value stays as written.
    QCOMPARE(second->metaObject(), &OGEditViewController::staticMetaObject);
    QCOMPARE(second->objectName(), QStringLiteral("Greeting"));
    QVERIFY(!second->supportsPrinting());
    QVERIFY(second->toolbarConfigurationName().isEmpty());
}

void tst_OGEditViewController::unknownClassGivesNoController()
{
    m_services.install(
        &OGEditViewController::setRegistryForTesting,
        QVariantList{
            entry(QStringLiteral("Ghost"), {QStringLiteral("OGNote")}, QStringLiteral("OGGhostEditViewController")),
            entry(QStringLiteral("Recording"), {}, QStringLiteral("RecordingEditor")),
        });
    // Must exist before the lookups below, as it is their log lines that are counted.
    LogCapture log;
    QVERIFY(!OGEditViewController::editViewControllerWithKind(QStringLiteral("Ghost")));
    QVERIFY(!OGEditViewController::editViewControllerWithKind(QStringLiteral("NoSuchKind")));
    const QList<OGEditViewController*> all = OGEditViewController::loadAllRegisteredEditViewControllers();
    // The entry that cannot be built is left out of the list; it does not leave a null pointer in
    // it.
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first()->kind(), QStringLiteral("Recording"));
    delete all.first();

    QStringList lines;
    for (const LoggedLine& line : log.lines())
        lines << line.message;
    // Ghost is tried twice, once by kind and once when all entries are loaded, and each attempt
    // logs the missing class. NoSuchKind is asked for once.
    QCOMPARE(lines.filter(QStringLiteral("OGGhostEditViewController")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("NoSuchKind")).size(), 1);
}

// The registry the program ships: the item kinds and the two message panes,
// each for the window toolbar; the message panes build on every branch.
void tst_OGEditViewController::shippedRegistry()
{
    // Nothing is installed in this test, so the lookup uses the program's own registry.
    const QVariantList registry = OGEditViewController::registry();
    QStringList kinds;
    for (const QVariant& element : registry) {
        kinds << element.toMap().value(QStringLiteral("ControllerKind")).toString();
        QCOMPARE(element.toMap().value(QStringLiteral("ToolbarConfigurationName")).toString(),
                 QStringLiteral("OGEditorWindow"));
    }
    // The comparison includes the order, which matters because the first entry that lists a class
    // wins.
    QCOMPARE(kinds,
             (QStringList{"NoteEditor", "PasswordEditor", "SerialNumberEditor", "WebBookmarkEditor", "WebArchiveEditor",
                          "ImageArchiveEditor", "PDFArchiveEditor", "NoSelection", "MultipleSelection"}));

    const QList<std::pair<QString, QString>> served{{"Note", "NoteEditor"},
                                                    {"Password", "PasswordEditor"},
                                                    {"SerialNumber", "SerialNumberEditor"},
                                                    {"WebBookmark", "WebBookmarkEditor"},
                                                    {"WebArchive", "WebArchiveEditor"},
                                                    {"ImageArchive", "ImageArchiveEditor"},
                                                    {"PDFArchive", "PDFArchiveEditor"}};
    // Each entity is really created, so the match runs on the class the model gives it and not on
    // its name.
    for (const auto& [entity, kind] : served)
        QCOMPARE(OGEditViewController::editViewControllerKindForObject(make(entity, entity)), kind);

    for (const auto& [kind, message] :
         {std::pair{QStringLiteral("NoSelection"), QStringLiteral("No Selection")},
          std::pair{QStringLiteral("MultipleSelection"), QStringLiteral("Multiple Selection")}}) {
        std::unique_ptr<OGEditViewController> pane(OGEditViewController::editViewControllerWithKind(kind));
        auto* messagePane = qobject_cast<OGSelectionMessageEditViewController*>(pane.get());
        QVERIFY(messagePane);
        QCOMPARE(messagePane->message(), message);
        // The message is known from the start, but the label is read only after the view has been
        // loaded.
        messagePane->view();
        QCOMPARE(messagePane->messageLabel()->text(), message);
        QCOMPARE(messagePane->messageLabel()->alignment(), Qt::AlignCenter);
    }
}

// Expected terms are the trimmed string with its runs of white space collapsed, then its words
// from longest to shortest. In the first row that gives "café au", then "café" and "cafe" with
// four letters each, then "au" with two.
void tst_OGEditViewController::searchTerms_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<bool>("diacriticInsensitive");
    QTest::addColumn<QStringList>("terms");

    // The whole string comes first, the accented word and its plain
    // spelling (equal lengths keep their order), the short word last.
    QTest::newRow("café and a two-letter word")
        << "café  au" << 1 << false << QStringList{"café au", "café", "cafe", "au"};
    // Such a pane finds "cafe" for "café" without help, so the plain spelling is not added.
    QTest::newRow("a pane that ignores accents itself")
        << "café  au" << 1 << true << QStringList{"café au", "café", "au"};
    // The first letter is an E followed by a combining accent, the last a single accented
    // character. Both lose the accent in the added "ETE", while the typed form is passed on
    // unchanged, once as the whole string and once as its only word.
    QTest::newRow("decomposed accent, case kept")
        << QString::fromUtf8("E\xCC\x81T\xC3\x89") << 1 << false
        << QStringList{QString::fromUtf8("E\xCC\x81T\xC3\x89"), QString::fromUtf8("E\xCC\x81T\xC3\x89"), "ETE"};
    // With one word the whole string and the word are the same, and the duplicate stays in the
    // list.
    QTest::newRow("one word twice") << "kiln" << 1 << false << QStringList{"kiln", "kiln"};
    // "firing" has six letters and "glaze" five, so the words change places compared with the
    // typed string.
    QTest::newRow("tabs and line ends collapse")
        << "\tglaze \n firing " << 1 << false << QStringList{"glaze firing", "firing", "glaze"};
    QTest::newRow("only spaces") << "    " << 1 << false << QStringList();
    QTest::newRow("empty") << "" << 1 << false << QStringList();
    // The minimum is inclusive: "def" has exactly three letters and stays, "a" and "bc" go. The
    // whole string is measured as a whole and passes with eight characters.
    QTest::newRow("short words dropped, whole string kept")
        << "a bc def" << 3 << false << QStringList{"a bc def", "def"};
    // Length is taken after trimming: the typed string has four characters, but "ab" has two and
    // falls under the minimum of three.
    QTest::newRow("whole string under the minimum") << " ab " << 3 << false << QStringList();
}

void tst_OGEditViewController::searchTerms()
{
    QFETCH(QString, search);
    QFETCH(int, minimum);
    QFETCH(bool, diacriticInsensitive);
    QFETCH(QStringList, terms);

    QCOMPARE(OGEditViewController::searchTermsFromSearchString(search, minimum, diacriticInsensitive), terms);

    // The pane receives the same list, and only when there is one.
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    // The base asks the pane for both values, so setting them here must lead to the same list as
    // passing them to the static function above.
    editor->minimum = minimum;
    editor->diacriticInsensitive = diacriticInsensitive;
    editor->highlightSearchTermsFromSearchString(search);
    // Without terms the pane is not called at all, so the expected value is an empty outer list
    // and not a list holding one empty list.
    QCOMPARE(editor->highlighted, terms.isEmpty() ? QList<QStringList>() : QList<QStringList>{terms});
}

void tst_OGEditViewController::highlightingClearsFirstAndTheActionResets()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    QVERIFY(!validated(*editor, QStringLiteral("clearHighlightedSearchTerms")).enabled);

    editor->highlightSearchTermsFromSearchString(QStringLiteral("kiln"));
    // Nothing was marked before, so the first request does not clear.
    QCOMPARE(editor->clears, 0);
    QVERIFY(editor->hasHighlightedSearchTerms());
    QVERIFY(validated(*editor, QStringLiteral("clearHighlightedSearchTerms")).enabled);

    // New terms replace the marked ones; a string of spaces only clears.
    editor->highlightSearchTermsFromSearchString(QStringLiteral("glaze"));
    QCOMPARE(editor->clears, 1);
    editor->highlightSearchTermsFromSearchString(QStringLiteral("   "));
    QCOMPARE(editor->clears, 2);
    // Still two, from "kiln" and "glaze": the string of spaces yields no terms and reached the
    // pane only as a clear.
    QCOMPARE(editor->highlighted.size(), 2);
    QVERIFY(!editor->hasHighlightedSearchTerms());

    // The action acts only on marked terms.
    QVERIFY(editor->performAction(QStringLiteral("clearHighlightedSearchTerms"), nullptr));
    // The action counts as handled even with nothing marked, but the pane is not asked to clear
    // again.
    QCOMPARE(editor->clears, 2);
    editor->highlightSearchTermsFromSearchString(QStringLiteral("kiln"));
    QVERIFY(editor->performAction(QStringLiteral("clearHighlightedSearchTerms"), nullptr));
    QCOMPARE(editor->clears, 3);
    QVERIFY(!editor->hasHighlightedSearchTerms());
}

void tst_OGEditViewController::sameObjectRunsNothing()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    const ObjectRef note = make(QStringLiteral("Note"), QStringLiteral("Kiln log"));
    editor->setControllerContent(note);
    // Filling an empty controller runs both steps too, with "none" as the old object.
    QCOMPARE(editor->events, (QStringList{"will none -> Kiln log", "did Kiln log"}));
    QCOMPARE(editor->nameField->text(), QStringLiteral("Kiln log"));

    // Keys typed into the field stay in the controller's pending edit; the note keeps its name
    // until something commits it.
    QTest::keyClicks(editor->nameField, QStringLiteral(" 2"));
    QVERIFY(editor->objectController()->isEditing());
    editor->events.clear();
    editor->setControllerContent(note);
    QCOMPARE(editor->events, QStringList());
    // The edit is still the user's: neither committed nor dropped.
    QVERIFY(editor->objectController()->isEditing());
    // The two differ on purpose: the note has the stored name, the field the typed one. Setting
    // the same object again must not bring them together in either direction.
    QCOMPARE(nameOf(note), QStringLiteral("Kiln log"));
    QCOMPARE(editor->nameField->text(), QStringLiteral("Kiln log 2"));
}

void tst_OGEditViewController::anotherObjectCommitsTheTypedEdit()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    const ObjectRef first = make(QStringLiteral("Note"), QStringLiteral("Glaze tests"));
    const ObjectRef second = make(QStringLiteral("Password"), QStringLiteral("Studio wifi"));
    // Both objects are stored before the typing starts, so the save further down has the committed
    // name to write.
    QVERIFY_OK(m_context->save());
    editor->setControllerContent(first);
    QTest::keyClicks(editor->nameField, QStringLiteral(", cone 6"));
    QCOMPARE(nameOf(first), QStringLiteral("Glaze tests"));

    editor->events.clear();
    editor->setControllerContent(second);
    // The old name already contains ", cone 6", which proves the order: commit the edit, call
    // willChangeContent(), replace the object, call didChangeContentForController().
    QCOMPARE(editor->events, (QStringList{"will Glaze tests, cone 6 -> Studio wifi", "did Studio wifi"}));
    QVERIFY(!editor->objectController()->isEditing());
    QCOMPARE(editor->controllerContent(), second);
    // The object controller works in the context of the object it was given.
    QCOMPARE(editor->objectController()->managedObjectContext(), m_context.get());
    QCOMPARE(editor->nameField->text(), QStringLiteral("Studio wifi"));

    QVERIFY_OK(m_context->save());
    // A second context reads the note from the store. Asking m_context would only show the object
    // in memory, not that the committed edit was saved.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    auto read = reader.existingObjectWithID(first->objectID());
    QVERIFY_OK(read);
    QCOMPARE(nameOf(*read), QStringLiteral("Glaze tests, cone 6"));
}

void tst_OGEditViewController::clearingSkipsTheSteps()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    const ObjectRef note = make(QStringLiteral("Note"), QStringLiteral("Wedging"));
    editor->setControllerContent(note);
    QTest::keyClicks(editor->nameField, QStringLiteral(" clay"));
    editor->events.clear();
    // Unlike setting another object, clearing neither commits the typed text nor calls the two
    // steps, so " clay" is lost.
    editor->clearControllerContent();
    QCOMPARE(editor->events, QStringList());
    QVERIFY(!editor->controllerContent());
    // The object went elsewhere: its pending edit is not written into it.
    QCOMPARE(nameOf(note), QStringLiteral("Wedging"));
}

void tst_OGEditViewController::flagAndLabelCommands()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    // The label lives in the same context as the note, so the two can be related and the ID in the
    // menu entry can be resolved there.
    const ObjectRef label = make(OGLabel::EntityName, QStringLiteral("Kiln"));
    const auto note = std::dynamic_pointer_cast<OGItem>(make(QStringLiteral("Note"), QStringLiteral("Firing")));
    QVERIFY(!validated(*editor, QStringLiteral("markAsFlagged")).enabled);
    editor->setControllerContent(note);

    // The title says what the command would do next, not the present state: an unflagged note
    // offers "Mark as Flagged" and a flagged one the reverse.
    QCOMPARE(validated(*editor, QStringLiteral("markAsFlagged")).text, QStringLiteral("Mark as Flagged"));
    QVERIFY(editor->performAction(QStringLiteral("markAsFlagged"), nullptr));
    QVERIFY(note->isFlagged());
    QCOMPARE(validated(*editor, QStringLiteral("markAsFlagged")).text, QStringLiteral("Mark as Unflagged"));
    QVERIFY(editor->performAction(QStringLiteral("markAsFlagged"), nullptr));
    QVERIFY(!note->isFlagged());

    // The label menu's entries: "None" carries no object, a label its ID.
    QAction none;
    QAction kiln;
    // The ID travels in the action's data. performAction() gets it from the sender, validation
    // gets the same value as the represented object.
    kiln.setData(QVariant::fromValue(label->objectID()));
    const QVariant kilnID = kiln.data();
    // A note without a label checks the "None" entry, whose represented value is an invalid
    // QVariant.
    QCOMPARE(validated(*editor, QStringLiteral("changeLabel"), QVariant()).state, Qt::Checked);
    QCOMPARE(validated(*editor, QStringLiteral("changeLabel"), kilnID).state, Qt::Unchecked);
    QVERIFY(editor->performAction(QStringLiteral("changeLabel"), &kiln));
    QCOMPARE(note->label(), label);
    QCOMPARE(validated(*editor, QStringLiteral("changeLabel"), kilnID).state, Qt::Checked);
    QCOMPARE(validated(*editor, QStringLiteral("changeLabel"), QVariant()).state, Qt::Unchecked);
    QVERIFY(validated(*editor, QStringLiteral("changeLabel"), kilnID).enabled);
    // The action has no data set, and that is what takes the label off the note.
    QVERIFY(editor->performAction(QStringLiteral("changeLabel"), &none));
    QVERIFY(!note->label());
}

void tst_OGEditViewController::linkAndExportNeedContent()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    for (const QString& action :
         {QStringLiteral("copyURIRepresentation"), QStringLiteral("export"), QStringLiteral("openInExternalViewer")})
        QVERIFY2(!validated(*editor, action).enabled, qPrintable(action));
    // The titles are filled in even while the commands are disabled; without an object the viewer
    // command keeps its general wording.
    QCOMPARE(validated(*editor, QStringLiteral("copyURIRepresentation")).text, QStringLiteral("Copy Item Link"));
    QCOMPARE(validated(*editor, QStringLiteral("openInExternalViewer")).text,
             QStringLiteral("View with External Viewer"));
    // The beeps are compared with a starting count, since other tests in the same run may have
    // beeped before.
    const int beeps = ui::beepCount();
    // Called directly, as menus would have the command disabled here. Without an object it beeps.
    editor->copyURIRepresentation();
    QCOMPARE(ui::beepCount(), beeps + 1);

    const auto bookmark =
        std::dynamic_pointer_cast<OGItem>(make(QStringLiteral("WebBookmark"), QStringLiteral("Clay")));
    editor->setControllerContent(bookmark);
    QVERIFY(validated(*editor, QStringLiteral("copyURIRepresentation")).enabled);
    QVERIFY(validated(*editor, QStringLiteral("export")).enabled);
    QVERIFY(editor->performAction(QStringLiteral("copyURIRepresentation"), nullptr));
    QCOMPARE(QApplication::clipboard()->text(), bookmark->URIString());
    // Still the one beep from the call without content: a successful copy is silent.
    QCOMPARE(ui::beepCount(), beeps + 1);
}

void tst_OGEditViewController::printingInTheBaseBeepsAndLogs()
{
    RecordingEditor* editor = recordingEditor();
    QVERIFY(editor);
    // The entry made by recordingEditor() does not mention printing, so the command starts
    // disabled.
    QVERIFY(!validated(*editor, QStringLiteral("printDocument")).enabled);
    editor->setSupportsPrinting(true);
    QVERIFY(validated(*editor, QStringLiteral("printDocument")).enabled);

    LogCapture log;
    const int beeps = ui::beepCount();
    editor->performAction(QStringLiteral("printDocument"), nullptr);
    QCOMPARE(ui::beepCount(), beeps + 1);
    QStringList lines;
    for (const LoggedLine& line : log.lines())
        lines << line.message;
    // The message names the class of the object at run time, so a pane that lacks its own
    // printDocument can be found from the log.
    QCOMPARE(lines.filter(QStringLiteral("RecordingEditor::printDocument must be overriden by subclasses")).size(), 1);
}

// The classes with Q_OBJECT are declared in a source file, so their generated meta-object code
// comes in through the .moc include that follows; its name has to match that of the source file.
VARNOTH_TEST_MAIN(tst_OGEditViewController)
#include "tst_OGEditViewController.moc"
