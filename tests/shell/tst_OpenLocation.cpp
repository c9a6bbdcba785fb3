// The application's URL schemes in process, on the running application's
// own library and windows: every URL a page or a script may send, what it
// makes or shows, the message of each refusal, and that a refused URL
// leaves the library file exactly as it was (sqlite3's dump). The value
// unescaping is checked against Python's urllib.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGOpenLocationCommand.h"
#include "shell/scripting/OGScriptCommands.h"
#include "shell/scripting/OGScriptingService.h"

#include "ApplicationRelaunch.h"
#include "LibraryFile.h"
#include "editors/OGEditWindowController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGCollection.h"
#include "model/OGFolderCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTagManager.h"
#include "model/OGWebArchive.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;
using namespace scripting;

namespace {

// The bus stays off: the commands are run through the dispatcher here.
struct OpenLocationTestBus : OGScriptingService::Bus
{
    // Reports success without opening anything, so start-up goes on as if the bus were running.
    bool start(const QString&) override { return true; }
    void stop() override {}
};

// Decides which branch of urls() checks a row. Fails compares the error and the library dump,
// OpensItem and ShowsCollection look for a window or selection and require that no item was added,
// and Creates goes on to the checks against the made column.
enum class OpenLocationOutcome { Fails, Creates, OpensItem, ShowsCollection };

// What a created item holds: its entity, its tag names (sorted), the
// download started for it (empty: none), and stored values by key.
struct OpenLocationMade
{
    // The stored entity name, which can differ from the kind in the URL: kind=Bookmark makes a
    // WebBookmark.
    QString entity;
    // Only the keys listed here are compared, so a row names just the values it is about. An
    // invalid QVariant means that the stored value has to be empty.
    QVariantMap values;
    // Has to be listed in sorted order, because urls() sorts the item's tags before comparing. An
    // empty list is a check too: the item may have no tags.
    QStringList tags;
    QString download;
};

} // namespace

// Needed to use the two types as test data columns. The macro specializes a template of Qt's, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(OpenLocationOutcome)
Q_DECLARE_METATYPE(OpenLocationMade)

class tst_OpenLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void urls_data();
    void urls();
    void parameters_data();
    void parameters();
    void unescapingAgreesWithPython();
    void commandAnswersThroughTheDispatcher();

private:
    // The context belongs to the controller, so the pointer is good only between initTestCase()
    // and the controller's reset in cleanupTestCase().
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    QByteArray dump();
    QList<ManagedObjectID> itemIDs();
    QString expanded(QString text) const;
    void resetServices();

    std::unique_ptr<OGApplicationController> m_controller;
    TestServices m_hooks;
    // Optional so that initTestCase() and cleanupTestCase() decide when the services begin and
    // end, instead of the test object's own lifetime.
    std::optional<OGApplicationServices> m_services;
    ApplicationRelaunch m_launch;
    QTemporaryDir m_files;
    QString m_pageURL; // a local HTML page, which a web archive could read
    // Filled in by initTestCase() from the note and the folder it saves; expanded() puts them into
    // the rows.
    QString m_itemUUID, m_collectionUUID;
    ManagedObjectID m_itemID;
    // Each download that was asked for, as its address and the item it is for. The starter
    // installed in initTestCase() appends here, and init() empties the list before the next row.
    QList<std::pair<QUrl, ManagedObjectID>> m_downloads;
};

// Called at both ends of the run: before the application controller is made, and after it and the
// hooks are gone.
void tst_OpenLocation::resetServices()
{
    m_launch.relaunch();
}

