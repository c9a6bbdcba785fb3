// Key paths over stored objects, QObjects, maps and controllers; the object
// controller's selection and markers; the user-defaults controller.

#include "UiStoreFixture.h"

#include "platform/core/UserDefaults.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/KeyValue.h"
#include "platform/ui/Marker.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/UserDefaultsController.h"
#include "support/DefaultsControllerServices.h"
#include "support/TestPrograms.h"

#include <QSignalSpy>
#include <QTest>

using namespace objectstore;
using ui::KeyValue;
using ui::Marker;

namespace {

// A QObject with notifying properties, a child object and a map of parameters.
class Holder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER m_title NOTIFY titleChanged)
    Q_PROPERTY(Holder* child MEMBER m_child NOTIFY childChanged)
    Q_PROPERTY(QVariantMap parameters MEMBER m_parameters NOTIFY parametersChanged)

public:
    using QObject::QObject;
    // Emits even when the text is unchanged, so each call counts as exactly one change for an
    // observer.
    void setTitle(const QString& title)
    {
        // Stored before the signal goes out, because a directly connected observer may read the
        // property again from inside the emit.
        m_title = title;
        emit titleChanged();
    }
    // Links the child without taking ownership; the tests pass addresses of local objects. The
    // signal is what lets an observer of "child.title" move from the old child to the new one.
    void setChild(Holder* child)
    {
        m_child = child;
        emit childChanged();
    }

signals:
    void titleChanged();
    void childChanged();
    // No method here emits this. The MEMBER property does it when setProperty() changes the map.
    void parametersChanged();

private:
    QString m_title;
    // Borrowed, and null until setChild() is called.
    Holder* m_child = nullptr;
    QVariantMap m_parameters;
};

// Turns a result into text so that one string column can expect markers, nil and plain values
// alike. Markers are tested first and nil second; only what is left goes through toString(), so
// the number 1 becomes "1". The angle brackets keep nil apart from an empty string.
QString describe(const QVariant& value)
{
    if (ui::isMarker(value)) {
        switch (value.value<Marker>()) {
        case Marker::NoSelection:
            return QStringLiteral("<no selection>");
        case Marker::MultipleValues:
            return QStringLiteral("<multiple values>");
        case Marker::NotApplicable:
            return QStringLiteral("<not applicable>");
        }
    }
    if (KeyValue::isNil(value))
        return QStringLiteral("<nil>");
    return value.toString();
}

} // namespace

// The test functions run in the order they are declared and share one store. Tests that change
// stored objects end with a rollback, so that later ones find the original values; the one lasting
// change is the deletion of "a%c", which is saved. Controllers are local to each test except the
// shared user-defaults controller.
class tst_UiKeyValue : public QObject
{
    Q_OBJECT

private:
    // Opened once for the whole class. Unsaved changes left in its context would be seen by the
    // next test.
    UiStore m_store;

    // Content described in a table row: "" nil, "Alpha" one item,
    // "Alpha|alpha" several, "map", "qobject".
    QVariant content(const QString& spec, Holder& holder)
    {
        // Has to come before the split: splitting an empty string gives one empty name, which
        // would be looked up as an item instead of standing for nil.
        if (spec.isEmpty())
            return {};
        if (spec == u"map")
            return QVariantMap{{QStringLiteral("name"), QStringLiteral("from the map")}, {QStringLiteral("size"), 12}};
        if (spec == u"qobject")
            return KeyValue::fromObject(&holder);
        // The names are case-sensitive, as "Alpha" and "alpha" are two different items.
        // "Alpha|alpha|abc" gives a list of three in that order.
        QVariantList items;
        for (const QString& name : spec.split(u'|'))
            items.append(QVariant::fromValue(m_store.item(name)));
        // A single name gives the bare item, not a list of one, so the rows cover both forms of
        // content that the controller accepts.
        return items.size() == 1 ? items.first() : QVariant(items);
    }

private slots:
    // If the store does not open, Qt Test skips all the test functions, since each failure after
    // that would only repeat this one.
    void initTestCase() { QVERIFY(m_store.open()); }

