/*
 * Tests the interface state store: attributes filed under a uuid and a key, saved as a binary
 * property list in State.plist. A typical test builds a manager on a path in a fresh temporary
 * directory, changes attributes, triggers a write and then compares the file or a later lookup
 * with what was set. Writes come from the delay, from a direct call or from the application's
 * quit. Tests of the delay must hand the manager the manual clock before the first change, and
 * must let the event loop turn before they advance that clock. Tests of deletion and notification
 * add a small object model, whose objects are matched to state records by uuid.
 */
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "store/OGStateManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/LibraryServices.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

using namespace objectstore;

// A delay of its own, told apart from the real one.
static constexpr int TestDelayMs = 200;

// QtTest runs the private slots as tests. It calls init before each test function, and again for
// each row that a matching _data slot supplies, so rows share neither directory nor clock.
class tst_OGStateManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Drives the delayed writes.
    std::shared_ptr<ManualClock> m_clock;

    // The change reaches the manager's scheduling at the next turn of the event loop.
    static void settle() { QCoreApplication::processEvents(); }

    // Built from the current directory on each call, so the path changes whenever init replaces
    // m_dir.
    QString statePath() const { return m_dir->filePath(QStringLiteral("State.plist")); }

    // A file that cannot be opened gives the same empty result as an empty file. A caller that
    // compares contents has to check separately that the file exists or that the bytes are not
    // empty.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // Closed when the function returns, so the bytes are on file before a test builds the
        // manager that reads them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // What Python's plistlib reads from the file, as JSON (dates and data as text).
    static QVariant readWithPlistlib(const QString& path)
    {
        // The header assertion and the fixed FMT_BINARY make an XML property list fail here,
        // though plistlib could read one. JSON has no type for bytes or dates, so they become text
        // with a prefix: the bytes 00 01 turn into "data:0001".
        const ProcessResult python = runPython(QStringLiteral(R"(
import json, plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.startswith(b'bplist00'), 'not a binary property list'
value = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, bytes): return 'data:' + v.hex()
    if isinstance(v, datetime.datetime): return 'date:' + v.isoformat()
    return v
print(json.dumps(plain(value)))
)"),
                                               {path});
        // A failed script gives an invalid value, which the caller turns into an empty map. The
        // comparison there then fails, and this warning holds the reason.
        if (!python.ok()) {
            qWarning("%s", python.report().constData());
            return {};
        }
        return QJsonDocument::fromJson(python.out).toVariant();
    }

    // A small model with the entity trees whose records the manager keeps
    // (Item, Collection) and one whose it does not (Tag).
    static std::shared_ptr<ManagedObjectModel> model()
    {
        // Given to the root entities alone. Note and FolderCollection get it through their parent,
        // which is why tests can set a uuid on them.
        const QVariantMap uuid{{"name", "uuid"}, {"type", 700}};
        auto entity = [&](const char* name, const char* parent, bool abstract) {
            QVariantMap description{{"name", name}, {"abstract", abstract}};
            if (parent)
                description.insert("parent", parent);
            else
                description.insert("properties", QVariantList{uuid});
            return description;
        };
        auto model = ManagedObjectModel::fromDescription(
            QVariantMap{{"entities", QVariantList{entity("Item", nullptr, true), entity("Note", "Item", false),
                                                  entity("Collection", nullptr, true),
                                                  entity("FolderCollection", "Collection", false),
                                                  entity("Tag", nullptr, false)}}});
        // This helper returns a value, so QVERIFY, which returns nothing, cannot be used. Aborting
        // also keeps the dereference below from touching a failed result.
        if (!model)
            qFatal("%s", qPrintable(model.error().debugDescription()));
        return (*model)->copyWithOptions(ManagedObjectModel::PlainObjects);
    }

    // Lives as long as the test object, unlike m_dir, because the environment variables set from
    // it stay in force for the whole run.
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // The shared manager's data folder is made below HOME: never the real one.
        QVERIFY(m_home.isValid());
        // Done before the first test function, so that the shared manager cannot be created with
        // the user's own HOME still set.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }

    void init()
    {
        // Assigning the new directory destroys the previous one and removes its files, so a test
        // starts without a State.plist or a file set aside by an earlier row.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_clock = std::make_shared<ManualClock>();
    }

    // Every kind of property-list value, as another reader of binary property lists sees it.
    void fileReadByPlistlib()
    {
        // No manual clock is needed here: the quit call further down writes the file directly.
        OGStateManager manager(statePath(), TestDelayMs);
        const QString item = QStringLiteral("6F1B2C3D-0000-4000-8000-000000000001");
        const QString collection = QStringLiteral("6F1B2C3D-0000-4000-8000-000000000002");
        manager.setAttribute(QStringLiteral("{{10, 20}, {300, 400}}"), OGStateStandaloneEditorWindowFrameAttribute,
                             item);
        // Dictionaries inside an array, with both boolean values, show that nesting and the type
        // of true and false survive the format.
        manager.setAttribute(QVariantList{QVariantMap{{"key", "name"}, {"ascending", true}},
                                          QVariantMap{{"key", "dateModified"}, {"ascending", false}}},
                             OGStateCollectionSortDescriptorsAttribute, collection);
        // The second string is not ASCII, and a binary property list stores such strings in a
        // different encoding from ASCII ones.
        manager.setAttribute(QStringList{"a", "ü"}, OGStateCollectionSelectedItemsAttribute, collection);
        // A fraction and a negative integer, because the format stores reals and integers as
        // different kinds of object.
        manager.setAttribute(QVariantMap{{"y", 12.5}, {"n", qint64(-3)}}, OGStateCollectionItemsVisibleRectAttribute,
                             collection);
        // The length must be given: the first byte is zero, and without a length the array would
        // end there and be empty.
        manager.setAttribute(QByteArray("\x00\x01", 2), QStringLiteral("Data"), item);
        // In UTC, since plistlib returns a date without a zone. A local time would be shifted by
        // the offset of the machine that runs the test.
        manager.setAttribute(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC), QStringLiteral("Date"), item);
        manager.applicationWillTerminate();

        const QVariantMap read = readWithPlistlib(statePath()).toMap();
        const QVariantMap expected{
            {item, QVariantMap{{"StandaloneEditorWindowFrame", "{{10, 20}, {300, 400}}"},
                               {"Data", "data:0001"},
                               {"Date", "date:2024-02-29T23:59:58"}}},
            {collection, QVariantMap{{"CollectionSortDescriptors",
                                      QVariantList{QVariantMap{{"ascending", true}, {"key", "name"}},
                                                   QVariantMap{{"ascending", false}, {"key", "dateModified"}}}},
                                     {"CollectionSelectedItems", QVariantList{"a", "ü"}},
                                     {"CollectionItemsVisibleRectAttribute", QVariantMap{{"n", -3}, {"y", 12.5}}}}},
        };
        // Compared as JSON text, so that numeric types do not matter: the -3 is an int in the
        // expected map but comes out of the JSON parser as another type. Object keys are sorted in
        // both texts.
        QCOMPARE(QJsonDocument::fromVariant(read).toJson(), QJsonDocument::fromVariant(expected).toJson());

        // And a new manager reads back what it wrote.
        OGStateManager again(statePath(), TestDelayMs);
        // Compared as raw bytes, so a value cut at its leading zero would show.
        QCOMPARE(again.attributeForKey(QStringLiteral("Data"), item).toByteArray(), QByteArray("\x00\x01", 2));
        QCOMPARE(again.attributeForKey(OGStateCollectionSelectedItemsAttribute, collection).toStringList(),
                 (QStringList{"a", "ü"}));
    }

    void setAndRemove()
    {
        // Starts without a file, so the first lookup finds neither the uuid nor the key and must
        // give an invalid value.
        OGStateManager manager(statePath(), TestDelayMs);
        QVERIFY(!manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).isValid());
        // Removing from a uuid without a record changes nothing.
        manager.removeAttributeForKey(QStringLiteral("K"), QStringLiteral("u"));
        // The flag has to stay clear, because a removal that found nothing gives no reason to
        // write.
        QVERIFY(!manager.storeDictionaryModified());

        manager.setAttribute(1, QStringLiteral("K"), QStringLiteral("u"));
        // A second key in the same record, there to show that removing K does not take the whole
        // record with it.
        manager.setAttribute(2, QStringLiteral("L"), QStringLiteral("u"));
        QVERIFY(manager.storeDictionaryModified());
        QCOMPARE(manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).toInt(), 1);
        // An invalid value removes, and the other attributes of the record stay.
        manager.setAttribute(QVariant(), QStringLiteral("K"), QStringLiteral("u"));
        QVERIFY(!manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).isValid());
        // Here the record exists but the key does not, the other case of a removal without effect.
        manager.removeAttributeForKey(QStringLiteral("Absent"), QStringLiteral("u"));
        QCOMPARE(manager.attributeForKey(QStringLiteral("L"), QStringLiteral("u")).toInt(), 2);
    }

    // A value no property list can hold is a programming error, and neither
    // the state in memory nor the file changes.
    void notAPropertyList()
    {
        OGStateManager manager(statePath(), TestDelayMs);
        manager.setAttribute(QStringLiteral("kept"), QStringLiteral("K"), QStringLiteral("u"));
        // Writing now clears the modified flag. If the flag is set later, the refused value must
        // have caused it.
        manager.writeStoreDictionary();
        const QByteArray before = readFile(statePath());
        // Needed because readFile returns empty bytes for a missing file, and two missing files
        // would compare equal at the end.
        QVERIFY(!before.isEmpty());
        QVERIFY(!manager.storeDictionaryModified());

        try {
            // A QPoint fits in a QVariant, so the call compiles and the type can be refused only
            // at run time. The key already has a value, which shows that a refused change does not
            // overwrite it.
            manager.setAttribute(QPoint(1, 2), QStringLiteral("K"), QStringLiteral("u"));
            // Reached only if the value was accepted. QFAIL then ends the test, so the checks
            // below do not run on a changed state.
            QFAIL("no exception");
        } catch (const OGException& exception) {
            QCOMPARE(exception.name(), QStringLiteral("NSInvalidArgumentException"));
            QVERIFY2(exception.reason().startsWith(QStringLiteral("Value is not a property list type: ")),
                     qPrintable(exception.reason()));
        }
        QCOMPARE(manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).toString(), QStringLiteral("kept"));
        QVERIFY(!manager.storeDictionaryModified());
        // Quit is the last chance for a refused value to reach the file, so the bytes are compared
        // after it.
        manager.applicationWillTerminate();
        QCOMPARE(readFile(statePath()), before);
    }

    // Several changes give one write, a delay after the first of them; the
    // write holds them all.
    void delayedSave()
    {
        OGStateManager manager(statePath(), TestDelayMs);
        // Set before the first change, so that the delay runs on the manual clock and the test can
        // step to the exact millisecond without sleeping.
        manager.setClock(m_clock);
        QSignalSpy written(&manager, &OGStateManager::storeDictionaryWritten);
        // The changes are scheduled at 0, 10, 20, 30 and 40 ms, and the loop ends at 50 ms. A
        // write counted from the first change is due at 200 ms; one restarted by the last change
        // would be due at 240 ms.
        for (int i = 0; i < 5; ++i) {
            manager.setAttribute(i, QStringLiteral("K%1").arg(i), QStringLiteral("u"));
            settle();
            m_clock->advance(10);
        }
        QVERIFY(!QFile::exists(statePath()));
        // From 50 ms this moves on 149 ms, to 199 ms, the last moment at which nothing may be
        // written. The next step of 1 ms reaches the 200 ms.
        m_clock->advance(TestDelayMs - 50 - 1);
        QCOMPARE(written.count(), 0);
        m_clock->advance(1);
        QCOMPARE(written.count(), 1);
        // Long enough for a timer started by any of the later changes to show itself as a second
        // write.
        m_clock->advance(3 * TestDelayMs);
        settle();
        QCOMPARE(written.count(), 1);
        QCOMPARE(PropertyList::readFile(statePath())->toMap().value(QStringLiteral("u")).toMap().size(), 5);

        // A change after the write starts a new delay.
        manager.setAttribute(9, QStringLiteral("K9"), QStringLiteral("u"));
        // The new change is scheduled at the clock's present time, so the full delay has to pass
        // again from here.
        settle();
        m_clock->advance(TestDelayMs - 1);
        QCOMPARE(written.count(), 1);
        m_clock->advance(1);
        QCOMPARE(written.count(), 2);
        // The five keys of the first write and K9: a later write holds the whole state, not just
        // what changed since.
        QCOMPARE(PropertyList::readFile(statePath())->toMap().value(QStringLiteral("u")).toMap().size(), 6);
    }

    // The real delay: one write, five seconds after the first change, however
    // many changes follow within them.
    void delayedSaveAtFiveSeconds()
    {
        // No delay is passed, so the manager uses its default.
        OGStateManager manager(statePath());
        manager.setClock(m_clock);
        QSignalSpy written(&manager, &OGStateManager::storeDictionaryWritten);
        manager.setAttribute(1, QStringLiteral("A"), QStringLiteral("u"));
        settle();
        // The second change comes at 2000 ms. The steps after it reach 4999 ms with no write and
        // 5000 ms with one, whereas a delay restarted by the second change would end at 7000 ms.
        m_clock->advance(2000);
        manager.setAttribute(2, QStringLiteral("B"), QStringLiteral("u"));
        settle();
        m_clock->advance(2999);
        QCOMPARE(written.count(), 0);
        m_clock->advance(1);
        QCOMPARE(written.count(), 1);
        // Goes past 7000 ms, where a separate timer for the second change would fire.
        m_clock->advance(10000);
        settle();
        QCOMPARE(written.count(), 1);
        QCOMPARE(PropertyList::readFile(statePath())->toMap().value(QStringLiteral("u")).toMap().size(), 2);
    }

    // The application's quit writes at once, without waiting for the delay.
    void saveAtQuit()
    {
        OGStateManager manager(statePath());
        manager.setClock(m_clock);
        QSignalSpy written(&manager, &OGStateManager::storeDictionaryWritten);
        manager.setAttribute(QStringLiteral("v"), QStringLiteral("K"), QStringLiteral("u"));
        settle();
        // Proves that a delayed write is pending, so the write counted below comes before its time
        // and the check for leftovers has something to find.
        QCOMPARE(m_clock->activeTimerCount(), 1);
        // The signal is private to QCoreApplication and cannot be emitted from here, so it is
        // invoked by name. The direct connection runs it before the call returns, and the
        // application itself goes on.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(written.count(), 1);
        QCOMPARE(PropertyList::readFile(statePath())->toMap(), (QVariantMap{{"u", QVariantMap{{"K", "v"}}}}));
        // Nothing is left pending to write again.
        settle();
        // The clock had not moved before, so a timer that outlived the quit would fire within this
        // step and raise the count to 2.
        m_clock->advance(10 * OGStateManager::DefaultFlushDelayMs);
        QCOMPARE(written.count(), 1);
    }

    void damagedFile_data()
    {
        // The rows cover bytes that do not parse, a file cut short, valid property lists whose
        // root is not a dictionary, and a file with no bytes.
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("garbage") << QByteArray("not a property list at all \x01\x02");
        // A binary property list begins with an 8-byte header and ends with a 32-byte trailer that
        // locates its objects. The first 20 bytes keep the header but lose the trailer, so the
        // file looks right only at its start.
        QTest::newRow("truncated binary")
            << PropertyList::toData(QVariantMap{{"u", QVariantMap{{"K", 1}}}}, PropertyList::Format::Binary)->left(20);
        QTest::newRow("an array") << *PropertyList::toData(QVariantList{1, 2}, PropertyList::Format::Binary);
        QTest::newRow("a string in XML") << *PropertyList::toData(QStringLiteral("x"), PropertyList::Format::XML);
        QTest::newRow("empty") << QByteArray();
    }

    // A State.plist that cannot be used starts empty state, and is kept
    // aside rather than replaced by the next write.
    void damagedFile()
    {
        QFETCH(QByteArray, contents);
        writeFile(statePath(), contents);
        OGStateManager manager(statePath(), TestDelayMs);
        // Looked up before anything is set, so an invalid value shows that the state really began
        // empty.
        QVERIFY(!manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).isValid());
        manager.setAttribute(QStringLiteral("new"), QStringLiteral("K"), QStringLiteral("u"));
        // Writes to the original path, which is where the damaged contents would be lost had they
        // not been moved first.
        manager.applicationWillTerminate();

        QCOMPARE(PropertyList::readFile(statePath())->toMap(), (QVariantMap{{"u", QVariantMap{{"K", "new"}}}}));
        const QString aside = m_dir->filePath(QStringLiteral("State (damaged).plist"));
        // Checked apart from the contents: in the row with no bytes, a missing file would also
        // read as equal.
        QVERIFY(QFile::exists(aside));
        QCOMPARE(readFile(aside), contents);

        // A second damaged file does not replace the first one set aside.
        writeFile(statePath(), contents);
        OGStateManager second(statePath(), TestDelayMs);
        QVERIFY(!second.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).isValid());
        // The name set aside earlier is taken, so a number is added before the extension.
        QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("State (damaged)-1.plist"))));
        QCOMPARE(readFile(aside), contents);
    }

    void damagedFileLogLine_data()
    {
        // Rules in the syntax of Qt's logging filters: a category, which may contain a wildcard,
        // then the message type. "varnoth.*.info=false" therefore covers varnoth.store, while the
        // rules naming foundation or model do not.
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("written");
        QTest::newRow("no rules") << "" << true;
        QTest::newRow("store silenced") << "varnoth.store.info=false" << false;
        QTest::newRow("all silenced") << "varnoth.*.info=false" << false;
        QTest::newRow("foundation silenced") << "varnoth.foundation.info=false" << true;
        QTest::newRow("model silenced") << "varnoth.model.info=false" << true;
    }

    // The line that tells where a damaged state file went is the store's: the
    // store's logging rule switches it, another component's rule does not.
    void damagedFileLogLine()
    {
        QFETCH(QString, rules);
        QFETCH(bool, written);
        writeFile(statePath(), QByteArray("not a property list"));
        // Made before the manager, so that the line is caught whether the file is read on
        // construction or at the first lookup.
        LogCapture capture(rules);
        OGStateManager manager(statePath(), TestDelayMs);
        QVERIFY(!manager.attributeForKey(QStringLiteral("K"), QStringLiteral("u")).isValid());

        const QList<LoggedLine> lines = capture.lines(QStringLiteral("varnoth."));
        // A wrong count ends the test here, so first() below is not called on an empty list.
        QCOMPARE(lines.size(), written ? 1 : 0);
        if (written) {
            QCOMPARE(lines.first().category, QStringLiteral("varnoth.store"));
            QCOMPARE(lines.first().type, QtInfoMsg);
            // The start and the end are checked separately. The reason in parentheses between them
            // depends on the error met and is left open.
            QVERIFY2(lines.first().message.startsWith(
                         QStringLiteral("The interface state file %1 could not be read (").arg(statePath())),
                     qPrintable(lines.first().message));
            QVERIFY2(lines.first().message.endsWith(QStringLiteral("it was moved to %1 and the state starts empty.")
                                                        .arg(m_dir->filePath(QStringLiteral("State (damaged).plist")))),
                     qPrintable(lines.first().message));
        }
    }

    // Records that are not dictionaries are dropped; the good ones are kept.
    void strayRecords()
    {
        // The root is a dictionary, so the file as a whole is usable and only the record "stray",
        // a string, is at fault.
        QVERIFY(PropertyList::writeFile(statePath(),
                                        QVariantMap{{"good", QVariantMap{{"K", 1}}}, {"stray", QStringLiteral("x")}},
                                        PropertyList::Format::Binary));
        OGStateManager manager(statePath(), TestDelayMs);
        QCOMPARE(manager.attributeForKey(QStringLiteral("K"), QStringLiteral("good")).toInt(), 1);
        QVERIFY(!manager.attributeForKey(QStringLiteral("K"), QStringLiteral("stray")).isValid());
    }

    void resetSelectedItems()
    {
        OGStateManager manager(statePath(), TestDelayMs);
        // c1 has another attribute besides its selection, c2 has nothing else, and i1 has no
        // selection. Together they show what the reset removes and what it leaves.
        manager.setAttribute(QStringList{"a"}, OGStateCollectionSelectedItemsAttribute, QStringLiteral("c1"));
        manager.setAttribute(QStringLiteral("r"), OGStateCollectionItemsVisibleRectAttribute, QStringLiteral("c1"));
        manager.setAttribute(QStringList{"b"}, OGStateCollectionSelectedItemsAttribute, QStringLiteral("c2"));
        manager.setAttribute(QStringLiteral("f"), OGStateStandaloneEditorWindowFrameAttribute, QStringLiteral("i1"));
        manager.resetSelectedItems();
        manager.applicationWillTerminate();
        // Only the selection attribute goes. c2 remains as an empty record, because losing its
        // last attribute does not remove the record.
        QCOMPARE(PropertyList::readFile(statePath())->toMap(),
                 (QVariantMap{{"c1", QVariantMap{{"CollectionItemsVisibleRectAttribute", "r"}}},
                              {"c2", QVariantMap{}},
                              {"i1", QVariantMap{{"StandaloneEditorWindowFrame", "f"}}}}));
    }

    // Records of deleted items and collections stay until quit, and are kept
    // when the object comes back before then; other entities are no concern.
    void deletedObjectsPurgedAtQuit()
    {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model());
        QVERIFY_OK(coordinator->addSQLiteStore(m_dir->filePath(QStringLiteral("Test.sqlite"))));
        ManagedObjectContext context(coordinator);

        OGStateManager manager(statePath(), TestDelayMs);
        manager.setClock(m_clock);
        // The uuid is set before the state, because the manager files an object's attributes under
        // its uuid. The keys read from the file further down are these uuids.
        auto make = [&](const char* entity, const char* uuid) {
            ObjectRef object = context.insertNewObject(QString::fromLatin1(entity));
            object->setValue(u"uuid", QString::fromLatin1(uuid));
            manager.setAttribute(QStringLiteral("state of %1").arg(uuid), QStringLiteral("K"), *object);
            return object;
        };
        ObjectRef note = make("Note", "note");
        ObjectRef folder = make("FolderCollection", "folder");
        ObjectRef back = make("Note", "back");
        ObjectRef tag = make("Tag", "tag");
        ObjectRef kept = make("Note", "kept");
        // Saved first, so that the objects exist in the store and the later save carries real
        // deletions.
        QVERIFY_OK(context.save());

        for (const ObjectRef& object : {note, folder, back, tag})
            context.deleteObject(object);
        QVERIFY_OK(context.save());
        // "back" returns, as an undone deletion or a sync would bring it.
        ObjectRef again = context.insertNewObject(QStringLiteral("Note"));
        // A different object with the same uuid. Since records are matched by uuid, this is enough
        // to withdraw the pending removal.
        again->setValue(u"uuid", QStringLiteral("back"));
        QVERIFY_OK(context.save());

        // Written by the delay: the deleted records are still there.
        QSignalSpy written(&manager, &OGStateManager::storeDictionaryWritten);
        // The event loop has not turned since the changes were made, so the delay begins here and
        // ends exactly one TestDelayMs later.
        settle();
        m_clock->advance(TestDelayMs);
        QCOMPARE(written.count(), 1);
        QCOMPARE(PropertyList::readFile(statePath())->toMap().keys(),
                 (QStringList{"back", "folder", "kept", "note", "tag"}));

        // Now "note" and "folder" go, recognised through their parent entities Item and
        // Collection. "back" stays because its uuid is in use again, "tag" because its entity
        // belongs to neither tree, and "kept" because it was not deleted.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(PropertyList::readFile(statePath())->toMap().keys(), (QStringList{"back", "kept", "tag"}));
    }

    // Deletions saved on another thread reach the manager too.
    void deletedOnAnotherThread()
    {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model());
        QVERIFY_OK(coordinator->addSQLiteStore(m_dir->filePath(QStringLiteral("Test.sqlite"))));
        OGStateManager manager(statePath(), TestDelayMs);
        // Set by uuid text before any object has that uuid, so a record does not need an existing
        // object.
        manager.setAttribute(1, QStringLiteral("K"), QStringLiteral("far"));

        // The context is created, used and destroyed inside the worker. Only the coordinator is
        // shared with the test's thread.
        std::thread worker([&] {
            ManagedObjectContext context(coordinator);
            ObjectRef object = context.insertNewObject(QStringLiteral("Note"));
            object->setValue(u"uuid", QStringLiteral("far"));
            QVERIFY_OK(context.save());
            context.deleteObject(object);
            QVERIFY_OK(context.save());
        });
        // Joined first, so that both saves are complete before the quit. The test turns no event
        // loop in between, so the manager must know of the deletion without one.
        worker.join();
        manager.applicationWillTerminate();
        QVERIFY(!PropertyList::readFile(statePath())->toMap().contains(QStringLiteral("far")));
    }

    // The shared manager keeps State.plist in the data folder, and the
    // launch-time reset of selections goes through it.
    void sharedManager()
    {
        LibraryServices library(LibraryServices::KeepCore);
        // The static reset below takes no manager, so the lookup through this reference shows that
        // both work on the same object.
        OGStateManager& shared = OGStateManager::sharedStateManager();
        // The folder lies directly below HOME, not below the XDG data directory that was set along
        // with it.
        QCOMPARE(shared.storePath(), m_home.filePath(QStringLiteral("Varnoth/State.plist")));
        shared.setAttribute(QStringList{"x"}, OGStateCollectionSelectedItemsAttribute, QStringLiteral("c"));
        OGStateManager::resetSelectedItemsState();
        QVERIFY(!shared.attributeForKey(OGStateCollectionSelectedItemsAttribute, QStringLiteral("c")).isValid());
        // Called directly, so the file exists at once and the test need not wait for the real
        // delay.
        shared.applicationWillTerminate();
        QVERIFY(QFile::exists(shared.storePath()));
    }

    // Storing a collection's sort order tells the items list.
    void sortOrderNotification()
    {
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model());
        // No test of this notification looks at the database, so the store stays in memory.
        QVERIFY_OK(coordinator->addInMemoryStore());
        ManagedObjectContext context(coordinator);
        ObjectRef folder = context.insertNewObject(QStringLiteral("FolderCollection"));
        folder->setValue(u"uuid", QStringLiteral("f"));
        ObjectRef note = context.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"uuid", QStringLiteral("n"));

        OGStateManager manager(statePath(), TestDelayMs);
        QList<Notification> posted;
        // The observer appends to posted by reference, so the list is declared before the token
        // and outlives it.
        auto token = NotificationCenter::defaultCenter().addObserver(OGCollectionSortOrderChangedNotification, nullptr,
                                                                     [&](const Notification& n) { posted.append(n); });
        const QVariantList order{QVariantMap{{"key", "name"}, {"ascending", true}}};
        // The right attribute on an object that is not a collection, then a collection with
        // another attribute. Neither may post, so the notification needs both conditions.
        manager.setAttribute(order, OGStateCollectionSortDescriptorsAttribute, *note);
        manager.setAttribute(order, OGStateCollectionItemsVisibleRectAttribute, *folder);
        QCOMPARE(posted.size(), 0);
        manager.setAttribute(order, OGStateCollectionSortDescriptorsAttribute, *folder);
        // Ends the observation before the list is examined.
        token.reset();
        QCOMPARE(posted.size(), 1);
        // Compared by address: the sender is the collection object itself, so a listener can tell
        // which collection changed.
        QCOMPARE(posted[0].sender, static_cast<const void*>(folder.get()));
        QCOMPARE(posted[0].userInfo.value(OGStateCollectionSortDescriptorsAttribute).toList(), order);
        // The order was set through the object and is looked up by uuid, so both ways lead to the
        // same record.
        QCOMPARE(manager.attributeForKey(OGStateCollectionSortDescriptorsAttribute, QStringLiteral("f")).toList(),
                 order);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its generated moc code is included below,
// after the full declaration it needs.
VARNOTH_TEST_GUILESS_MAIN(tst_OGStateManager)
#include "tst_OGStateManager.moc"