void tst_OpenLocation::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application);
    // An empty handler, so a request to terminate does not end the test process.
    OGApplicationController::setTerminateHandler([] {});
    resetServices();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    // Whatever an earlier run left in the data folder would be opened as the library, so the
    // folder is emptied and made again before the controller starts.
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    // Both hooks have to be in place before the controller launches below, since launching may
    // already ask for a bus.
    m_hooks.install(&OGScriptingService::setBusFactory,
                    [](ScriptingEnvironment&) { return std::make_unique<OpenLocationTestBus>(); });
    // Records the request instead of fetching, so the web archive rows need no network and can
    // check exactly what was asked for.
    m_hooks.install(&OGWebArchive::setDownloadStarter, [this](const QUrl& url, const ManagedObjectID& id) {
        m_downloads.append({url, id});
    });

    m_controller = std::make_unique<OGApplicationController>();
    // The launch steps are called by hand in the order the application would go through them.
    // Initialization may finish in a later turn of the event loop, hence the waiting check.
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    mainWindow()->showWindow();

    // The library: the note "Bowl", the folder "Work".
    auto bowl = std::dynamic_pointer_cast<OGNote>(context()->insertNewObject(QStringLiteral("Note")));
    bowl->setName(QStringLiteral("Bowl"));
    auto work = context()->insertNewObject(OGFolderCollection::EntityName);
    work->setValue(u"name", QStringLiteral("Work"));
    // Saved so that both objects are in the library file, which the dumps read. The IDs are taken
    // only afterwards, when they belong to stored objects.
    QVERIFY_OK(context()->save());
    m_itemUUID = bowl->uuid();
    m_itemID = bowl->objectID();
    m_collectionUUID = work->value(u"uuid").toString();
    // The rows depend on this: they build the lower-case links with toLower() and expect the
    // refusals to show the ID in upper case.
    QCOMPARE(m_itemUUID, m_itemUUID.toUpper());

    // The page really exists and can be read, so the refusal of the row "archive of a local page"
    // cannot be put down to a missing file.
    QFile page(m_files.filePath(QStringLiteral("page.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body>local secrets</body></html>");
    page.close();
    m_pageURL = QUrl::fromLocalFile(page.fileName()).toString();
}

// Takes things down in the reverse order of their making. Windows go first, and their deferred
// deletions are carried out at once, so that no editor outlives the controller that owns the
// context.
void tst_OpenLocation::cleanupTestCase()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // initTestCase() may have returned early from a failed check, in which case there is no
    // controller to terminate.
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    // The hooks are removed only after the controller is gone, so that its termination still meets
    // the test bus and not a real one.
    m_hooks.end();
    resetServices();
    m_services.reset();
}

// Runs before each test function and before each data row, so a window or download seen in a row
// comes from that row's URL.
void tst_OpenLocation::init()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // Writes out pending changes now. Otherwise a later save could change the file between the two
    // dumps and a refused URL would seem to have changed it.
    QVERIFY_OK(context()->save());
    m_downloads.clear();
}

QByteArray tst_OpenLocation::dump()
{
    return libraryFileDump();
}

// Asks the main context and not the file, so a new item shows up here only once it has reached
// that context.
QList<ManagedObjectID> tst_OpenLocation::itemIDs()
{
    return libraryItemIDs(*context());
}

// Fills in the placeholders of a URL or message. The replacement is case-sensitive, so {ITEM} and
// {item} are two placeholders, giving the ID in upper and in lower case. Text without placeholders
// comes back unchanged.
QString tst_OpenLocation::expanded(QString text) const
{
    return text.replace(QLatin1String("{ITEM}"), m_itemUUID)
        .replace(QLatin1String("{item}"), m_itemUUID.toLower())
        .replace(QLatin1String("{COLLECTION}"), m_collectionUUID)
        .replace(QLatin1String("{collection}"), m_collectionUUID.toLower())
        .replace(QLatin1String("{page}"), m_pageURL);
}

