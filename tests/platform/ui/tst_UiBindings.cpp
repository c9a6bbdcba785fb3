// Widgets bound to key paths, driven with QTest on a real store: line edits,
// check boxes and combo boxes; editing through the context; refused values;
// the preferences file read and written by Python's plistlib.

#include "UiStoreFixture.h"

#include "support/DefaultsControllerServices.h"
#include "support/ExternalProcess.h"
#include "support/ui/DialogScript.h"

#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityClassRegistry.h"
#include "platform/ui/Binding.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/Marker.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/UserDefaultsController.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

using namespace objectstore;
using ui::KeyValue;

namespace {

// Names starting with "#" are refused by validation; "explode" is a
// computed key whose code fails.
class CheckedNote : public ManagedObject
{
public:
    // Only the name key is checked here. Every other key, and a name that passes, goes on to the
    // base class, so the model's own rules still apply.
    bool validateValue(QStringView key, Value& value, Error* error) override
    {
        if (key == u"name" && value.toString().startsWith(u'#')) {
            // The caller may pass a null error pointer and still gets the refusal through the
            // return value.
            if (error)
                *error = Error::withDescription(Error::CocoaDomain, 1024, QStringLiteral("Names cannot start with #."));
            return false;
        }
        return ManagedObject::validateValue(key, value, error);
    }

protected:
    // Throws only for "explode". Other unknown keys, such as the URLString used further down, get
    // the base class's treatment, so the two failures can be told apart.
    Value valueForUndefinedKey(QStringView key) const override
    {
        if (key == u"explode")
            throw OGException(OGException::InternalInconsistencyException, QStringLiteral("computed key failed"));
        return ManagedObject::valueForUndefinedKey(key);
    }
};

// Refuses text with "!" when setting it back: the model keeps upper case.
class UpperCase : public ui::ValueTransformer
{
public:
    // Model to widget: a stored "Straße" is shown as "straße".
    QVariant transformedValue(const QVariant& value) const override { return value.toString().toLower(); }
    // Widget to model: "good" is stored as "GOOD", while "bad!" throws before anything is
    // converted, so the caller gets no value to store.
    QVariant reverseTransformedValue(const QVariant& value) const override
    {
        if (value.toString().contains(u'!'))
            throw OGException(OGException::InvalidArgumentException, QStringLiteral("no exclamation marks"));
        return value.toString().toUpper();
    }
    bool allowsReverseTransformation() const override { return true; }
};

// Plain observable object for bindings that need no store. Writing through setProperty emits the
// notify signal when the value changes; assigning m_tag or m_on directly emits nothing.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int tag MEMBER m_tag NOTIFY tagChanged)
    Q_PROPERTY(bool on MEMBER m_on NOTIFY onChanged)
public:
    using QObject::QObject;
    int m_tag = 0;
    bool m_on = true;
signals:
    void tagChanged();
    void onChanged();
};

// Message boxes count as top-level widgets even when they have a parent, so sheets attached to a
// test window are found too.
void closeErrorSheets()
{
    // The list is a copy made before the loop, so closing a box does not disturb the iteration.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget))
            widget->close();
    }
}

} // namespace

// One store stays open for the whole run, while each test function and each data row gets a fresh
// window. Widgets belong to that window; controllers are locals of the test, so they are destroyed
// before the widgets bound to them.
class tst_UiBindings : public QObject
{
    Q_OBJECT

private:
    UiStore m_store;
    // Valid only between init() and cleanup(); deleting it also deletes every widget a test
    // created on it.
    QWidget* m_window = nullptr;

    // Needs the window and layout made by init(). The window owns the returned field, so tests
    // never delete it.
    QLineEdit* field()
    {
        auto* field = new QLineEdit(m_window);
        m_window->layout()->addWidget(field);
        return field;
    }

private slots:
    // The class is registered before the store opens, so notes read from it can already be created
    // as CheckedNote. The refusal and "explode" tests depend on that.
    void initTestCase()
    {
        EntityClassRegistry::instance().registerClass<CheckedNote>(QStringLiteral("TestNote"));
        QVERIFY(m_store.open());
    }

    void init()
    {
        m_window = new QWidget;
        // Passing the window to the constructor installs the layout on it, which is what field()
        // gets back from layout().
        new QVBoxLayout(m_window);
        m_window->show();
    }

    // Runs after a failed test as well, so leftover sheets and unsaved edits do not leak into the
    // next one.
    void cleanup()
    {
        closeErrorSheets();
        delete m_window;
        // Discards unsaved model changes. For example, the second row of the first test asks for
        // "abc" again after the first row has renamed that note.
        m_store.context().rollback();
    }

