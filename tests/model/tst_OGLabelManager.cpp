/*
 * Checks the shared label manager on a library that each test opens anew: its default labels,
 * their order, how colours are stored, and labels on the pasteboard. The manager works on
 * whichever library the stack has open, so tests that reopen the library close the stack first.
 * Defaults appear once the labels are first asked for, and a flag in the store's metadata records
 * that this was done. Other tests change labels through separate contexts on the same coordinator
 * and expect the manager's list, or a decoded colour, to follow.
 */
#include "LibraryStack.h"

#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContextListener.h"

#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGLabelManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init, so the path of the default labels is known by the time a
    // library is opened.
    void initTestCase();
    void init();
    void cleanup();

    void defaultLabelsOfNewLibrary();
    void existingLabelBlocksDefaults();
    void missingResourceStillSetsFlag();
    void orderByIndexThenName();
    void colourRoundTrip();
    void colourFollowsTheStoredData_data();
    void colourFollowsTheStoredData();
    void rgbaText_data();
    void rgbaText();
    void listFollowsChanges();
    void pasteboard();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Keeps the order of the manager's list, so callers can check sorting with a plain comparison.
    QStringList labelNames()
    {
        QStringList names;
        // The optional must outlive the loop: ranging over *labels() directly
        // would read a list destroyed with its temporary.
        const auto labels = OGLabelManager::sharedManager().labels();
        for (const auto& label : *labels)
            names.append(label->name());
        return names;
    }
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
};

void OGLabelManagerTest::initTestCase()
{
    OGLabelManager::setDefaultLabelsPath(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/OGDefaultLabels.plist"));
}

void OGLabelManagerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(path()));
}