void tst_OpenLocation::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<OpenLocationOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<OpenLocationMade>("made");

    // A refused row needs only its message; the made column stays empty because urls() returns
    // before reading it.
    const auto fails = [](const char* name, const QString& url, const QString& message) {
        QTest::newRow(name) << url << OpenLocationOutcome::Fails << message << OpenLocationMade{};
    };
    // Takes what the item must hold after unescaping and trimming. In the first row below,
    // "%20%20Shop%0A" has to arrive as "Shop", and "pottery,%20kiln%20work" as two tags, listed
    // here in sorted order.
    const auto creates = [](const char* name, const QString& url, const OpenLocationMade& made) {
        QTest::newRow(name) << url << OpenLocationOutcome::Creates << QString() << made;
    };
    // Ends in the question mark, so a row appends just its query. Rows about the prefix itself
    // spell out the whole URL.
    const QString create = QStringLiteral("x-varnoth://CreateItem?");
    const auto notUnderstood = [](const QString& url) {
        return QStringLiteral("Varnoth does not understand URLs of the form: \"%1\"").arg(url);
    };
    const auto badKind = [](const QString& kind) {
        return QStringLiteral("Varnoth cannot create an item with kind: \"%1\"").arg(kind);
    };
    // The two-argument arg() fills both markers in one pass, so a percent sign inside the key, as
    // in "na%6De", stays plain text.
    const auto badKey = [](const QString& key, const QString& kind) {
        return QStringLiteral("Key \"%1\" not valid for kind \"%2\"").arg(key, kind);
    };
    const QString locationRequired = QStringLiteral("\"location\" is a required parameter when creating web archives.");
    const auto noArchive = [](const QString& location) {
        return QStringLiteral("Cannot create a web archive with location \"%1\"").arg(location);
    };
    const auto noBookmark = [](const QString& location) {
        return QStringLiteral("Cannot create a bookmark with location \"%1\"").arg(location);
    };

    // Creating: the upper-case form with an escaped address, tags and the flag.
    creates("bookmark, upper-case prefix",
            QStringLiteral("X-VARNOTH://CREATEITEM?kind=Bookmark&location=https%3A%2F%2Fexample.com%2Fa%20b%3Fq%3D1"
                           "&tags=pottery,%20kiln%20work&flagged=yes&name=%20%20Shop%0A"),
            {"WebBookmark",
             {{"URLString", "https://example.com/a b?q=1"}, {"flagged", true}, {"name", "Shop"}},
             {"kiln work", "pottery"},
             {}});
    // Three rules in one row: a slash may stand before the question mark, "comments=a=b" is split
    // at the first equals sign and gives "a=b", and the second name replaces the first.
    creates("bookmark, CreateItem/? form, not flagged",
            QStringLiteral("x-varnoth://createitem/?kind=Bookmark&flagged=no&comments=a=b&name=First&name=Second"),
            {"WebBookmark", {{"flagged", false}, {"comments", "a=b"}, {"name", "Second"}}, {}, {}});
    // A plus sign stays a plus sign. Values are percent-unescaped, not decoded like form data,
    // where it would become a space.
    creates("bookmark keeps +", create + "kind=Bookmark&location=mailto:a+b@example.com&flagged=0",
            {"WebBookmark", {{"URLString", "mailto:a+b@example.com"}, {"flagged", false}}, {}, {}});
    // Both keys lead to the stored URLString, and the value given as location is the one that is
    // kept.
    creates("location replaces URLString",
            create + "kind=Bookmark&URLString=https://a.example/&location=https://b.example/",
            {"WebBookmark", {{"URLString", "https://b.example/"}}, {}, {}});
    // A bookmark may be made without an address, unlike a web archive, which is refused below when
    // it has none.
    creates("bookmark without location", create + "kind=Bookmark&name=Later",
            {"WebBookmark", {{"URLString", QVariant()}, {"name", "Later"}}, {}, {}});
    // The escaped equals sign in "k%3D1" is decoded only after the pair has been split, so it ends
    // up in the value.
    creates("serial number",
            create
                + "kind=SerialNumber&name=Kiln%20app&serialNumber=AB-12&ownerName=Ann&ownerEmail=a%40example.com&"
                  "organization=Studio&activationKey=k%3D1",
            {"SerialNumber",
             {{"name", "Kiln app"},
              {"serialNumber", "AB-12"},
              {"ownerName", "Ann"},
              {"ownerEmail", "a@example.com"},
              {"organization", "Studio"},
              {"activationKey", "k=1"}},
             {},
             {}});
    // A page on the public internet (a page here would ask the person first).
    creates("web archive starts its download",
            create + "kind=WebArchive&location=http%3A%2F%2F93.184.216.34%3A9%2Fpage&name=Page",
            {"WebArchive", {{"name", "Page"}}, {}, "http://93.184.216.34:9/page"});
    // A lone E9 byte is not valid UTF-8, so the value is read as Latin-1, where it is é.
    creates("Latin-1 value", create + "kind=SerialNumber&name=caf%E9", {"SerialNumber", {{"name", "café"}}, {}, {}});
    // Stray separators are stepped over.
    creates("stray separators", create + "&&kind=Bookmark&=&name=A&&=", {"WebBookmark", {{"name", "A"}}, {}, {}});
    // A key with no equals sign counts as given with an empty value; it does not swallow the pair
    // that follows.
    creates("key without value", create + "kind=SerialNumber&serialNumber&name=B",
            {"SerialNumber", {{"name", "B"}, {"serialNumber", ""}}, {}, {}});
    // Mends: "tagNames" is a typed tag list, "trashAfterOpening" a boolean.
    creates("tagNames tokenized", create + "kind=Bookmark&tagNames=glaze,%20clay,,%20",
            {"WebBookmark", {}, {"clay", "glaze"}, {}});
    // The list given as tags is kept alone; the two lists are not joined.
    creates("tags win over tagNames", create + "kind=Bookmark&tags=one&tagNames=two", {"WebBookmark", {}, {"one"}, {}});
    creates("trashAfterOpening read as a boolean", create + "kind=Bookmark&trashAfterOpening=Yes",
            {"WebBookmark", {{"trashAfterOpening", true}}, {}, {}});
    {
        // The numbers are padded to three digits, t000 to t099, so that the list is already in the
        // order sort() gives. Without padding t10 would sort before t2 and the comparison in
        // urls() would fail.
        QStringList hundred;
        for (int i = 0; i < 100; ++i)
            hundred.append(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')));
        // Exactly at the limit, so it has to pass; the next two rows go one over it.
        creates("a hundred tags", create + "kind=Bookmark&tags=" + hundred.join(QLatin1Char(',')),
                {"WebBookmark", {}, hundred, {}});
        fails("a hundred and one tags", create + "kind=Bookmark&tags=" + hundred.join(QLatin1Char(',')) + ",more",
              QStringLiteral("Too many tags (at most 100)."));
        // The x in front makes 101 again. The limit has to hold for tagNames as it does for tags.
        fails("a hundred and one tagNames", create + "kind=Bookmark&tagNames=x," + hundred.join(QLatin1Char(',')),
              QStringLiteral("Too many tags (at most 100)."));
    }

    // Refusals.
    fails("archive without location", create + "kind=WebArchive&name=A", locationRequired);
    fails("archive without location, slash form", QStringLiteral("x-varnoth://CreateItem/?kind=WebArchive"),
          locationRequired);
    // The escaped space is trimmed away after unescaping, so a blank location counts as none.
    fails("archive with empty location", create + "kind=WebArchive&location=%20", locationRequired);
    // Note is an entity of the library, as initTestCase() shows by inserting one, but a URL may
    // not create it.
    fails("kind Note", create + "kind=Note&name=A", badKind("Note"));
    // Kinds are matched with their case, although the URL's prefix is not.
    fails("kind in lower case", create + "kind=bookmark", badKind("bookmark"));
    // A missing kind is shown as "(null)" in the message. The rows after this one reach the same
    // refusal with queries that hold no pairs at all.
    fails("no kind", create + "name=A", badKind("(null)"));
    fails("only separators", create + "&=&", badKind("(null)"));
    fails("lone =", create + "=", badKind("(null)"));
    fails("empty query", create, badKind("(null)"));
    // Valid keys depend on the kind: the serial number row above stores this same key.
    fails("serialNumber on a bookmark", create + "kind=Bookmark&serialNumber=1", badKey("serialNumber", "Bookmark"));
    // A usable location is given, so the refusal can only be about the key, which a bookmark
    // accepts.
    fails("trashAfterOpening on an archive", create + "kind=WebArchive&trashAfterOpening=1&location=http://a.example/",
          badKey("trashAfterOpening", "WebArchive"));
    // The message names URLString although the URL said location, because the key is translated
    // before it is checked against the kind.
    fails("location on a serial number", create + "kind=SerialNumber&location=http://a.example/",
          badKey("URLString", "SerialNumber"));
    // Keys are not trimmed, unlike values, so the spaces make this a different and unknown key.
    fails("key with spaces", create + "kind=Bookmark& name =x", badKey(" name ", "Bookmark"));
    // Keys are not unescaped either. Decoded, this one would read "name" and be accepted.
    fails("escaped key", create + "kind=Bookmark&na%6De=x", badKey("na%6De", "Bookmark"));
    // Keys that a URL may not set, whether or not the item has such a property. The refusal has to
    // name the key as it was written.
    for (const char* key : {"uuid", "inTrash", "label", "blob.bytes", "dateCreated", "kind2"}) {
        const QString name = QStringLiteral("hostile key %1").arg(QLatin1String(key));
        QTest::newRow(name.toUtf8().constData()) << create + "kind=Bookmark&" + key + "=1" << OpenLocationOutcome::Fails
                                                 << badKey(QLatin1String(key), "Bookmark") << OpenLocationMade{};
    }
    // The word after the leading equals sign is not taken for the kind, so the kind is reported as
    // missing.
    fails("value is = only", create + "=Bookmark", badKind("(null)"));
    fails("archive of a local page", create + "kind=WebArchive&location={page}", noArchive("{page}"));
    fails("archive of ftp", create + "kind=WebArchive&location=ftp://a.example/x", noArchive("ftp://a.example/x"));
    // The scheme is an accepted one, but the address names no host to load from.
    fails("archive without host", create + "kind=WebArchive&location=http:relative", noArchive("http:relative"));
    fails("bookmark to javascript", create + "kind=Bookmark&location=javascript:alert(1)",
          noBookmark("javascript:alert(1)"));
    fails("bookmark to a file", create + "kind=Bookmark&location=file:///etc/passwd", noBookmark("file:///etc/passwd"));
    // The scheme is written in mixed case on purpose: the application's own schemes have to be
    // recognised as a bookmark's address in any case.
    fails("bookmark to an item link", create + "kind=Bookmark&location=X-Varnoth-Item://{ITEM}",
          noBookmark("X-Varnoth-Item://{ITEM}"));
    // The location runs to the end of the URL, since only an ampersand ends a value; its own
    // question mark and equals sign belong to it.
    fails("bookmark to a create URL", create + "kind=Bookmark&location=x-varnoth://CreateItem?kind=Bookmark",
          noBookmark("x-varnoth://CreateItem?kind=Bookmark"));
    // A bare host name is refused and not completed with a scheme.
    fails("bookmark without scheme", create + "kind=Bookmark&location=example.com", noBookmark("example.com"));
    fails("bookmark to an unknown scheme", create + "kind=Bookmark&location=no-such-scheme:x",
          noBookmark("no-such-scheme:x"));
    {
        // The name alone is 65,536 characters, so the URL with its prefix is over the limit.
        const QString tooLong = create + "kind=Bookmark&name=" + QString(65536, QLatin1Char('a'));
        fails("over 64 KiB", tooLong, QStringLiteral("The URL is too long."));
        // Counted in bytes: 33,000 characters of two bytes each.
        fails("over 64 KiB in UTF-8", create + "kind=Bookmark&name=" + QString(33000, QChar(0xE9)),
              QStringLiteral("The URL is too long."));
        // The prefix is taken off the limit to make the whole URL exactly 65,536 bytes: it has 42
        // characters, which leaves 65,494 for the name. The limit itself is allowed.
        const QString longest = create + "kind=Bookmark&name=";
        creates("exactly 64 KiB", longest + QString(65536 - longest.size(), QLatin1Char('b')),
                {"WebBookmark", {{"name", QString(65536 - longest.size(), QLatin1Char('b'))}}, {}, {}});
    }
    fails("other path", QStringLiteral("x-varnoth://Elsewhere/1"), notUnderstood("x-varnoth://Elsewhere/1"));
    // The question mark is part of the form. Without it the URL is not understood at all, while
    // with an empty query it gets as far as the missing kind.
    fails("CreateItem without ?", QStringLiteral("x-varnoth://CreateItem"), notUnderstood("x-varnoth://CreateItem"));
    fails("other scheme", QStringLiteral("mailto:a@example.com"), notUnderstood("mailto:a@example.com"));
    fails("empty", QString(), notUnderstood(QString()));

    // Links.
    QTest::newRow("item link, path form") << QStringLiteral("x-varnoth://Item/{ITEM}/")
                                          << OpenLocationOutcome::OpensItem << QString() << OpenLocationMade{};
    // The ID is stored in upper case, so a lower-case link finds the note only if the ID is
    // converted first.
    QTest::newRow("item link, lower case") << QStringLiteral("x-varnoth-item://{item}")
                                           << OpenLocationOutcome::OpensItem << QString() << OpenLocationMade{};
    QTest::newRow("collection link") << QStringLiteral("X-VARNOTH-COLLECTION://{COLLECTION}")
                                     << OpenLocationOutcome::ShowsCollection << QString() << OpenLocationMade{};
    QTest::newRow("collection link, path form")
        << QStringLiteral("x-varnoth://collection/{collection}/") << OpenLocationOutcome::ShowsCollection << QString()
        << OpenLocationMade{};
    // Shows both changes made to an ID before the lookup: one slash at the end is dropped and the
    // rest is put in upper case, so "nope/" becomes "NOPE".
    fails("unknown item", QStringLiteral("x-varnoth-item://nope/"),
          QStringLiteral("Varnoth could not open the item whose ID is \"NOPE\"."));
    // Only one slash is dropped; the second stays in the ID, which then matches nothing.
    fails("item link with two slashes", QStringLiteral("x-varnoth-item://{ITEM}//"),
          QStringLiteral("Varnoth could not open the item whose ID is \"{ITEM}/\"."));
    fails("empty item link", QStringLiteral("x-varnoth://Item/"),
          QStringLiteral("Varnoth could not open the item whose ID is \"\"."));
    fails("unknown collection", QStringLiteral("x-varnoth://Collection/abc/"),
          QStringLiteral("Varnoth could not find the collection whose ID is \"ABC\"."));
    // This ID exists, but as an item. Each kind of link looks only among its own objects, and the
    // last row checks the same the other way round.
    fails("item uuid as collection", QStringLiteral("x-varnoth-collection://{ITEM}"),
          QStringLiteral("Varnoth could not find the collection whose ID is \"{ITEM}\"."));
    fails("collection uuid as item", QStringLiteral("x-varnoth-item://{COLLECTION}"),
          QStringLiteral("Varnoth could not open the item whose ID is \"{COLLECTION}\"."));
}