    // Each row gives a content spec for content(), a key path read from the controller and the
    // text that describe() should return. The rows go from no content through one and several
    // items to maps and QObjects.
    void selectionMarkers_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no selection") << ""
                                      << "selection.name"
                                      << "<no selection>";
        // With no content the marker answers for the whole path; the keys after "selection" do not
        // turn it into nil.
        QTest::newRow("no selection, deep") << ""
                                            << "selection.label.name"
                                            << "<no selection>";
        QTest::newRow("one") << "Alpha"
                             << "selection.name"
                             << "Alpha";
        QTest::newRow("one, through a to-one") << "Alpha"
                                               << "selection.label.name"
                                               << "Red";
        // This item has no label, so the path ends early. That is nil, an ordinary value, and not
        // a marker.
        QTest::newRow("one, nil on the way") << "alpha"
                                             << "selection.label.name"
                                             << "<nil>";
        QTest::newRow("one, @count of a to-many") << "ÉCLAIR"
                                                  << "selection.tags.@count"
                                                  << "2";
        // A key that does not apply to the selected object gives a marker, whereas a key unknown
        // to the controller itself gives nil, as the last row shows.
        QTest::newRow("one, not applicable") << "Alpha"
                                             << "selection.URLString"
                                             << "<not applicable>";
        QTest::newRow("several equal") << "Alpha|ÉCLAIR"
                                       << "selection.kind"
                                       << "1";
        // Only the values at the end of the path are compared: both items lead to "Red", so that
        // text is returned.
        QTest::newRow("several equal through a to-one") << "Alpha|Straße"
                                                        << "selection.label.name"
                                                        << "Red";
        // Two nils count as equal, so the answer is nil and not the multiple-values marker.
        QTest::newRow("several equal nils") << "alpha|σίσυφος"
                                            << "selection.rating"
                                            << "<nil>";
        QTest::newRow("several different") << "Alpha|alpha"
                                           << "selection.name"
                                           << "<multiple values>";
        // The rows above show "Red" for Alpha and nil for alpha. Nil against a value counts as a
        // difference.
        QTest::newRow("several, nil and value") << "Alpha|alpha"
                                                << "selection.label.name"
                                                << "<multiple values>";
        // One object without the key decides for the whole selection: the answer is not
        // applicable, not multiple values.
        QTest::newRow("several, one not applicable") << "Alpha|Tag 2"
                                                     << "selection.URLString"
                                                     << "<not applicable>";
        QTest::newRow("several, @count of the content") << "Alpha|alpha|abc"
                                                        << "content.@count"
                                                        << "3";
        QTest::newRow("map") << "map"
                             << "selection.name"
                             << "from the map";
        // A map has no fixed set of keys, so a missing one is nil. The unknown key of a QObject
        // below is not applicable instead.
        QTest::newRow("map, missing key is nil") << "map"
                                                 << "selection.colour"
                                                 << "<nil>";
        // Counts the entries of the map, "name" and "size".
        QTest::newRow("map, @count") << "map"
                                     << "content.@count"
                                     << "2";
        QTest::newRow("qobject") << "qobject"
                                 << "selection.title"
                                 << "Holder title";
        QTest::newRow("qobject, map property") << "qobject"
                                               << "selection.parameters.mode"
                                               << "sheet";
        QTest::newRow("qobject, unknown key") << "qobject"
                                              << "selection.nothing"
                                              << "<not applicable>";
        QTest::newRow("unknown controller key") << "Alpha"
                                                << "nothing"
                                                << "<nil>";
    }

    void selectionMarkers()
    {
        QFETCH(QString, content);
        QFETCH(QString, keyPath);
        QFETCH(QString, expected);
        // Declared before the controller and so destroyed after it, because the "qobject" rows
        // give the controller this object's address.
        Holder holder;
        holder.setTitle(QStringLiteral("Holder title"));
        holder.setProperty("parameters", QVariantMap{{QStringLiteral("mode"), QStringLiteral("sheet")}});
        ui::ObjectController controller;
        // The fetched column named content hides the member function, hence the this->.
        controller.setContent(this->content(content, holder));
        QCOMPARE(describe(controller.valueForKeyPath(keyPath)), expected);
        // The same through KeyValue with the controller as root.
        QCOMPARE(describe(KeyValue::value(&controller, keyPath)), expected);
    }

    void unknownKeysReadAsNil()
    {
        const ObjectRef alpha = m_store.item(QStringLiteral("Alpha"));
        bool unknown = false;
        // The label exists and only the last key is unknown. The value is nil, as it would be for
        // a known key without a value, so the flag is the only way to tell the two apart.
        QCOMPARE(KeyValue::value(QVariant::fromValue(alpha), u"label.colour", &unknown), QVariant());
        QVERIFY(unknown);
        // The flag is still true from the call before, so this also checks that a successful read
        // sets it back to false.
        QCOMPARE(KeyValue::value(QVariant::fromValue(alpha), u"label.name", &unknown).toString(), u"Red");
        QVERIFY(!unknown);
        // Setting an unknown key changes nothing and raises nothing.
        KeyValue::setValue(QVariant::fromValue(alpha), u"colour", QStringLiteral("blue"));
        QVERIFY(!alpha->isUpdated());
    }

    void observationFollowsReplacedObjects()
    {
        Holder root, first, second;
        first.setTitle(QStringLiteral("first"));
        second.setTitle(QStringLiteral("second"));
        root.setChild(&first);
        int changes = 0;
        // Observing starts after the child is linked, so the count begins at 0 with "first" at the
        // end of the path.
        auto observation = KeyValue::observe(KeyValue::fromObject(&root), u"child.title", [&] { ++changes; });
        first.setTitle(QStringLiteral("first again"));
        QCOMPARE(changes, 1);
        // Replacing an object in the middle of the path counts as one change, although no title
        // was set.
        root.setChild(&second);
        QCOMPARE(changes, 2);
        QCOMPARE(KeyValue::value(&root, u"child.title").toString(), u"second");
        // The replaced child is no longer heard; the new one is.
        first.setTitle(QStringLiteral("ignored"));
        QCOMPARE(changes, 2);
        second.setTitle(QStringLiteral("heard"));
        QCOMPARE(changes, 3);
        // Dropping the returned handle ends the observation. The setter below still emits, but the
        // count stays at 3.
        observation.reset();
        second.setTitle(QStringLiteral("after the end"));
        QCOMPARE(changes, 3);
    }

    void observationThroughControllerAndStoredObjects()
    {
        const ObjectRef alpha = m_store.item(QStringLiteral("Alpha"));
        const ObjectRef eclair = m_store.item(QStringLiteral("éclair"));
        ui::ObjectController controller;
        // Alpha starts with the label "Red" and éclair with "Green"; the steps below rely on the
        // two being different objects.
        controller.setContentObject(alpha);
        int changes = 0;
        auto observation =
            KeyValue::observe(KeyValue::fromObject(&controller), u"selection.label.name", [&] { ++changes; });
        const ObjectRef red = alpha->value(u"label").value<ObjectRef>();
        // The change is made on the label, two steps away from the controller, and is heard at
        // once without processing pending changes.
        red->setValue(u"name", QStringLiteral("Crimson"));
        QCOMPARE(changes, 1);
        QCOMPARE(controller.valueForKeyPath(u"selection.label.name").toString(), u"Crimson");
        // Another label on the way: its changes are heard, the old one's not.
        const ObjectRef green = eclair->value(u"label").value<ObjectRef>();
        alpha->setValue(u"label", QVariant::fromValue(green));
        QCOMPARE(changes, 2);
        // Puts the old name back and at the same time shows that the label no longer on the path
        // is not heard: the count stays at 2.
        red->setValue(u"name", QStringLiteral("Red"));
        QCOMPARE(changes, 2);
        // New content.
        controller.setContentObject(eclair);
        QCOMPARE(changes, 3);
        QCOMPARE(controller.valueForKeyPath(u"selection.label.name").toString(), u"Green");
        // Brings back Alpha's label and the label names, which later tests and rows expect.
        m_store.context().rollback();
    }

    void controllerDropsDeletedAndInvalidatedContent()
    {
        const ObjectRef item = m_store.item(QStringLiteral("abc"));
        ui::ObjectController controller;
        controller.setContentObject(item);
        // Created after the content is set, so that it records only what the deletion causes.
        QSignalSpy changed(&controller, &ui::Controller::keyPathChanged);
        m_store.context().deleteObject(item);
        // Processed explicitly, so that the checks do not depend on when the context would
        // announce the deletion by itself.
        m_store.context().processPendingChanges();
        QVERIFY(ui::isMarker(controller.valueForKeyPath(u"selection.name"), Marker::NoSelection));
        QVERIFY(KeyValue::isNil(controller.content()));
        // Matches the full argument list of one signal: a single argument, the key "selection".
        QVERIFY(changed.contains(QVariantList{QStringLiteral("selection")}));
        m_store.context().rollback();

        // Deleted by another context and merged here.
        const ObjectRef other = m_store.item(QStringLiteral("a%c"));
        controller.setContentObject(other);
        // A second context on the same coordinator has its own instance of each object, so the
        // item to delete is looked up again in this one.
        ManagedObjectContext second(m_store.stack.coordinator);
        second.deleteObject(UiStore::find(second, QStringLiteral("a%c")));
        // The first context is the receiver and lives in the same thread, so the merge runs inside
        // save() and is finished when the content is checked.
        QObject::connect(
            &second, &ManagedObjectContext::didSave, &m_store.context(),
            [&](const SaveNotificationRef& notification) { m_store.context().mergeChanges(*notification); });
        // This deletion is saved, so no rollback brings "a%c" back. Tests that run later cannot
        // use that item.
        QVERIFY(second.save());
        QVERIFY(KeyValue::isNil(controller.content()));

        // A reset context leaves its objects unusable.
        controller.setContentObject(m_store.item(QStringLiteral("Alpha")));
        m_store.context().reset();
        // The inserted Tag has nothing to do with the content. It gives the context a pending
        // change to process after the reset, and the controller is expected to have dropped its
        // unusable object by then.
        m_store.context().insertNewObject(QStringLiteral("Tag"));
        m_store.context().processPendingChanges();
        QVERIFY(KeyValue::isNil(controller.content()));
        m_store.context().rollback();
    }

    void settingSelectionSetsEveryObjectInOneUndoGroup()
    {
        UndoManager undo;
        m_store.context().setUndoManager(&undo);
        // The two start with different comments, nil and "first draft", so undo has to restore
        // each object's own value and cannot use one for both.
        const ObjectRef first = m_store.item(QStringLiteral("Alpha"));
        const ObjectRef second = m_store.item(QStringLiteral("alpha"));
        ui::ObjectController controller;
        controller.setContent(QVariantList{QVariant::fromValue(first), QVariant::fromValue(second)});
        QVERIFY(ui::isMarker(controller.valueForKeyPath(u"selection.name"), Marker::MultipleValues));
        controller.setValueForKeyPath(u"selection.comments", QStringLiteral("both"));
        QCOMPARE(controller.valueForKeyPath(u"selection.comments").toString(), u"both");
        QCOMPARE(first->value(u"comments").toString(), u"both");
        QCOMPARE(second->value(u"comments").toString(), u"both");
        // Processed first, so that neither of the two changes is still pending when undo runs.
        m_store.context().processPendingChanges();
        undo.undo();
        QCOMPARE(first->value(u"comments"), QVariant());
        QCOMPARE(second->value(u"comments").toString(), u"first draft");
        // One undo restored both objects and left nothing to undo, which proves that the two
        // writes formed a single group.
        QVERIFY(!undo.canUndo());
        // The undo manager is local to this test, so the context must let go of it before it is
        // destroyed.
        m_store.context().setUndoManager(nullptr);
        m_store.context().rollback();
    }

    void mapContentIsSetInPlaceAndAnnounced()
    {
        ui::ObjectController controller;
        controller.setContent(QVariantMap{{QStringLiteral("name"), QStringLiteral("before")}});
        int changes = 0;
        auto observation = KeyValue::observe(KeyValue::fromObject(&controller), u"selection.name", [&] { ++changes; });
        controller.setValueForKeyPath(u"selection.name", QStringLiteral("after"));
        QCOMPARE(changes, 1);
        // The map has no "options" yet. Setting the path creates the inner map with size 14 and
        // leaves "name" as it was.
        controller.setValueForKeyPath(u"content.options.size", 14);
        const QVariantMap content = controller.content().toMap();
        QCOMPARE(content.value(QStringLiteral("name")).toString(), u"after");
        QCOMPARE(content.value(QStringLiteral("options")).toMap().value(QStringLiteral("size")).toInt(), 14);

        // A map held by a QObject property is written back to the property.
        Holder holder;
        // The property hands out a copy of the map, so changing the copy is not enough; reading
        // the property back shows that the changed map was stored in the holder.
        KeyValue::setValue(KeyValue::fromObject(&holder), u"parameters.mode", QStringLiteral("panel"));
        QCOMPARE(holder.property("parameters").toMap().value(QStringLiteral("mode")).toString(), u"panel");
    }

    void userDefaultsControllerValues()
    {
        DefaultsControllerServices services;
        ui::UserDefaultsController& controller = ui::UserDefaultsController::shared();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // A registered value answers only while none is set, so the controller reads 3 without
        // anything having been written.
        defaults.registerDefaults({{QStringLiteral("OGTestRegistered"), 3}});
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestRegistered").toInt(), 3);
        int changes = 0;
        auto observation =
            KeyValue::observe(KeyValue::fromObject(&controller), u"values.OGTestValue", [&] { ++changes; });

        // Applied at once, announced through the defaults.
        QVERIFY(controller.appliesImmediately());
        controller.setValueForKeyPath(u"values.OGTestValue", QStringLiteral("one"));
        QCOMPARE(defaults.stringForKey(QStringLiteral("OGTestValue")), u"one");
        // Setting through the controller also changes the defaults underneath, yet the observer
        // hears it once, not twice.
        QCOMPARE(changes, 1);
        defaults.setString(QStringLiteral("OGTestValue"), QStringLiteral("two"));
        QCOMPARE(changes, 2);
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestValue").toString(), u"two");

        // Held back until saved; reverted away.
        controller.setAppliesImmediately(false);
        // The controller answers with the pending value while the defaults still hold "two".
        // revert() drops the pending value, and save() writes it.
        controller.setValueForKeyPath(u"values.OGTestValue", QStringLiteral("pending"));
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestValue").toString(), u"pending");
        QCOMPARE(defaults.stringForKey(QStringLiteral("OGTestValue")), u"two");
        controller.revert();
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestValue").toString(), u"two");
        controller.setValueForKeyPath(u"values.OGTestValue", QStringLiteral("saved"));
        controller.save();
        QCOMPARE(defaults.stringForKey(QStringLiteral("OGTestValue")), u"saved");
        // The shared controller outlives this test, so the mode is put back.
        controller.setAppliesImmediately(true);

        // Initial values answer for keys with no value, and come back on revert.
        controller.setInitialValues(
            {{QStringLiteral("OGTestValue"), QStringLiteral("initial")}, {QStringLiteral("OGTestOther"), true}});
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestOther").toBool(), true);
        controller.revertToInitialValues();
        // Reverting removes the stored "saved" and does not write "initial" in its place; the
        // initial value answers because the key is empty again.
        QVERIFY(!defaults.persistentContains(QStringLiteral("OGTestValue")));
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestValue").toString(), u"initial");
    }

    // A controller of another domain's defaults (a helper program's own)
    // reads, writes and hears that domain, never the standard defaults.
    void userDefaultsControllerOfAnotherDomain()
    {
        DefaultsControllerServices services;
        UserDefaults other(QStringLiteral("com.example.varnoth-test.other"));
        other.registerDefaults({{QStringLiteral("OGTestShown"), false}});
        // The lambda keeps a reference, so the defaults are declared before the controller and
        // outlive it. The written return type is needed, as a lambda without it would return by
        // value.
        ui::UserDefaultsController controller([&other]() -> UserDefaults& { return other; });
        int changes = 0;
        auto observation =
            KeyValue::observe(KeyValue::fromObject(&controller), u"values.OGTestShown", [&] { ++changes; });
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestShown").toBool(), false);

        controller.setValueForKeyPath(u"values.OGTestShown", true);
        QVERIFY(other.boolForKey(QStringLiteral("OGTestShown")));
        QVERIFY(!UserDefaults::standardUserDefaults().persistentContains(QStringLiteral("OGTestShown")));
        QCOMPARE(changes, 1);
        other.setBool(QStringLiteral("OGTestShown"), false);
        QCOMPARE(changes, 2);
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestShown").toBool(), false);
        // The standard defaults' changes are not this controller's.
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("OGTestShown"), true);
        // The same key now holds true in the standard defaults, but the count stays at 2 and the
        // controller still reads false from its own domain.
        QCOMPARE(changes, 2);
        QCOMPARE(controller.valueForKeyPath(u"values.OGTestShown").toBool(), false);
        // Both domains were written to, so the key is removed from both.
        other.removeObject(QStringLiteral("OGTestShown"));
        UserDefaults::standardUserDefaults().removeObject(QStringLiteral("OGTestShown"));
    }
};

VARNOTH_TEST_MAIN(tst_UiKeyValue)
#include "tst_UiKeyValue.moc"