    void lineEditCommitsWhenEditingFinishes_data()
    {
        QTest::addColumn<bool>("continuous");
        QTest::newRow("on editing finished") << false;
        QTest::newRow("continuously") << true;
    }

    // Without the continuous option the typed text waits in the field, and both the context and
    // the controller report editing until Return. With it each keystroke is stored, so nothing is
    // ever pending.
    void lineEditCommitsWhenEditingFinishes()
    {
        QFETCH(bool, continuous);
        const ObjectRef note = m_store.item(QStringLiteral("abc"));
        ui::ObjectController controller;
        controller.setContentObject(note);
        QLineEdit* edit = field();
        ui::BindingOptions options;
        options.continuouslyUpdatesValue = continuous;
        ui::bind(edit, QStringLiteral("value"), &controller, QStringLiteral("selection.name"), options);
        QCOMPARE(edit->text(), u"abc");

        // Selecting first makes the typing replace the old text; otherwise the field would hold
        // "abcxy".
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("xy"));
        QCOMPARE(note->value(u"name").toString(), continuous ? u"xy" : u"abc");
        QCOMPARE(m_store.context().isEditing(), !continuous);
        QCOMPARE(controller.isEditing(), !continuous);
        // Return ends editing and stores the waiting text. In the continuous row the value is
        // already "xy" and must simply stay so.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(note->value(u"name").toString(), u"xy");
        QVERIFY(!m_store.context().isEditing());