// Opens one URL and checks its effects from outside: the returned result, the library file, the
// main context, the windows and the recorded downloads. Each outcome but Creates returns from its
// own branch, so what follows the branches is about new items only.
void tst_OpenLocation::urls()
{
    QFETCH(QString, url);
    QFETCH(OpenLocationOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(OpenLocationMade, made);
    url = expanded(url);
    message = expanded(message);

    const QByteArray before = dump();
    // Guards the comparison below: if the dump failed both times, two empty results would be equal
    // and prove nothing.
    QVERIFY2(before.contains("CREATE TABLE"), before.left(300).constData());
    const QList<ManagedObjectID> itemsBefore = itemIDs();

    const auto opened = OGOpenLocationCommand::openLocation(url);

    if (outcome == OpenLocationOutcome::Fails) {
        QVERIFY(!opened);
        // The refusals share this one number, so only the message tells them apart.
        QCOMPARE(opened.error().number(), -10000);
        QCOMPARE(opened.error().text(), message);
        // Compared with == so that a failure prints this short message and not two whole dumps.
        QVERIFY2(dump() == before, "the library file changed");
        QVERIFY(m_downloads.isEmpty());
        // init() closed the windows before the row began, so any window found here was opened by
        // the refused URL.
        QVERIFY(OGEditWindowController::openControllers().isEmpty());
        return;
    }
    // The error is read only when there is one, since the description may be evaluated on success
    // as well.
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error().text()));

    if (outcome == OpenLocationOutcome::OpensItem) {
        // The links that open an item all lead to the note made in initTestCase(), so the window
        // is looked up by that note's ID.
        OGEditWindowController* window = OGEditWindowController::openControllerForObjectID(m_itemID);
        QVERIFY(window);
        QVERIFY(window->window()->isVisible());
        QCOMPARE(itemIDs(), itemsBefore);
        return;
    }
    if (outcome == OpenLocationOutcome::ShowsCollection) {
        const auto selected = mainWindow()->selectedCollections();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first()->uuid(), m_collectionUUID);
        QVERIFY(mainWindow()->window()->isVisible());
        QCOMPARE(itemIDs(), itemsBefore);
        return;
    }

    // One new item, in the main context through the merge, and revealed.
    QList<ManagedObjectID> added = itemIDs();
    // Leaves only the IDs that were not there before the URL was opened. Items made by earlier
    // rows stay in the library, so a plain count would not do.
    added.removeIf([&](const ManagedObjectID& id) { return itemsBefore.contains(id); });
    QCOMPARE(added.size(), 1);
    const auto item = std::dynamic_pointer_cast<OGItem>(context()->objectWithID(added.first()));
    QVERIFY(item);
    QCOMPARE(item->entity()->name(), made.entity);
    for (auto it = made.values.constBegin(); it != made.values.constEnd(); ++it) {
        const QVariant stored = item->value(it.key());
        // Flags are compared as booleans, whatever type the store gives back. An invalid
        // expectation asks for an empty value, and the rest is compared as text.
        if (it.value().typeId() == QMetaType::Bool)
            QVERIFY2(stored.toBool() == it.value().toBool(), qPrintable(it.key()));
        else if (!it.value().isValid())
            QVERIFY2(stored.toString().isEmpty(), qPrintable(it.key()));
        else
            QCOMPARE(stored.toString(), it.value().toString());
    }
    QStringList tags = item->tagNames();
    tags.sort();
    QCOMPARE(tags, made.tags);
    if (made.download.isEmpty()) {
        QVERIFY(m_downloads.isEmpty());
    } else {
        // Exactly one download, for the unescaped address and for this very item, so that the page
        // would be stored in the right archive.
        QCOMPARE(m_downloads.size(), 1);
        QCOMPARE(m_downloads.first().first, QUrl(made.download));
        QCOMPARE(m_downloads.first().second, item->objectID());
    }
    // The new item has to be the only one selected; a selection left from an earlier row would
    // fail here.
    const auto selected = mainWindow()->itemsArrayController()->selectedObjects();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first()->objectID(), item->objectID());
    QVERIFY(mainWindow()->window()->isVisible());
    // Saved: a fresh context reads it from the file.
    OGManagedObjectContext fresh(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    // This context shares nothing with the main one but the store, so it finds the item only if it
    // was really saved.
    QVERIFY_OK(fresh.existingObjectWithID(item->objectID()));
}