void OGLabelManagerTest::cleanup()
{
    m_stack.close();
    // missingResourceStillSetsFlag points the path at a file that does not exist, so it is put
    // back for the tests that follow.
    OGLabelManager::setDefaultLabelsPath(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/OGDefaultLabels.plist"));
}

void OGLabelManagerTest::defaultLabelsOfNewLibrary()
{
    const auto labels = *OGLabelManager::sharedManager().labels();
    QCOMPARE(labels.size(), 7);
    // The list position and the display index must agree, here 0 to 6 for the seven labels.
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(labels[i]->displayIndex(), i);
    QCOMPARE(labels.first()->name(), QStringLiteral("Red"));
    QCOMPARE(labels.first()->uuid(), QStringLiteral("6C1F0A52-3B0E-4D6B-9A51-0D4F1E2A7B01"));
    QCOMPARE(labels.first()->color()->alpha, 1.0);
    QVERIFY(m_stack.coordinator->metadata(m_stack.store).value("OGLabelManagerHasPopulatedDefaultLabels").toBool());

    // Reopened: the flag is on disk and nothing new is made.
    m_stack.close();
    QVERIFY(m_stack.open(path()));
    QVERIFY(m_stack.coordinator->metadata(m_stack.store).value("OGLabelManagerHasPopulatedDefaultLabels").toBool());
    QCOMPARE(OGLabelManager::sharedManager().labels()->size(), 7);
}

void OGLabelManagerTest::existingLabelBlocksDefaults()
{
    {
        // The label is saved before the manager is first asked for its labels. Finding one there,
        // the manager adds no defaults and leaves the flag unset too.
        OGManagedObjectContext context(m_stack.coordinator);
        context.insertNewObject("Label")->setValue(u"name", QStringLiteral("Mine"));
        QVERIFY_OK(context.save());
    }
    QCOMPARE(labelNames(), QStringList{"Mine"});
    QVERIFY(!m_stack.coordinator->metadata(m_stack.store).contains("OGLabelManagerHasPopulatedDefaultLabels"));
}

void OGLabelManagerTest::missingResourceStillSetsFlag()
{
    // init has already opened the library with the usual path, so it is closed, the path changed
    // and the library opened again before any labels are asked for.
    m_stack.close();
    OGLabelManager::setDefaultLabelsPath(m_dir->filePath("nothing.plist"));
    QVERIFY(m_stack.open(path()));
    QCOMPARE(OGLabelManager::sharedManager().labels()->size(), 0);
    QVERIFY(m_stack.coordinator->metadata(m_stack.store).value("OGLabelManagerHasPopulatedDefaultLabels").toBool());
}

void OGLabelManagerTest::orderByIndexThenName()
{
    auto* context = OGLabelManager::sharedManager().managedObjectContext();
    // Holds its own list, so that the deletions do not disturb the one being walked.
    const auto existing = OGLabelManager::sharedManager().labels();
    for (const auto& label : *existing)
        context->deleteObject(label);
    for (const char* name : {"Label 10", "label 2", "First"}) {
        auto label = std::dynamic_pointer_cast<OGLabel>(context->insertNewObject("Label"));
        label->setName(name);
        // First gets no index at all, and the other two share index 5 so that only the name can
        // order them.
        label->setDisplayIndex(QString::fromLatin1(name) == "First" ? QVariant() : QVariant(5));
    }
    QVERIFY_OK(context->save());
    // A missing index sorts ahead of 5. Among equals the names compare without regard to case and
    // with numbers by value, so 2 comes before 10; a plain text comparison would put Label 10
    // first.
    QCOMPARE(labelNames(), (QStringList{"First", "label 2", "Label 10"}));
}

void OGLabelManagerTest::colourRoundTrip()
{
    auto label = OGLabelManager::sharedManager().labels()->first();
    const OGLabelColor teal{0.1, 0.5, 0.5, 0.75};
    const QByteArray before = label->value(u"colorData").toByteArray();
    label->setColor(teal);
    QVERIFY(label->value(u"colorData").toByteArray() != before);
    // The colour is stored as archived text with six decimals, so 0.1 becomes 0.100000. The parts
    // of teal have at most two decimals and lose nothing on the way, which lets the colour read
    // back below equal the one set.
    QCOMPARE(KeyedArchive::unarchive(label->value(u"colorData").toByteArray())->toString(),
             QStringLiteral("rgba(0.100000,0.500000,0.500000,0.750000)"));
    QVERIFY_OK(OGLabelManager::sharedManager().managedObjectContext()->save());

    ManagedObjectContext fresh(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGLabel>(*fresh.existingObjectWithID(label->objectID()));
    QCOMPARE(*again->color(), teal);

    // A new label of this application is light grey.
    OGManagedObjectContext context(m_stack.coordinator);
    auto grey = std::dynamic_pointer_cast<OGLabel>(context.insertNewObject("Label"));
    QVERIFY(grey->color());
    QCOMPARE(grey->color()->red, grey->color()->blue);
}

// The decoded colour is the stored one however the stored data changes,
// not only through setColor.
void OGLabelManagerTest::colourFollowsTheStoredData_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    const QString red = OGLabel::rgbaString({1, 0, 0, 1});
    const QString blue = OGLabel::rgbaString({0, 0, 1, 1});
    // Each row starts with red saved and then brings in blue by its own route. Only undo ends on
    // red again.
    QTest::newRow("undo") << "undo" << red;
    QTest::newRow("redo") << "redo" << blue;
    QTest::newRow("set by key") << "key" << blue;
    QTest::newRow("merged save") << "merge" << blue;
    QTest::newRow("refresh") << "refresh" << blue;
}

void OGLabelManagerTest::colourFollowsTheStoredData()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    const OGLabelColor red{1, 0, 0, 1};
    const OGLabelColor blue{0, 0, 1, 1};
    const ManagedObjectID id = OGLabelManager::sharedManager().labels()->first()->objectID();
    OGManagedObjectContext context(m_stack.coordinator);
    context.setUndoManager(new UndoManager(&context));
    auto label = std::dynamic_pointer_cast<OGLabel>(*context.existingObjectWithID(id));
    label->setColor(red);
    QVERIFY_OK(context.save());
    // Red is saved and processed before blue is set, so one undo steps from blue back to red and
    // no further.
    context.processPendingChanges();
    // Reading the colour now makes sure it has been decoded once before the stored data changes,
    // so a stale decoded value would show at the end.
    QCOMPARE(*label->color(), red);

    OGManagedObjectContext other(m_stack.coordinator);
    auto elsewhere = std::dynamic_pointer_cast<OGLabel>(*other.existingObjectWithID(id));
    if (change == "undo" || change == "redo") {
        label->setColor(blue);
        context.processPendingChanges();
        QCOMPARE(*label->color(), blue);
        context.undoManager()->undo();
        // The redo row first checks that the undo really reached red, otherwise ending on blue
        // would prove nothing.
        if (change == "redo") {
            QCOMPARE(*label->color(), red);
            context.undoManager()->redo();
        }
    } else if (change == "key") {
        // Writes the archived text under its key and so goes round setColor.
        label->setValue(u"colorData", *KeyedArchive::archive(OGLabel::rgbaString(blue)));
    } else if (change == "merge") {
        // Both contexts live in this thread, so the merge runs during other.save() and is complete
        // before the check at the end. With context as the receiver, the connection ends when it
        // is destroyed.
        connect(&other, &ManagedObjectContext::didSave, &context,
                [&context](const SaveNotificationRef& saved) { context.mergeChangesFromContextDidSave(saved, true); });
        elsewhere->setColor(blue);
        QVERIFY_OK(other.save());
    } else {
        elsewhere->setColor(blue);
        QVERIFY_OK(other.save());
        // Nothing is connected in this case, so refreshing the label is what brings in the blue
        // saved elsewhere.
        context.refresh(label, true);
    }
    QVERIFY(label->color());
    QCOMPARE(OGLabel::rgbaString(*label->color()), expected);
}