        // The model's changes reach the field.
        note->setValue(u"name", QStringLiteral("from the model"));
        QCOMPARE(edit->text(), u"from the model");
    }

    // Follows typed text from the field into the note by commitEditing(), then into the store file
    // by save(), and reads it back through a second stack. The saved name survives the rollback in
    // cleanup().
    void typedTextReachesAnotherContextAfterSave()
    {
        const ObjectRef note = m_store.item(QStringLiteral("50% off"));
        const QString uuid = note->value(u"uuid").toString();
        ui::ObjectController controller;
        controller.setContentObject(note);
        QLineEdit* edit = field();
        ui::bind(edit, QStringLiteral("value"), &controller, QStringLiteral("selection.name"));
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("Typed name"));
        QVERIFY(m_store.context().isEditing());
        // Pending text has not touched the note yet, so the object does not count as changed
        // before the commit.
        QVERIFY(!note->isUpdated());

        QVERIFY(m_store.context().commitEditing());
        QVERIFY(!m_store.context().isEditing());
        QVERIFY(m_store.context().save());

        // A separate stack on the same file shares no objects with the first context, so the name
        // found there must have been saved.
        UiStore other;
        other.stack = ObjectStoreFixture::open(m_store.path());
        QVERIFY(other.stack);
        // Looks the note up by uuid because its name is the very thing that changed.
        FetchRequest request(other.stack.coordinator->model()->entity(u"Item"),
                             Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid}));
        const auto found = other.context().fetchObjects(request);
        // Tests that the fetch succeeded before looking at its size.
        QVERIFY(found && found->size() == 1);
        QCOMPARE(found->first()->value(u"name").toString(), u"Typed name");
    }

    // The two rows refuse at different points: the transformer throws before a value exists, while
    // validation rejects a value already converted. Only the transformer row stores something
    // other than what was typed, "GOOD" for "good".
    void refusedValueKeepsTheText_data()
    {
        QTest::addColumn<bool>("throughTransformer");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("reverse transformer") << true << "bad!"
                                             << "good"
                                             << "GOOD";
        QTest::newRow("validation") << false << "#bad"
                                    << "good"
                                    << "good";
    }

    // A refusal must leave the typed text in the field, the old name in the note and the edit
    // pending. Typing an acceptable value then clears the error and the pending state.
    void refusedValueKeepsTheText()
    {
        QFETCH(bool, throughTransformer);
        QFETCH(QString, refused);
        QFETCH(QString, accepted);
        QFETCH(QString, stored);
        const ObjectRef note = m_store.item(QStringLiteral("Straße"));
        ui::ObjectController controller;
        controller.setContentObject(note);
        QLineEdit* edit = field();
        ui::BindingOptions options;
        if (throughTransformer)
            options.valueTransformer = std::make_shared<UpperCase>();
        ui::Binding* binding =
            ui::bind(edit, QStringLiteral("value"), &controller, QStringLiteral("selection.name"), options);

        // Each refusal is presented as a sheet on the field's window; the
        // script dismisses them as Escape would.
        DialogScript dialogs(DialogScript::Unscripted::IsRecorded);
        edit->selectAll();
        QTest::keyClicks(edit, refused);
        // Return triggers the first commit attempt, which fails and brings up the sheet.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(dialogs.waitForDialogs(1));
        QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::AlertSheet);
        QCOMPARE(dialogs.records().at(0).window, edit->window());
        QCOMPARE(dialogs.records().at(0).message, binding->lastError().localizedDescription());
        QCOMPARE(edit->text(), refused);
        QCOMPARE(note->value(u"name").toString(), u"Straße");
        QVERIFY(!binding->lastError().isNull());
        // Still pending: a save must not go ahead without it.
        QVERIFY(m_store.context().isEditing());
        // Committing again retries the same text and fails again; the false result is what tells a
        // caller not to save.
        QVERIFY(!m_store.context().commitEditing());
        QVERIFY(!ui::commitEditingAndRestoreFirstResponder(m_store.context()));
        QCOMPARE(edit->text(), refused);
        closeErrorSheets();

        edit->selectAll();
        QTest::keyClicks(edit, accepted);
        // No Return is sent this time: the commit itself has to fetch the text from the field.
        QVERIFY(m_store.context().commitEditing());
        QCOMPARE(note->value(u"name").toString(), stored);
        QVERIFY(binding->lastError().isNull());
        QVERIFY(!m_store.context().isEditing());
    }

    // Each row pairs a selection and key path with the expected text, placeholder and read-only
    // state. An empty or mixed value stays editable, whereas a missing selection, an inapplicable
    // key or a failing key makes the field read-only.
    void markersAndPlaceholders_data()
    {
        // Note names separated by "|"; an empty string means that nothing is selected.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("one") << "Alpha"
                             << "selection.name" << true << "Alpha"
                             << "" << false;
        // The note has no label, so the path ends in nil: an empty field without a placeholder,
        // still editable.
        QTest::newRow("nil") << "alpha"
                             << "selection.label.name" << true << ""
                             << "" << false;
        QTest::newRow("no selection") << ""
                                      << "selection.name" << true << ""
                                      << "No Selection" << true;
        // The two names differ only in case and must still count as different values.
        QTest::newRow("multiple values") << "Alpha|alpha"
                                         << "selection.name" << true << ""
                                         << "Multiple Values" << false;
        // This row and the next use the same key. When raising is on, the field is left without a
        // placeholder; when it is off, it says "Not Applicable".
        QTest::newRow("not applicable, raising") << "Alpha"
                                                 << "selection.URLString" << true << ""
                                                 << "" << true;
        QTest::newRow("not applicable") << "Alpha"
                                        << "selection.URLString" << false << ""
                                        << "Not Applicable" << true;
        QTest::newRow("model code fails") << "Alpha"
                                          << "selection.explode" << true << ""
                                          << "" << true;
    }

    void markersAndPlaceholders()
    {
        QFETCH(QString, content);
        QFETCH(QString, keyPath);
        QFETCH(bool, raises);
        QFETCH(QString, text);
        QFETCH(QString, placeholder);
        QFETCH(bool, readOnly);
        QVariantList items;
        // Skipping empty parts turns "" into no names at all rather than one empty name.
        for (const QString& name : content.split(u'|', Qt::SkipEmptyParts))
            items.append(QVariant::fromValue(m_store.item(name)));
        ui::ObjectController controller;
        // A single note is passed bare; none or several are passed as a list, so both forms of
        // content are covered.
        controller.setContent(items.size() == 1 ? items.first() : QVariant(items));
        QLineEdit* edit = field();
        ui::BindingOptions options;
        options.raisesForNotApplicableKeys = raises;
        ui::bind(edit, QStringLiteral("value"), &controller, keyPath, options);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->placeholderText(), placeholder);
        QCOMPARE(edit->isReadOnly(), readOnly);
    }

    // Two boxes share one key, one of them through a negating transformer, so a click on either
    // must show up reversed in the other.
    void checkBoxFollowsAndSets()
    {
        const ObjectRef first = m_store.item(QStringLiteral("Alpha"));
        const ObjectRef second = m_store.item(QStringLiteral("éclair"));
        ui::ObjectController controller;
        controller.setContentObject(first);
        auto* box = new QCheckBox(QStringLiteral("Flagged"), m_window);
        auto* unflagged = new QCheckBox(QStringLiteral("Not flagged"), m_window);
        ui::bind(box, QStringLiteral("value"), &controller, QStringLiteral("selection.flagged"));
        ui::BindingOptions negate;
        negate.valueTransformerName = QStringLiteral("NSNegateBoolean");
        ui::bind(unflagged, QStringLiteral("value"), &controller, QStringLiteral("selection.flagged"), negate);
        QVERIFY(!box->isChecked());
        QVERIFY(unflagged->isChecked());

        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(first->value(u"flagged").toBool(), true);
        QVERIFY(!unflagged->isChecked());
        // A click is stored at once, unlike typed text, and leaves no edit pending.
        QVERIFY(!m_store.context().isEditing());
        // The negated box is unchecked here, so the click checks it, and its true is reversed to
        // false on the way to the note.
        QTest::mouseClick(unflagged, Qt::LeftButton);
        QCOMPARE(first->value(u"flagged").toBool(), false);
        QVERIFY(!box->isChecked());

        // Several objects that disagree: mixed; a click sets them all.
        second->setValue(u"flagged", true);
        // The first note is now false and the second true, which gives the mixed state below.
        controller.setContent(QVariantList{QVariant::fromValue(first), QVariant::fromValue(second)});
        QCOMPARE(box->checkState(), Qt::PartiallyChecked);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(box->checkState(), Qt::Checked);
        QVERIFY(first->value(u"flagged").toBool() && second->value(u"flagged").toBool());

        // Nothing to edit: disabled.
        controller.setContent({});
        QVERIFY(!box->isEnabled());
    }

    // One controller supplies the list of labels and another the note whose label is selected, so
    // the items and the selection change independently.
    void comboBoxContentAndSelection()
    {
        const ObjectRef note = m_store.item(QStringLiteral("Alpha"));
        ui::ObjectController labels;
        FetchRequest request(m_store.stack.coordinator->model()->entity(u"Label"));
        // Sorting by displayIndex fixes the order that the index checks below rely on: Red at 0,
        // Green at 1.
        request.sortDescriptors = {SortDescriptor(QStringLiteral("displayIndex"), true)};
        const auto allLabels = m_store.context().fetchObjects(request);
        QVERIFY(allLabels && allLabels->size() == 3);
        QVariantList labelList;
        for (const ObjectRef& label : *allLabels)
            labelList.append(QVariant::fromValue(label));
        labels.setContent(labelList);
        ui::ObjectController selection;
        selection.setContentObject(note);

        auto* combo = new QComboBox(m_window);
        // These three bindings work together: "content" supplies the objects behind the items,
        // "contentValues" their titles, and "selectedObject" the item matching the note's label.
        ui::bind(combo, QStringLiteral("content"), &labels, QStringLiteral("content"));
        ui::bind(combo, QStringLiteral("contentValues"), &labels, QStringLiteral("content.name"));
        ui::bind(combo, QStringLiteral("selectedObject"), &selection, QStringLiteral("selection.label"));
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(1), u"Green");
        QCOMPARE(combo->currentText(), u"Red");

        // Down moves from index 0 to 1, and the note receives the label object itself, not its
        // title.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(note->value(u"label").value<ObjectRef>(), allLabels->at(1));
        note->setValue(u"label", QVariant::fromValue(allLabels->at(2)));
        QCOMPARE(combo->currentIndex(), 2);
        // A renamed label renames its item.
        allLabels->at(0)->setValue(u"name", QStringLiteral("Scarlet"));
        QCOMPARE(combo->itemText(0), u"Scarlet");

        // Tags of fixed items, and an index.
        Settings settings;
        // Assigned directly, without a signal, which is enough because the binding reads the value
        // when it is made.
        settings.m_tag = 20;
        auto* tags = new QComboBox(m_window);
        // The second argument is the item's user data, which serves as its tag: 20 selects
        // "Twenty" whatever its position.
        tags->addItem(QStringLiteral("Ten"), 10);
        tags->addItem(QStringLiteral("Twenty"), 20);
        tags->addItem(QStringLiteral("Thirty"), 30);
        ui::bind(tags, QStringLiteral("selectedTag"), &settings, QStringLiteral("tag"));
        QCOMPARE(tags->currentText(), u"Twenty");
        QTest::keyClick(tags, Qt::Key_Down);
        QCOMPARE(settings.m_tag, 30);
        ui::bind(tags, QStringLiteral("selectedIndex"), &settings, QStringLiteral("tag"));
        // Goes through setProperty so that tagChanged is emitted. The value 0 is a valid index but
        // matches none of the tags 10, 20 and 30.
        settings.setProperty("tag", 0);
        QCOMPARE(tags->currentIndex(), 0);
    }

    // Several bindings of one kind combine: a widget is enabled only if all its "enabled" values
    // are true, and hidden if at least one "hidden" value is true.
    void enabledAndHiddenAddUp()
    {
        Settings first, second;
        auto* edit = field();
        ui::bind(edit, QStringLiteral("enabled"), &first, QStringLiteral("on"));
        ui::bind(edit, QStringLiteral("enabled"), &second, QStringLiteral("on"));
        QVERIFY(edit->isEnabled());
        second.setProperty("on", false);
        QVERIFY(!edit->isEnabled());
        second.setProperty("on", true);
        QVERIFY(edit->isEnabled());

        ui::bind(edit, QStringLiteral("hidden"), &first, QStringLiteral("on"));
        ui::BindingOptions negate;
        negate.valueTransformerName = QStringLiteral("NSNegateBoolean");
        ui::bind(edit, QStringLiteral("hidden"), &second, QStringLiteral("on"), negate);
        // The first object gives true and the negated second gives false, and one true is enough
        // to hide the field.
        QVERIFY(edit->isHidden());
        // Both "hidden" values are now false, so the field is shown again. The same change turns
        // one "enabled" value false, so it is also disabled.
        first.setProperty("on", false);
        QVERIFY(!edit->isHidden());
        QVERIFY(!edit->isEnabled());
        // Unbinding goes by name and removes both bindings of that name, so two calls clear all
        // four.
        ui::unbind(edit, QStringLiteral("enabled"));
        ui::unbind(edit, QStringLiteral("hidden"));
        QCOMPARE(ui::bindings(edit).size(), 0);
    }

    void committingRestoresFocus()
    {
        const ObjectRef note = m_store.item(QStringLiteral("Tag 10"));
        ui::ObjectController controller;
        controller.setContentObject(note);
        QLineEdit* name = field();
        QLineEdit* comments = field();
        ui::bind(name, QStringLiteral("value"), &controller, QStringLiteral("selection.name"));
        ui::bind(comments, QStringLiteral("value"), &controller, QStringLiteral("selection.comments"));
        m_window->activateWindow();
        // Keyboard focus depends on the window being active, and activation arrives
        // asynchronously, so the test waits for it before setting focus.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        comments->setFocus();
        QTest::keyClicks(comments, QStringLiteral("noted"));
        QVERIFY(ui::commitEditingAndRestoreFirstResponder(m_store.context()));
        QCOMPARE(note->value(u"comments").toString(), u"noted");
        // The commit must leave the focus on the field being edited, not on the first field or
        // nowhere.
        QCOMPARE(m_window->focusWidget(), comments);
    }

    // Checks the preferences file in both directions: a click must be readable by another process,
    // and that process's change must come back to the check box.
    void preferenceCheckBoxAndPlistlib()
    {
        DefaultsControllerServices services;
        const QString key = QStringLiteral("OGCollectionsDisplayCounts");
        auto* box = new QCheckBox(QStringLiteral("Show counts"), m_window);
        ui::bind(box, QStringLiteral("value"), &ui::UserDefaultsController::shared(), QStringLiteral("values.") + key);
        QVERIFY(!box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton);
        // Nothing here flushes the defaults explicitly, so the click alone must get the value into
        // this file before Python reads it.
        const QString path = UserDefaults::standardUserDefaults().filePath();

        // Prints the type along with the value, so a flag written as a number would show up as
        // "int 1" and fail.
        const QString read = QStringLiteral("import plistlib, sys\n"
                                            "with open(sys.argv[1], 'rb') as f: v = plistlib.load(f)[sys.argv[2]]\n"
                                            "print(type(v).__name__, v)\n");
        ProcessResult result = runPython(read, {path, key});
        QVERIFY2(result.ok(), result.report());
        // Trimming removes the line ending that print adds.
        QCOMPARE(result.out.trimmed(), QByteArray("bool True"));

        // Another process writes the file (atomically, as our own writes do).
        const QString write = QStringLiteral("import plistlib, sys, os\n"
                                             "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f)\n"
                                             "d[sys.argv[2]] = False\n"
                                             "with open(sys.argv[1] + '.new', 'wb') as f: plistlib.dump(d, f)\n"
                                             "os.replace(sys.argv[1] + '.new', sys.argv[1])\n");
        // The script replaces the file in one step, so a reader finds either the old contents or
        // the new, never half a file.
        result = runPython(write, {path, key});
        QVERIFY2(result.ok(), result.report());
        // The change is noticed asynchronously, so the check is repeated while events are
        // processed, until it holds or times out.
        QTRY_VERIFY(!box->isChecked());
    }
};

VARNOTH_TEST_MAIN(tst_UiBindings)
#include "tst_UiBindings.moc"