void tst_OpenLocation::parameters_data()
{
    using Pairs = QList<std::pair<QString, QString>>;
    QTest::addColumn<QString>("query");
    QTest::addColumn<Pairs>("pairs");

    QTest::newRow("empty") << QString() << Pairs{};
    QTest::newRow("&&") << QStringLiteral("&&") << Pairs{};
    // A pair with an empty key is dropped, while a key with an empty value is kept, as the row
    // "empty value" shows.
    QTest::newRow("=") << QStringLiteral("=") << Pairs{};
    QTest::newRow("&=&") << QStringLiteral("&=&") << Pairs{};
    QTest::newRow("stray around pairs") << QStringLiteral("&&a=1&&=b=2&") << Pairs{{"a", "1"}, {"b", "2"}};
    QTest::newRow("key at the end") << QStringLiteral("a=1&b") << Pairs{{"a", "1"}, {"b", ""}};
    QTest::newRow("key without value then pair") << QStringLiteral("a&b=2") << Pairs{{"a", ""}, {"b", "2"}};
    QTest::newRow("empty value") << QStringLiteral("a=&b=") << Pairs{{"a", ""}, {"b", ""}};
    QTest::newRow("second =") << QStringLiteral("a=b=c") << Pairs{{"a", "b=c"}};
    // The new value goes into the old pair's place: a=1, b=2, a=3 gives a=3 and then b=2.
    QTest::newRow("later replaces, place kept") << QStringLiteral("a=1&b=2&a=3") << Pairs{{"a", "3"}, {"b", "2"}};
    // The key keeps its spaces and its escape. The value is trimmed after unescaping, since the
    // tab and the line ending at its end appear only then.
    QTest::newRow("keys as written") << QStringLiteral(" K%41 = %20v%09%0D%0A") << Pairs{{" K%41 ", "v"}};
    // The query is split first and unescaped afterwards. The other way round, "a%26b" would break
    // into two pairs.
    QTest::newRow("escaped separators stay in the value") << QStringLiteral("q=a%26b%3Dc") << Pairs{{"q", "a&b=c"}};
}