void OGLabelManagerTest::rgbaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Both valid rows have to parse to the same colour, (1, 0, 0.25, 1), since rgbaText compares
    // with that one value. Malformed text gives an empty optional.
    QTest::newRow("six decimals") << "rgba(1.000000,0.000000,0.250000,1.000000)" << true;
    QTest::newRow("short numbers") << "rgba(1,0,0.25,1)" << true;
    QTest::newRow("three parts") << "rgba(1,0,0)" << false;
    QTest::newRow("not a number") << "rgba(a,0,0,1)" << false;
    QTest::newRow("other form") << "rgb(1,0,0)" << false;
}

void OGLabelManagerTest::rgbaText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto colour = OGLabel::colorWithRGBAString(text);
    QCOMPARE(colour.has_value(), valid);
    if (valid)
        QCOMPARE(*colour, (OGLabelColor{1, 0, 0.25, 1}));
}

void OGLabelManagerTest::listFollowsChanges()
{
    auto& manager = OGLabelManager::sharedManager();
    QCOMPARE(manager.managedObjectContextListener()->autosaveBehavior(), 1);
    // Made before the changes, as a spy records only the signals sent after it exists.
    QSignalSpy changed(&manager, &OGLabelManager::labelsChanged);
    auto first = manager.labels()->first();
    first->setName("Zzz");
    // Well beyond the default indexes 0 to 6, so the first label must move to the end.
    first->setDisplayIndex(100);
    // Handles the changes at once, so the signal has been sent by the next line without an event
    // loop. How many signals come is left open.
    manager.managedObjectContext()->processPendingChanges();
    QVERIFY(changed.count() >= 1);
    QCOMPARE(manager.labels()->last()->name(), QStringLiteral("Zzz"));

    // Saved in another context, merged in by the listener.
    OGManagedObjectContext other(m_stack.coordinator);
    // No display index is given, and the label still comes out ahead of the default ones.
    other.insertNewObject("Label")->setValue(u"name", QStringLiteral("Aaa"));
    QVERIFY_OK(other.save());
    QCOMPARE(manager.labels()->first()->name(), QStringLiteral("Aaa"));
}

void OGLabelManagerTest::pasteboard()
{
    auto& manager = OGLabelManager::sharedManager();
    auto label = manager.labels()->first();
    QMimeData undeclared;
    // The manager writes only to mime data that already declares its label type. Setting that type
    // with empty bytes, as below, is enough to declare it.
    QVERIFY(!manager.writeLabel(label, &undeclared));
    QMimeData data;
    data.setData(OGLabelPboardType, {});
    QVERIFY(manager.writeLabel(label, &data));
    // Only the URI of the label is written, as UTF-8 text, so reading means looking the label up
    // again in the context that is passed in.
    QCOMPARE(QString::fromUtf8(data.data(OGLabelPboardType)), label->objectID().uri().toString());

    OGManagedObjectContext other(m_stack.coordinator);
    auto read = manager.labelFromPasteboard(&data, &other);
    QVERIFY(read);
    QCOMPARE(read->name(), label->name());
    QCOMPARE(read->context(), &other);

    // A deleted label reads as nothing.
    manager.managedObjectContext()->deleteObject(label);
    QVERIFY_OK(manager.managedObjectContext()->save());
    // The mime data still holds the old URI, but a new context finds no label behind it.
    OGManagedObjectContext later(m_stack.coordinator);
    QVERIFY(!manager.labelFromPasteboard(&data, &later));
}

VARNOTH_TEST_GUILESS_MAIN(OGLabelManagerTest)
#include "tst_OGLabelManager.moc"