void tst_OpenLocation::parameters()
{
    using Pairs = QList<std::pair<QString, QString>>;
    QFETCH(QString, query);
    // The alias is needed here: written out, the comma inside the type would split the macro's
    // arguments.
    QFETCH(Pairs, pairs);
    QCOMPARE(OGOpenLocationCommand::parseURLParameters(query).pairs(), pairs);
}

void tst_OpenLocation::unescapingAgreesWithPython()
{
    // Chosen around the points where decoders differ: incomplete or wrong escapes, which stay as
    // text, and byte sequences that strict UTF-8 refuses, which send the value to Latin-1.
    const QStringList inputs = {
        QStringLiteral("plain"),
        QStringLiteral("a%20b"),
        QStringLiteral("a+b"),
        QStringLiteral("%C3%A9t%C3%A9"),
        QStringLiteral("%e2%82%ac"),
        QStringLiteral("%F0%9F%98%80"),
        QStringLiteral("caf%E9"),
        QStringLiteral("%C3%A9%E9"),
        QStringLiteral("%zz"),
        QStringLiteral("%"),
        QStringLiteral("%4"),
        QStringLiteral("%4g%41"),
        QStringLiteral("100%"),
        QStringLiteral("%%41"),
        QStringLiteral("%00x"),
        QStringLiteral("%ED%A0%80"),    // an encoded surrogate
        QStringLiteral("%C0%AF"),       // overlong
        QStringLiteral("%F4%90%80%80"), // above U+10FFFF
        QStringLiteral("%80"),          // stray continuation
        QStringLiteral("%E2%82"),       // cut short
        QStringLiteral("\u00E9%41"),    // a character outside ASCII as it is
        QStringLiteral("%C3\u00E9%A9"), // a sequence broken by one
        QStringLiteral("%E9\u20AC"),
        QStringLiteral("%C3%A9\u00E9%E9"), // one run UTF-8, the next not: all Latin-1
    };
    // JSON carries the strings both ways, so characters outside ASCII and the zero character
    // arrive unharmed.
    const QByteArray input = QJsonDocument(QJsonArray::fromStringList(inputs)).toJson(QJsonDocument::Compact);
    // Strict UTF-8 is tried first and Latin-1 is then used for the whole text, not just for the
    // run that failed. So "%C3%A9é%E9" gives "Ã©éé", although its first run alone would be valid
    // UTF-8.
    const QByteArray output = pythonOutput(QStringLiteral(R"(
import json, sys
from urllib.parse import unquote
def unescaped(text):
    try:
        return unquote(text, encoding="utf-8", errors="strict")
    except UnicodeDecodeError:
        return unquote(text, encoding="latin-1")
print(json.dumps([unescaped(text) for text in json.load(sys.stdin)]))
)"),
                                           input);
    const QJsonArray expected = QJsonDocument::fromJson(output).array();
    // If Python did not run or printed something else, the array is empty and the test stops here,
    // before comparing against missing entries.
    QCOMPARE(expected.size(), inputs.size());
    for (qsizetype i = 0; i < inputs.size(); ++i)
        QCOMPARE(OGOpenLocationCommand::unescapedValue(inputs.at(i)), expected.at(i).toString());
}

void tst_OpenLocation::commandAnswersThroughTheDispatcher()
{
    // A dispatcher of the test's own on the running application's scripting environment, so the
    // command takes the same path as a script's without a bus.
    ScriptCommandDispatcher dispatcher(*m_controller->scripting());
    registerScriptCommands(dispatcher);
    // Sends one OpenLocation command and returns its answer. The callback writes to a local
    // variable, so this works only for a command that answers before perform() returns; without an
    // answer the optional stays empty and the callers' checks fail.
    const auto perform = [&dispatcher](const ScriptValue& url) {
        std::optional<ScriptCommandResult> answer;
        dispatcher.perform({QStringLiteral("OpenLocation"), {url}},
                           [&answer](ScriptCommandResult result) { answer = std::move(result); });
        return answer;
    };
    const QByteArray before = dump();
    const auto refused = perform(ScriptValue(QStringLiteral("x-varnoth://CreateItem?kind=Note")));
    // There are two levels to test: the optional tells whether an answer came at all, and the
    // result inside it whether the command succeeded.
    QVERIFY(refused && !*refused);
    QCOMPARE(refused->error().number(), -10000);
    QCOMPARE(refused->error().text(), QStringLiteral("Varnoth cannot create an item with kind: \"Note\""));
    // A refusal through the dispatcher has to leave the library file alone, as a direct call does.
    QVERIFY(dump() == before);

    const auto shown = perform(ScriptValue(QStringLiteral("x-varnoth-collection://") + m_collectionUUID));
    QVERIFY(shown);
    QVERIFY2(*shown, *shown ? "" : qPrintable(shown->error().text()));
    QCOMPARE(mainWindow()->selectedCollections().value(0)->uuid(), m_collectionUUID);

    // A number cannot be read as a URL, so it fails as a conversion, with an error number
    // different from that of a refused URL.
    const auto notText = perform(ScriptValue(qint64(7)));
    QVERIFY(notText && !*notText);
    QCOMPARE(notText->error().number(), int(ScriptError::CannotConvert));
}

VARNOTH_TEST_MAIN(tst_OpenLocation)
#include "tst_OpenLocation.moc"
