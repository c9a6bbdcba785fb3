// The application's end of the Quick Input link, played against by a peer
// written from the protocol (tests/support/quickinput/peer.py, Python with
// cbor2) on a real library: every kind the panel makes, read back with
// sqlite3; the requests a helper must not get away with; broken frames,
// other users and second helpers; the master password asked, typed and
// refused; requests that wait behind a password panel; tag completions and
// the label menu; the panel's state and the toggle.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGQuickInputLink.h"
#include "shell/OGQuickInputListener.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGQuickInputPanelScriptingProxy.h"
#include "shell/scripting/OGScriptCommands.h"

#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/MetadataFixtures.h"

#include "editors/panels/OGPasswordPanel.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGImageArchive.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGTagManager.h"
#include "model/OGWebArchive.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/ui/DialogHook.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "support/AnotherUser.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace quickinputlinktest {

// Both panel helpers below type this one text, so the password chosen when the key is first set up
// is also the one that opens it again in the later tests.
const QString MasterPassword = QStringLiteral("lantern");

// A script is a list of steps, and the peer prints one line of JSON a step, so the tests read the
// answer to a step at that step's index. This step takes request number 1, which makes the first
// request sent after it number 2.
QJsonObject hello()
{
    return QJsonObject{{QStringLiteral("hello"), true}};
}

// Each request a [type, body] pair (a list of them, so that one request is
// not taken for the pair itself).
QJsonObject send(std::initializer_list<QJsonArray> requests)
{
    // Several requests in one step go out without waiting for replies between them, which
    // requestsWaitBehindThePasswordPanel depends on. The step's line then holds "replies", a list
    // of [request number, body] pairs.
    QJsonArray all;
    for (const QJsonArray& request : requests)
        all.append(request);
    return QJsonObject{{QStringLiteral("send"), all}};
}

// The properties go in as given, with no check or default here, so the refusal rows can hand over
// keys and values that the panel would not make.
QJsonArray create(const QString& entity, const QJsonObject& properties)
{
    return QJsonArray{QStringLiteral("createItem"),
                      QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("properties"), properties}}};
}

QJsonObject bytes(const QByteArray& data)
{
    // JSON has no type for raw bytes, so they travel as hexadecimal text under a marker key:
    // bytes("abc") gives {"$bytes": "616263"}.
    return QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(data.toHex())}};
}

QByteArray pngImage()
{
    // The picture is built from fixed values, so a second call gives the same bytes. The image row
    // sends the result of one call, and createsEachKind compares the stored blob with that of
    // another.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Chooses the master password in the panel that sets it up, kept out of
// the keychain.
void chooseTheMasterPassword(QDialog* panel)
{
    // The set-up panel has a second field that repeats the password, and both get the same text.
    // Giving a field the focus first moves it off the one before, as it would go for a person
    // typing.
    for (const QString& key : {OGPasswordPanel::PasswordKey, OGPasswordPanel::VerifiedPasswordKey}) {
        auto* field = panel->findChild<QLineEdit*>(key);
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(field, MasterPassword);
    }
    // With the password in the keychain, the key could be opened without asking anyone. The tests
    // that wait for a password panel check beforehand that it is not there.
    panel->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey)->setChecked(false);
    ui::answerDialogWithButton(panel, QStringLiteral("OK"));
}

// Types the master password into the password panel and accepts it.
void typeTheMasterPassword(QDialog* panel)
{
    // Leaves the keychain box as the panel shows it. A caller that must keep the password out of
    // the keychain clears the box first, as passwordWithTheMasterPassword does.
    auto* field = panel->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, MasterPassword);
    ui::answerDialogWithButton(panel, QStringLiteral("OK"));
}

} // namespace quickinputlinktest

using namespace quickinputlinktest;
using namespace MetadataFixtures;

// Tests share one library and one link, and run in the order of their slots. The peer is a process
// of its own: a test hands it a script of steps, keeps this thread's event loop running so that
// the link can serve it, and then reads the lines it printed. What was stored is checked with
// sqlite3 or through a context that is reset first, not through the objects that served the
// request. Items stay in the library from test to test, so tests compare counts with one taken at
// their own start, or look for names of their own.
class tst_QuickInputLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createsEachKind_data();
    void createsEachKind();
    void refusedRequestsStoreNothing_data();
    void refusedRequestsStoreNothing();
    void brokenFramesCloseTheConnection_data();
    void brokenFramesCloseTheConnection();
    void anotherUserIsRefused();
    void secondHelperIsRefused();
    // These three keep their order. The first makes sure that a master key exists and that its
    // password is not in the keychain, and the two after it check both before they start.
    void passwordWithTheMasterPassword();
    void requestsWaitBehindThePasswordPanel();
    void helperLeavesWhileThePasswordPanelIsOpen();
    void tagCompletions();
    void labelMenuAndDeletedLabel();
    void tagsSavedMeanwhileByAnotherContext();
    void saveErrorIsShownAfterTheAnswer();
    void panelStateAndToggle();
    void controllerTogglesThroughTheLink();
    void scriptsShowAndHideThePanel();
    void noHelperShowsTheAlert();
    void helperThatEndsBeforeItsHelloShowsTheAlert();
    void helperThatDiedStartsAgainOnToggle();

private:
    // Runs the peer with `script` while the event loop serves the link, as
    // `stranger` when given; its lines, parsed.
    QList<QJsonObject> runPeer(const QJsonArray& script, const AnotherUser* stranger = nullptr);
    // Starts the peer and returns at once, for tests that act while it is connected. An empty
    // `socketPath` means the shared link. The output is left unparsed for the caller, who deletes
    // the process when done with it.
    QProcess* startPeer(const QJsonArray& script, const QString& socketPath = {});
    QString sqlite(const QString& query);
    // Counts rows in the store's file, so an item that a context has inserted but not saved is not
    // counted.
    int itemCount() { return sqlite(QStringLiteral("SELECT count(*) FROM ZITEM")).toInt(); }
    // Reads the library as a fresh context does.
    std::shared_ptr<OGItem> itemNamed(const QString& name);

    TestServices m_services;
    std::unique_ptr<QTemporaryDir> m_home;
    // Optional, as the application services below are, so that initTestCase decides when each is
    // built and cleanupTestCase when each goes, rather than the order of the members.
    std::optional<LibraryServices> m_library;
    std::optional<OGApplicationServices> m_application;
    // Reads back what requests stored, through itemNamed(), and plays the other context that saves
    // in tagsSavedMeanwhileByAnotherContext.
    std::unique_ptr<OGManagedObjectContext> m_context;
    QTemporaryDir m_folder;
    // Started without a helper program, so that nothing but the peers connects to it. Tests that
    // need a controller's link or the real helper make their own, on a socket of another name.
    OGQuickInputLink m_link;
    // What the web archives asked to have downloaded, as page address and item ID. Emptied before
    // each row, so a count is that row's own.
    QList<std::pair<QUrl, objectstore::ManagedObjectID>> m_downloads;
};

// The steps build on one another: the home folder is changed before the library services come up,
// the test library is saved before the reading context is made, and the link starts last, when a
// request can already be served.
void tst_QuickInputLink::initTestCase()
{
    m_application.emplace(OGApplicationServices::Interface | OGApplicationServices::PasswordPanels);
    // Takes the place of the download of a web archive's page. It notes what was asked for and
    // fetches nothing, so the rows need no network and can check the request itself.
    m_services.install(&OGWebArchive::setDownloadStarter,
                       [this](const QUrl& url, const objectstore::ManagedObjectID& id) {
                           m_downloads.append({url, id});
                       });
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    m_library.emplace(LibraryServices::KeepCore);
    // The library is filled and saved through a context of its own, so m_context starts out from
    // rows that are already in the store.
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    QVERIFY_OK(maker.save());
    m_context = MainWindowTestLibrary::makeMainContext();

    QVERIFY(m_folder.isValid());
    // Only this user may enter the folder that holds the socket. anotherUserIsRefused widens the
    // mode for its own run and then puts this one back.
    QCOMPARE(::chmod(QFile::encodeName(m_folder.path()).constData(), 0700), 0);
    // The empty second argument names no helper program. A toggle with nobody connected therefore
    // answers NoHelper on this link, where a link that has a program to start answers Starting.
    QVERIFY_OK(m_link.start(m_folder.filePath(QStringLiteral("varnoth-test.quickinput")), QString()));
}

// Taken down from the outside in: the link stops first, so that no request comes in while the rest
// goes, then the context goes before the library it reads, and the services last.
void tst_QuickInputLink::cleanupTestCase()
{
    m_link.stop();
    m_context.reset();
    m_library.reset();
    m_application.reset();
    m_services.end();
}

// A peer's process can be over before the link has noticed the closed connection. As a second
// helper is turned away while one is connected, a row that started too early would be refused for
// the sake of the one before it.
void tst_QuickInputLink::init()
{
    m_downloads.clear();
    // Nothing of a row waits for the next.
    QVERIFY(waitFor([this] { return !m_link.hasHelper(); }, 10000));
}

// The process is a child of the test object, so one that a failed check leaves behind, by
// returning before the test's own delete, is still freed in the end.
QProcess* tst_QuickInputLink::startPeer(const QJsonArray& script, const QString& socketPath)
{
    auto* peer = new QProcess(this);
    // Standard output carries the lines of JSON that the tests count and parse, so error text must
    // not be mixed into it.
    peer->setProcessChannelMode(QProcess::SeparateChannels);
    peer->start(QStringLiteral(SYSTEM_PYTHON),
                {QStringLiteral(QUICKINPUT_PEER), socketPath.isEmpty() ? m_link.socketPath() : socketPath});
    peer->write(QJsonDocument(script).toJson(QJsonDocument::Compact));
    // Closing the channel marks the end of the script on the peer's standard input. The text
    // written before it is still delivered.
    peer->closeWriteChannel();
    return peer;
}

// Comes back when the peer has ended, or kills it after two minutes and gives the lines printed so
// far. Callers therefore check the number of lines before they read one by its index.
QList<QJsonObject> tst_QuickInputLink::runPeer(const QJsonArray& script, const AnotherUser* stranger)
{
    QProcess peer;
    if (!stranger) {
        peer.start(QStringLiteral(SYSTEM_PYTHON), {QStringLiteral(QUICKINPUT_PEER), m_link.socketPath()});
    } else {
        // The other user may not be able to read the source folder, so the peer runs from a shared
        // copy. A failed copy is reported here and then shows as a peer without the expected
        // lines.
        const QString copy = stranger->share(QStringLiteral(QUICKINPUT_PEER));
        if (copy.isEmpty())
            qWarning("the peer could not be copied where another user can read it");
        stranger->start(peer, QStringLiteral(SYSTEM_PYTHON), {copy, m_link.socketPath()});
    }
    peer.write(QJsonDocument(script).toJson(QJsonDocument::Compact));
    peer.closeWriteChannel();
    // The event loop runs meanwhile: the link is served on this thread.
    if (!waitFor([&peer] { return peer.state() == QProcess::NotRunning; }, 120000))
        peer.kill();
    // What the peer writes to standard error does not fail a test by itself. It goes into the log,
    // where it explains a missing or odd line.
    const QByteArray errors = peer.readAllStandardError();
    if (!errors.isEmpty())
        qWarning().noquote() << "peer:" << errors;
    QList<QJsonObject> lines;
    // The text ends in a line break, so the split leaves an empty last piece, which is skipped. A
    // line that is no JSON object becomes an empty object and still counts as a line.
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

// Asks the sqlite3 program rather than a context of this process, so the answer is what was really
// saved. Columns come separated by "|" and rows by line breaks. When the program fails, its report
// is returned in place of the result, so that a comparison with the expected text fails and shows
// the reason.
QString tst_QuickInputLink::sqlite(const QString& query)
{
    const ProcessResult result =
        runProcess(QStringLiteral("sqlite3"), {OGPersistentStoreManager::sharedManager().existingStorePath(), query});
    return result.ok() ? QString::fromUtf8(result.out).trimmed() : QString::fromUtf8(result.report());
}

// Resetting the context drops the objects it holds, so the fetch sees what other contexts have
// saved since. It also means that objects from an earlier call are not to be used after the next
// one. Gives the first item of that name, or null when there is none, so the rows give their items
// names of their own.
std::shared_ptr<OGItem> tst_QuickInputLink::itemNamed(const QString& name)
{
    m_context->reset();
    for (const auto& object : fetchAll(*m_context, QStringLiteral("Item")))
        if (auto item = std::dynamic_pointer_cast<OGItem>(object); item && item->name() == name)
            return item;
    return nullptr;
}

// A row holds the request to send, the query that reads the new item back and the line sqlite3
// must print for it. "1000|from the panel|1" for the note is its kind, its comment and a true
// ZLABEL IS NULL, since the common properties carry a null label.
void tst_QuickInputLink::createsEachKind_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QJsonObject>("properties");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("stored");

    const QJsonObject common{
        {QStringLiteral("comments"), QStringLiteral("from the panel")},
        {QStringLiteral("labelObjectID"), QJsonValue::Null},
        {QStringLiteral("tagNames"), QJsonArray{QStringLiteral("quick"), QStringLiteral("input")}}};
    // Adds the common properties and the name to a kind's own. They are inserted afterwards, so
    // they would replace a key of the same name that the kind brought along.
    const auto with = [&common](const char* name, QJsonObject own) {
        for (auto it = common.begin(); it != common.end(); ++it)
            own.insert(it.key(), it.value());
        own.insert(QStringLiteral("name"), QString::fromLatin1(name));
        return own;
    };
    // The first two columns are the same for all kinds. %1 is the one that tells whether the
    // kind's own value arrived, and %2 the item's name.
    const QString row = QStringLiteral("SELECT ZKIND, ZCOMMENTS, %1 FROM ZITEM WHERE ZNAME = '%2'");
    QTest::newRow("note") << QStringLiteral("Note")
                          << with("QI note", {{QStringLiteral("blob.attributedString"),
                                               QJsonObject{{QStringLiteral("$rtfd"),
                                                            QStringLiteral("{\\rtf1\\ansi Hello from the peer}")}}}})
                          << row.arg(QStringLiteral("ZLABEL IS NULL"), QStringLiteral("QI note"))
                          << QStringLiteral("1000|from the panel|1");
    QTest::newRow("bookmark") << QStringLiteral(
        "WebBookmark") << with("QI bookmark", {{QStringLiteral("URLString"), QStringLiteral("https://example.org/a")}})
                              << row.arg(QStringLiteral("ZURLSTRING"), QStringLiteral("QI bookmark"))
                              << QStringLiteral("3002|from the panel|https://example.org/a");
    QTest::newRow("web archive") << QStringLiteral(
        "WebArchive") << with("QI archive", {{QStringLiteral("URLString"), QStringLiteral("https://example.org/page")}})
                                 << row.arg(QStringLiteral("ZLABEL IS NULL"), QStringLiteral("QI archive"))
                                 << QStringLiteral("1002|from the panel|1");
    QTest::newRow("image archive") << QStringLiteral("ImageArchive")
                                   << with("QI image", {{QStringLiteral("blob.data"), bytes(pngImage())},
                                                        {QStringLiteral("imageType"), QStringLiteral("public.png")}})
                                   << row.arg(QStringLiteral("ZIMAGETYPE"), QStringLiteral("QI image"))
                                   << QStringLiteral("1003|from the panel|public.png");
    // Checks just that something was stored. The column holds the encrypted password, whose bytes
    // the test cannot foretell.
    QTest::newRow("password") << QStringLiteral("Password")
                              << with("QI password", {{QStringLiteral("password"), QStringLiteral("s3cret")}})
                              << row.arg(QStringLiteral("length(ZENCRYPTEDPASSWORD) > 0"),
                                         QStringLiteral("QI password"))
                              << QStringLiteral("3000|from the panel|1");
    // In SQLite, joining text with NULL gives NULL, so a single field that was not stored would
    // empty the whole third column and the row would fail.
    QTest::newRow("serial number")
        << QStringLiteral("SerialNumber")
        << with("QI serial", {{QStringLiteral("serialNumber"), QStringLiteral("AAAA-BBBB")},
                              {QStringLiteral("ownerName"), QStringLiteral("Ada")},
                              {QStringLiteral("organization"), QStringLiteral("Engines")},
                              {QStringLiteral("ownerEmail"), QStringLiteral("ada@example.org")}})
        << row.arg(QStringLiteral("ZSERIALNUMBER || ',' || ZOWNERNAME || ',' || ZORGANIZATION || ',' || ZOWNEREMAIL"),
                   QStringLiteral("QI serial"))
        << QStringLiteral("3001|from the panel|AAAA-BBBB,Ada,Engines,ada@example.org");
}

// Goes through the whole path for one kind: the peer's request, the reply, the row in the file,
// and then the item as the model reads it, for what a query cannot show, such as tags, note text
// and image data.
void tst_QuickInputLink::createsEachKind()
{
    QFETCH(QString, entity);
    QFETCH(QJsonObject, properties);
    QFETCH(QString, query);
    QFETCH(QString, stored);
    // The password row sets up the master password on its way.
    DialogScript dialogs;
    // The set-up panel comes up just once in a library's life. With a key already there, nothing
    // is scripted, and a panel that appeared all the same would fail the row.
    if (entity == QLatin1String("Password") && !OGEncryptionKey::hasDefaultEncryptionKey()) {
        dialogs.answer(chooseTheMasterPassword);
    }
    const auto lines = runPeer({hello(), send({create(entity, properties)})});
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1).toBool(), true);
    QCOMPARE(sqlite(query), stored);

    const auto item = itemNamed(properties.value(QStringLiteral("name")).toString());
    QVERIFY(item);
    auto tags = item->tagNames();
    // Sorted because the order in which an item lists its tags is not what is tested: "quick" and
    // "input" were sent in the other order.
    tags.sort();
    QCOMPARE(tags, QStringList({QStringLiteral("input"), QStringLiteral("quick")}));
    if (entity == QLatin1String("Note")) {
        const auto text = std::dynamic_pointer_cast<OGNote>(item)->attributedStringValue();
        QVERIFY(text);
        // Trimmed, so that a line break added at the end when the rich text is read does not
        // matter.
        QCOMPARE(text->string().trimmed(), QStringLiteral("Hello from the peer"));
    } else if (entity == QLatin1String("ImageArchive")) {
        QCOMPARE(std::dynamic_pointer_cast<OGImageArchive>(item)->blob()->data(), pngImage());
    } else if (entity == QLatin1String("WebArchive")) {
        // The page is downloaded into the archive by its permanent ID.
        QCOMPARE(m_downloads.size(), 1);
        QCOMPARE(m_downloads.at(0).first, QUrl(QStringLiteral("https://example.org/page")));
        QCOMPARE(m_downloads.at(0).second, item->objectID());
    }
}

// Each row is meant to be wrong in one respect, so that a refusal can be put down to that alone.
// Several values are fine elsewhere: createsEachKind sends "blob.data" for an image and "password"
// for a password, and what is refused here is their use on another kind.
void tst_QuickInputLink::refusedRequestsStoreNothing_data()
{
    QTest::addColumn<QJsonArray>("request");
    const QJsonObject named{{QStringLiteral("name"), QStringLiteral("Refused")}};
    // Starts from a copy holding a valid name and adds a single property, leaving `named` as it
    // was for the next row.
    const auto plus = [&named](const char* key, const QJsonValue& value) {
        QJsonObject properties = named;
        properties.insert(QString::fromLatin1(key), value);
        return properties;
    };
    QTest::newRow("uuid") << create(QStringLiteral("Note"),
                                    plus("uuid", QStringLiteral("00000000-0000-0000-0000-000000000001")));
    QTest::newRow("guid") << create(QStringLiteral("WebBookmark"), plus("guid", QStringLiteral("g-1")));
    // The list is empty, so there is nothing in it to object to: the key itself is what a request
    // may not set.
    QTest::newRow("items") << create(QStringLiteral("Note"), plus("items", QJsonArray{}));
    QTest::newRow("blob.data on a note") << create(QStringLiteral("Note"), plus("blob.data", bytes("abc")));
    QTest::newRow("a number as name") << create(QStringLiteral("Note"), QJsonObject{{QStringLiteral("name"), 42}});
    QTest::newRow("a text as tag names") << create(QStringLiteral("Note"), plus("tagNames", QStringLiteral("a,b")));
    QTest::newRow("password of a bookmark")
        << create(QStringLiteral("WebBookmark"), plus("password", QStringLiteral("p")));
    QTest::newRow("unknown entity") << create(QStringLiteral("FolderCollection"), named);
    // "Item" is the entity that itemNamed() fetches to find items of whatever kind. It can be
    // searched for, but a request cannot make one.
    QTest::newRow("abstract entity") << create(QStringLiteral("Item"), named);
    QTest::newRow("properties not a map")
        << QJsonArray{QStringLiteral("createItem"), QJsonObject{{QStringLiteral("entity"), QStringLiteral("Note")},
                                                                {QStringLiteral("properties"), 3}}};
    // The bytes arrive as data of a proper type, so this row gets past a check of the type and
    // must be refused for the content.
    QTest::newRow("note text that is no RTFD")
        << create(QStringLiteral("Note"), plus("blob.attributedString", bytes("not a zip")));
    // A web archive of a page nobody can download would wait for it forever.
    QTest::newRow("web archive of a mail address")
        << create(QStringLiteral("WebArchive"), plus("URLString", QStringLiteral("mailto:ada@example.org")));
    QTest::newRow("web archive of a missing file")
        << create(QStringLiteral("WebArchive"), plus("URLString", QStringLiteral("file:///nonexistent/page.html")));
    // Refused as a link refuses them.
    QTest::newRow("bookmark running script")
        << create(QStringLiteral("WebBookmark"), plus("URLString", QStringLiteral("javascript:alert(1)")));
    QTest::newRow("bookmark of a local file")
        << create(QStringLiteral("WebBookmark"), plus("URLString", QStringLiteral("file:///etc/passwd")));
    // Not the same as a label that has been deleted: labelMenuAndDeletedLabel shows that the
    // address of a former label is accepted and the item made without one.
    QTest::newRow("label that names no label")
        << create(QStringLiteral("Note"), plus("labelObjectID", QStringLiteral("file:///etc/passwd")));
    QTest::newRow("label of 10 KB") << create(QStringLiteral("Note"),
                                              plus("labelObjectID", QString(10240, QLatin1Char('A'))));
    // The loop gives the names t0 to t100, which are 101 different tags, so dropping duplicates
    // would not shorten the list.
    QJsonArray manyTags;
    for (int i = 0; i < 101; ++i)
        manyTags.append(QStringLiteral("t%1").arg(i));
    QTest::newRow("101 tags") << create(QStringLiteral("Note"), plus("tagNames", manyTags));
}

// A refusal is an answer, not a broken connection: the peer still gets its reply, and the reply
// says no. Compare brokenFramesCloseTheConnection, where the link hangs up.
void tst_QuickInputLink::refusedRequestsStoreNothing()
{
    QFETCH(QJsonArray, request);
    const int before = itemCount();
    // The whole database as SQL text. The item count alone would miss a tag or label that a
    // request left behind before it was refused.
    const QString dump = sqlite(QStringLiteral(".dump"));
    const auto lines = runPeer({hello(), send({request})});
    QCOMPARE(lines.size(), 2);
    const QJsonArray replies = lines.at(1).value(QStringLiteral("replies")).toArray();
    QCOMPARE(replies.size(), 1);
    // Compared as a JSON value, so a null or a missing body does not pass for false, as it would
    // through toBool().
    QCOMPARE(replies.at(0).toArray().at(1), QJsonValue(false));
    QCOMPARE(itemCount(), before);
    QCOMPARE(sqlite(QStringLiteral(".dump")), dump);
    QVERIFY(m_downloads.isEmpty());
}

// Here the fault lies in the framing or the order of the protocol, not in a request's content, and
// the link must hang up. A closing step of "expectClosed" has the peer report that the connection
// ended.
void tst_QuickInputLink::brokenFramesCloseTheConnection_data()
{
    QTest::addColumn<QJsonArray>("script");
    // Its line says "closed" when the connection has ended, which is what the test looks for in
    // the last line.
    const QJsonObject closed{{QStringLiteral("expectClosed"), true}};
    // 64 * 1024 * 1024 + 1 is 67108865, one byte more than 64 MiB. The size is tried before and
    // after the hello, because a limit that held only for a greeted helper would leave the first
    // frame open.
    QTest::newRow("oversized before hello")
        << QJsonArray{QJsonObject{{QStringLiteral("oversized"), 64 * 1024 * 1024 + 1}}, closed};
    QTest::newRow("oversized after hello")
        << QJsonArray{hello(), QJsonObject{{QStringLiteral("oversized"), 0x7fffffff}}, closed};
    QTest::newRow("not CBOR") << QJsonArray{hello(), QJsonObject{{QStringLiteral("frame"), QStringLiteral("ff00ff")}},
                                            closed};
    QTest::newRow("empty frame") << QJsonArray{
        hello(), QJsonObject{{QStringLiteral("raw"), QStringLiteral("00000000")}}, closed};
    QTest::newRow("no version") << QJsonArray{hello(), QJsonObject{{QStringLiteral("frame"), QStringLiteral("a0")}},
                                              closed};
    // {"v": 1, "reply": 99, "body": null}: a reply to nothing.
    QTest::newRow("reply to nothing") << QJsonArray{
        hello(), QJsonObject{{QStringLiteral("frame"), QStringLiteral("a3617601657265706c79186364626f6479f6")}},
        closed};
    // The properties are empty, but that is not what is tried here: the request comes on a
    // connection that has not said hello.
    QTest::newRow("request before hello") << QJsonArray{send({create(QStringLiteral("Note"), {})}), closed};
    // There is no further step, as the line of the hello itself shows that it was turned down.
    QTest::newRow("hello of another version")
        << QJsonArray{QJsonObject{{QStringLiteral("hello"), true}, {QStringLiteral("version"), 2}}};
}

void tst_QuickInputLink::brokenFramesCloseTheConnection()
{
    QFETCH(QJsonArray, script);
    const int before = itemCount();
    const auto lines = runPeer(script);
    // The peer prints a line for a step even when the connection is gone by then, so the numbers
    // match in a closed connection too.
    QCOMPARE(lines.size(), script.size());
    // Two outcomes count as turned away: a line that says "closed", or one with an empty list of
    // replies. The test for the key matters, since a missing "replies" would also read as an empty
    // list.
    const QJsonObject last = lines.last();
    QVERIFY2(
        last.value(QStringLiteral("closed")).toBool()
            || (last.contains(QStringLiteral("replies")) && last.value(QStringLiteral("replies")).toArray().isEmpty()),
        QJsonDocument(last).toJson());
    // Compared before the next helper runs, as that one stores a note of its own.
    QCOMPARE(itemCount(), before);
    // The server goes on: the next helper is served.
    const auto next =
        runPeer({hello(), send({create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("After")}})})});
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1), QJsonValue(true));
}

// Another user is refused by the peer credentials even when the folder and
// the socket let it connect.
void tst_QuickInputLink::anotherUserIsRefused()
{
    // Changing to another user takes root's rights, so the test is skipped for an ordinary user
    // rather than failed.
    if (::geteuid() != 0)
        QSKIP("only root can run the peer as another user");
    if (!toolInstalled(AnotherUser::Tool))
        QSKIP_MISSING_TOOL("setpriv is not installed");
    AnotherUser stranger;
    QVERIFY(stranger.isValid());
    // The folder and the socket are opened to everyone on purpose. Otherwise the file system would
    // turn the stranger away, and the test would pass without the link having checked who is
    // calling.
    QCOMPARE(::chmod(QFile::encodeName(m_folder.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_link.socketPath()).constData(), 0777), 0);
    const int before = itemCount();
    const auto lines =
        runPeer({hello(), send({create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Nobody")}})})},
                &stranger);
    // Put back before the checks that follow: a failing check returns from the function at once
    // and would leave the folder open for the later tests.
    QCOMPARE(::chmod(QFile::encodeName(m_folder.path()).constData(), 0700), 0);
    QVERIFY(!lines.isEmpty());
    // The line of the hello already says closed, so the stranger was turned away before its
    // request could be looked at.
    QVERIFY2(lines.at(0).value(QStringLiteral("closed")).toBool(), QJsonDocument(lines.at(0)).toJson());
    QCOMPARE(itemCount(), before);
    QVERIFY(!m_link.hasHelper());
}

// The first peer stays connected because its script waits for a toggle. That gives the second
// something to be refused for, and the toggle at the end both proves that the first is still
// served and lets it finish.
void tst_QuickInputLink::secondHelperIsRefused()
{
    QSignalSpy connected(&m_link, &OGQuickInputLink::helperConnected);
    QProcess* first = startPeer({hello(), QJsonObject{{QStringLiteral("waitEvent"), QStringLiteral("toggle")}}});
    // The second peer is started after the first is known to be connected. Started together,
    // either of them might be the one that gets in.
    QVERIFY(connected.wait(20000));
    const auto second = runPeer({hello()});
    QCOMPARE(second.size(), 1);
    QVERIFY(second.at(0).value(QStringLiteral("closed")).toBool());
    QVERIFY(m_link.hasHelper());
    // The first is still served.
    QCOMPARE(m_link.toggle(QStringLiteral("token-1")), OGQuickInputLink::Toggle::Sent);
    QVERIFY(waitFor([first] { return first->state() == QProcess::NotRunning; }, 20000));
    const QList<QByteArray> lines = first->readAllStandardOutput().trimmed().split('\n');
    // One line for the hello and one for the event it waited for.
    QCOMPARE(lines.size(), 2);
    const QJsonObject event = QJsonDocument::fromJson(lines.at(1)).object();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("toggle"));
    QCOMPARE(event.value(QStringLiteral("body")).toObject().value(QStringLiteral("token")).toString(),
             QStringLiteral("token-1"));
    delete first;
}

// Known, then asked for and typed, then asked for and cancelled.
void tst_QuickInputLink::passwordWithTheMasterPassword()
{
    // The password row of createsEachKind usually leaves a key behind. When this test is run by
    // itself there is none, and it is made here with the same password.
    if (!OGEncryptionKey::hasDefaultEncryptionKey()) {
        DialogScript setUp;
        setUp.answer(chooseTheMasterPassword);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    }
    const auto password = [](const char* name) {
        return create(QStringLiteral("Password"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                   {QStringLiteral("password"), QStringLiteral("pw")}});
    };
    // Gives a text in place of the body when the peer did not print its two lines, so the
    // comparison fails with that text instead of reading past the end of the list.
    const auto answerOf = [](const QList<QJsonObject>& lines) {
        return lines.size() == 2 ? lines.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1)
                                 : QJsonValue(QStringLiteral("no answer"));
    };
    {
        // The key is known: nothing is asked (an unscripted panel fails the test).
        DialogScript none;
        QVERIFY(OGShouldAllowUserInteraction(OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*m_context), 2,
                                             false, true));
        QCOMPARE(answerOf(runPeer({hello(), send({password("Known")})})), QJsonValue(true));
        QCOMPARE(none.records().size(), 0);
    }
    // From here on only the person knows the password.
    if (OGEncryptionKeyServices::applicationPasswordStoredInKeychain())
        QVERIFY_OK(OGKeychainManager::sharedManager().removeApplicationPassword());
    QVERIFY(!OGEncryptionKeyServices::applicationPasswordStoredInKeychain());
    {
        // Makes the process forget the key it has already opened, so the request has to ask for
        // the password again. It needs its name, although nothing uses it, because a temporary
        // without one would be gone at the end of the line.
        StartsAfresh<&OGEncryptionKey::resetClassState> forgotten;
        DialogScript dialogs;
        dialogs.answer([](QDialog* dialog) {
            // Looked for first, since the box need not be in the panel. Left ticked, it could put
            // the password into the keychain, and the next block would then have no panel to
            // cancel.
            if (auto* box = dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey))
                box->setChecked(false);
            typeTheMasterPassword(dialog);
        });
        QCOMPARE(answerOf(runPeer({hello(), send({password("Typed")})})), QJsonValue(true));
        QCOMPARE(dialogs.records().size(), 1);
    }
    {
        StartsAfresh<&OGEncryptionKey::resetClassState> forgotten;
        // Cancelling is answered like a refusal: the reply is false, the panel is not shown a
        // second time, and no item is left behind.
        const int before = itemCount();
        DialogScript dialogs;
        dialogs.answer(QStringLiteral("Cancel"));
        QCOMPARE(answerOf(runPeer({hello(), send({password("Cancelled")})})), QJsonValue(false));
        QCOMPARE(dialogs.records().size(), 1);
        QCOMPARE(itemCount(), before);
    }
    // The inner query sorts the names, so the joined text is the same each time. "Cancelled" would
    // stand first in it if that item had been stored.
    QCOMPARE(sqlite(QStringLiteral(
                 "SELECT group_concat(ZNAME) FROM (SELECT ZNAME FROM ZITEM WHERE ZKIND = 3000 AND ZNAME IN "
                 "('Known','Typed','Cancelled') ORDER BY ZNAME)")),
             QStringLiteral("Known,Typed"));
}

// A note sent right behind a password waits while the password panel is
// open, and is answered after the password, in order.
void tst_QuickInputLink::requestsWaitBehindThePasswordPanel()
{
    QVERIFY(OGEncryptionKey::hasDefaultEncryptionKey());
    QVERIFY(!OGEncryptionKeyServices::applicationPasswordStoredInKeychain());
    StartsAfresh<&OGEncryptionKey::resetClassState> forgotten;
    // Counts requests that the listener put aside because it was busy with another one. Set up
    // before the peer starts, so that the note cannot slip past it.
    QSignalSpy queued(&OGQuickInputListener::sharedListener(), &OGQuickInputListener::requestQueued);
    bool noteWaited = false;
    DialogScript dialogs;
    // Unlike an ordinary scripted answer, this one returns with the panel still open. The panel's
    // own event loop goes on serving the link meanwhile, and that is how the note can arrive
    // behind it.
    dialogs.handOver([&](QDialog* dialog) {
        const QPointer<QDialog> panel(dialog);
        // The two branches below cover both orders, as the note may be in the queue before the
        // panel comes up or after. Either way the call is queued, so the typing starts when the
        // code that caused it has returned. The guards are for a panel that has gone in the
        // meantime and for a second signal, which would type the password twice.
        const auto typeAndAccept = [panel, &noteWaited] {
            if (!panel || noteWaited)
                return;
            noteWaited = true;
            typeTheMasterPassword(panel);
        };
        // The panel is answered once the note has arrived behind it.
        if (queued.size() > 0)
            QMetaObject::invokeMethod(panel, typeAndAccept, Qt::QueuedConnection);
        else
            QObject::connect(&OGQuickInputListener::sharedListener(), &OGQuickInputListener::requestQueued, panel,
                             typeAndAccept, Qt::QueuedConnection);
    });
    const auto lines = runPeer(
        {hello(), send({create(QStringLiteral("Password"), {{QStringLiteral("name"), QStringLiteral("First")},
                                                            {QStringLiteral("password"), QStringLiteral("pw")}}),
                        create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Second")}})})});
    // Without this, a note that came in after the panel was closed would give the same replies,
    // and the test would pass without having tried the wait.
    QVERIFY(noteWaited);
    QCOMPARE(lines.size(), 2);
    // With the hello as number 1, the password is request 2 and the note request 3. The note could
    // have been made at once, so its place behind the password shows that the order is kept.
    const QJsonArray replies = lines.at(1).value(QStringLiteral("replies")).toArray();
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).toArray().at(0).toInt(), 1 + 1); // hello was request 1
    QCOMPARE(replies.at(0).toArray().at(1), QJsonValue(true));
    QCOMPARE(replies.at(1).toArray().at(0).toInt(), 3);
    QCOMPARE(replies.at(1).toArray().at(1), QJsonValue(true));
}

// The helper goes (killed) while the password panel it asked for is open.
// The person still finishes the panel: the item is made, its answer has
// nobody to go to, and the next helper is served.
void tst_QuickInputLink::helperLeavesWhileThePasswordPanelIsOpen()
{
    QVERIFY(OGEncryptionKey::hasDefaultEncryptionKey());
    QVERIFY(!OGEncryptionKeyServices::applicationPasswordStoredInKeychain());
    StartsAfresh<&OGEncryptionKey::resetClassState> forgotten;
    // Lets the test tell afterwards that the one helper was reported lost a single time.
    QSignalSpy lost(&m_link, &OGQuickInputLink::helperLost);
    QProcess* peer = startPeer(
        {hello(), send({create(QStringLiteral("Password"), {{QStringLiteral("name"), QStringLiteral("Orphan")},
                                                            {QStringLiteral("password"), QStringLiteral("pw")}})})});
    bool answered = false;
    DialogScript dialogs;
    // The order in here matters: the answer is tied to the loss of the helper first, and the peer
    // is killed after that, so the signal cannot go by unheard. Killing gives the helper no chance
    // to take its leave.
    dialogs.handOver([&](QDialog* dialog) {
        const QPointer<QDialog> panel(dialog);
        const auto typeAndAccept = [panel, &answered] {
            if (!panel || answered)
                return;
            answered = true;
            typeTheMasterPassword(panel);
        };
        // Answered once the link has seen the helper go.
        QObject::connect(&m_link, &OGQuickInputLink::helperLost, panel, typeAndAccept, Qt::QueuedConnection);
        peer->kill();
    });
    // Waits for the listener to finish as well as for the typing, since the item is still being
    // made and saved when the panel has been accepted.
    QVERIFY(waitFor([&] { return answered && !OGQuickInputListener::sharedListener().isServing(); }, 60000));
    QCOMPARE(lost.size(), 1);
    // The password was typed after the helper had gone, so this item shows that the request is
    // carried through without anyone to answer.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Orphan' AND ZKIND = 3000")),
             QStringLiteral("1"));
    const auto next =
        runPeer({hello(), send({create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Next")}})})});
    QCOMPARE(next.size(), 2);
    QCOMPARE(next.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1), QJsonValue(true));
    delete peer;
}

void tst_QuickInputLink::tagCompletions()
{
    // Earlier tests have left tags in the library. They go first, so that the completions depend
    // on just the four made here.
    removeAllTags();
    // The names are chosen for the order of the result. "Alpha2" comes before "alpha10" when case
    // is ignored and digits count as numbers, but character by character the 1 would put "alpha10"
    // first.
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames(
        {QStringLiteral("beta"), QStringLiteral("Alpha2"), QStringLiteral("alpha10"), QStringLiteral("gamma")}));
    const auto lines = runPeer(
        {hello(),
         send({QJsonArray{
                   QStringLiteral("tagCompletions"),
                   QJsonObject{{QStringLiteral("substring"), QStringLiteral("al")}, {QStringLiteral("index"), 5}}},
               QJsonArray{QStringLiteral("tagCompletions"),
                          QJsonObject{{QStringLiteral("substring"), QString()}, {QStringLiteral("index"), 7}}}})});
    QCOMPARE(lines.size(), 2);
    const QJsonArray replies = lines.at(1).value(QStringLiteral("replies")).toArray();
    QCOMPARE(replies.size(), 2);
    // "al" finds the two names regardless of case, and "beta" and "gamma" do not contain it. The
    // index sent as 5 comes back as 0 here, whereas the request without a substring gets its 7
    // back.
    const QJsonObject matched = replies.at(0).toArray().at(1).toObject();
    QCOMPARE(matched.value(QStringLiteral("completions")).toArray(),
             QJsonArray({QStringLiteral("Alpha2"), QStringLiteral("alpha10")}));
    QCOMPARE(matched.value(QStringLiteral("index")).toInt(), 0);
    // An empty substring: no completions, and the index comes back as sent.
    const QJsonObject empty = replies.at(1).toArray().at(1).toObject();
    QVERIFY(empty.value(QStringLiteral("completions")).isNull());
    QCOMPARE(empty.value(QStringLiteral("index")).toInt(), 7);
}

// The peer asks for the menu in one connection and uses what it was given in another, with a label
// deleted in between, as can happen to a panel that stays open.
void tst_QuickInputLink::labelMenuAndDeletedLabel()
{
    const auto labels = makeLabels({QStringLiteral("Red"), QStringLiteral("Blue")});
    const QString red = labels.at(0)->objectID().uri().toString();
    const QString blue = labels.at(1)->objectID().uri().toString();
    const QJsonArray menuRequest{QStringLiteral("labelMenu"), QJsonValue::Null};
    const auto lines = runPeer({hello(), send({menuRequest})});
    QCOMPARE(lines.size(), 2);
    const QJsonArray menu = lines.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1).toArray();
    // Two labels and a first row without an address, which stands for no label.
    QCOMPARE(menu.size(), 3);
    QVERIFY(menu.at(0).toObject().value(QStringLiteral("uri")).isNull());
    QCOMPARE(menu.at(1).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Red"));
    QCOMPARE(menu.at(1).toObject().value(QStringLiteral("uri")).toString(), red);
    QVERIFY(menu.at(1).toObject().value(QStringLiteral("colour")).toString().startsWith(QLatin1Char('#')));
    QCOMPARE(menu.at(2).toObject().value(QStringLiteral("uri")).toString(), blue);

    // Blue goes in the application while the panel still offers it.
    auto* labelContext = OGLabelManager::sharedManager().managedObjectContext();
    // Saved as well as deleted, so the row is gone from the store and the address kept in `blue`
    // names nothing by the time the request arrives.
    labelContext->deleteObject(labels.at(1));
    QVERIFY_OK(labelContext->save());
    const auto made =
        runPeer({hello(), send({create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Reddish")},
                                                                {QStringLiteral("labelObjectID"), red}}),
                                create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Bluish")},
                                                                {QStringLiteral("labelObjectID"), blue}})})});
    QCOMPARE(made.size(), 2);
    const QJsonArray replies = made.at(1).value(QStringLiteral("replies")).toArray();
    QCOMPARE(replies.at(0).toArray().at(1), QJsonValue(true));
    QCOMPARE(replies.at(1).toArray().at(1), QJsonValue(true));
    // sqlite3 prints a line for each item: "Bluish|0" has lost its label but was made all the
    // same, and "Reddish|1" has one.
    QCOMPARE(sqlite(QStringLiteral(
                 "SELECT ZNAME, ZLABEL IS NOT NULL FROM ZITEM WHERE ZNAME IN ('Reddish','Bluish') ORDER BY ZNAME")),
             QStringLiteral("Bluish|0\nReddish|1"));
}

// Another context saves a tag of the new item between the request's reading
// of it and its save (here: as the request's context is about to save). The
// request's context takes the store's version of what it did not change
// itself, so the item is made all the same, with its tags, and the other
// save is kept.
void tst_QuickInputLink::tagsSavedMeanwhileByAnotherContext()
{
    removeAllTags();
    QVERIFY_OK(OGTagManager::sharedManager().createTagsForNames({QStringLiteral("race")}));
    // Must be saved before the race, so that the change made during it is an update to an existing
    // note and its tag.
    const auto other = std::dynamic_pointer_cast<OGItem>(m_context->insertNewObject(QStringLiteral("Note")));
    other->setName(QStringLiteral("Other"));
    QVERIFY_OK(m_context->save());
    // A save that failed would show its error: an unscripted dialog fails the test.
    DialogScript dialogs;
    // Contexts whose saves are not the request's. m_context is among them because the save made
    // inside the observer sends the same notification.
    const void* known[] = {m_context.get(), OGTagManager::sharedManager().managedObjectContext(),
                           OGLabelManager::sharedManager().managedObjectContext()};
    bool raced = false;
    // Listens to the saves of whatever context, since the one that serves the request is made out
    // of the test's reach. The first sender that is not in `known` is taken to be it.
    const auto observation = NotificationCenter::defaultCenter().addObserver(
        objectstore::ManagedObjectContext::WillSaveNotification, nullptr, [&](const Notification& notification) {
            if (raced || std::find(std::begin(known), std::end(known), notification.sender) != std::end(known))
                return;
            // Set before the save below, so that a notification sent during that save finds the
            // race already run and returns.
            raced = true;
            // The tag's row moves on under the request.
            QVERIFY_OK(other->setTagNames({QStringLiteral("race")}));
            QVERIFY_OK(m_context->save());
        });
    const auto lines = runPeer(
        {hello(),
         send({create(QStringLiteral("Note"), {{QStringLiteral("name"), QStringLiteral("Raced")},
                                               {QStringLiteral("tagNames"), QJsonArray{QStringLiteral("race")}}})})});
    // A failed save's error, posted after the answer, comes up now.
    QCoreApplication::sendPostedEvents(&OGQuickInputListener::sharedListener());
    // If no save had been caught, everything below would hold without two contexts having met.
    QVERIFY(raced);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).value(QStringLiteral("replies")).toArray().at(0).toArray().at(1), QJsonValue(true));
    // Both saves are in the store.
    for (const QString& name : {QStringLiteral("Raced"), QStringLiteral("Other")}) {
        const auto item = itemNamed(name);
        QVERIFY2(item, qPrintable(name));
        QCOMPARE(item->tagNames(), QStringList{QStringLiteral("race")});
    }
    QCOMPARE(dialogs.records().size(), 0);
}

// A save that fails answers NO at once; the error is shown to the person
// afterwards, from the event loop, not while the request is being served.
void tst_QuickInputLink::saveErrorIsShownAfterTheAnswer()
{
    const int before = itemCount();
    // Empty until the reply is given, which keeps "not answered yet" apart from "answered with
    // no".
    std::optional<bool> answer;
    std::optional<bool> answeredWhenShown;
    DialogScript dialogs;
    // Notes, at the moment the dialog is up, whether the reply had gone out before. Afterwards the
    // order could no longer be told.
    dialogs.answer([&](QDialog* dialog) {
        answeredWhenShown = answer.has_value();
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    // An image type made up for one machine does not validate.
    const QCborMap properties{{QStringLiteral("name"), QStringLiteral("Undecided")},
                              {QStringLiteral("blob.data"), pngImage()},
                              {QStringLiteral("imageType"), QStringLiteral("dyn.ah62d4rv4ge80")}};
    // Calls the listener directly, without a peer. No event loop runs between this call and the
    // check of the answer, so the reply must be given before handleRequest() returns, while the
    // error is still to come.
    OGQuickInputListener::sharedListener().handleRequest(
        OGQuickInputListener::CreateItemRequest,
        QCborMap{{QStringLiteral("entity"), QStringLiteral("ImageArchive")},
                 {QStringLiteral("properties"), properties}},
        [&answer](const QCborValue& body) { answer = body.toBool(); });
    QCOMPARE(answer, std::optional<bool>(false));
    QVERIFY(waitFor([&dialogs] { return dialogs.records().size() == 1; }, 20000));
    QCOMPARE(answeredWhenShown, std::optional<bool>(true));
    // Makes sure that it is the image type's error that was shown, and not one of some other
    // failure.
    QVERIFY(dialogs.records().at(0).message.contains(QStringLiteral("dynamic")));
    QCOMPARE(itemCount(), before);
}

// The panel's state as the helper reports it, the toggle with its token,
// and a helper that leaves taking its state with it.
void tst_QuickInputLink::panelStateAndToggle()
{
    // Two changes are expected in all: one when the helper reports its panel as shown, and one
    // when it leaves and the link goes back to hidden.
    QSignalSpy changed(&m_link, &OGQuickInputLink::panelStateChanged);
    QSignalSpy lost(&m_link, &OGQuickInputLink::helperLost);
    QProcess* peer = startPeer({hello(),
                                QJsonObject{{QStringLiteral("event"), QStringLiteral("panelState")},
                                            {QStringLiteral("body"), QJsonObject{{QStringLiteral("visible"), true},
                                                                                 {QStringLiteral("canShow"), true}}}},
                                QJsonObject{{QStringLiteral("waitEvent"), QStringLiteral("toggle")}}});
    QVERIFY(waitFor([this] { return m_link.isPanelVisible(); }, 20000));
    QVERIFY(m_link.canShowPanel());
    // Sent with a time and an empty token. The event must then carry the time and have no "token"
    // key at all, rather than an empty one.
    QCOMPARE(m_link.toggle(QString(), 1234), OGQuickInputLink::Toggle::Sent);
    QVERIFY(waitFor([peer] { return peer->state() == QProcess::NotRunning; }, 20000));
    const QList<QByteArray> lines = peer->readAllStandardOutput().trimmed().split('\n');
    // The hello, the reported state and the awaited toggle, so the event is in the last line, at
    // index 2.
    QCOMPARE(lines.size(), 3);
    const QJsonObject body = QJsonDocument::fromJson(lines.at(2)).object().value(QStringLiteral("body")).toObject();
    QCOMPARE(body.value(QStringLiteral("time")).toInt(), 1234);
    QVERIFY(!body.contains(QStringLiteral("token")));
    // The end of the process and the end of the connection are noticed separately, so the state is
    // looked at after the link has reported the loss.
    QVERIFY(waitFor([&lost] { return lost.size() == 1; }, 20000));
    QVERIFY(!m_link.isPanelVisible());
    QVERIFY(!m_link.canShowPanel());
    QCOMPARE(changed.size(), 2);
    // Without a helper program there is nobody to toggle.
    QCOMPARE(m_link.toggle(), OGQuickInputLink::Toggle::NoHelper);
    delete peer;
}

// This controller is given no helper and does not launch one, so the menu row is off. Calling the
// toggle directly must still tell the person why nothing happens.
void tst_QuickInputLink::noHelperShowsTheAlert()
{
    OGApplicationController controller;
    QVERIFY(!controller.isQuickInputPanelVisible());
    QVERIFY(!controller.canShowQuickInputPanel());
    ui::ValidatedItem item;
    controller.validateQuickInputPanelItem(item);
    QCOMPARE(item.text, QStringLiteral("Show Quick Input Panel"));
    QVERIFY(!item.enabled);

    DialogScript dialogs;
    dialogs.answer([](QDialog* alert) {
        Screenshot::write(alert, QStringLiteral("quickinput-no-helper-alert"));
        ui::answerDialogWithButton(alert, QStringLiteral("OK"));
    });
    controller.toggleQuickInputPanelShown();
    // Checked straight after the call, since the alert comes up within it. A toggle that waits for
    // a starting helper shows its alert later, from the event loop.
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Error"));
    QCOMPARE(dialogs.records().at(0).informativeText,
             QStringLiteral("Varnoth could not communicate with the Quick Input Helper."));
}

// The application controller over its own link, with the peer as its
// helper: the Window menu row follows the helper's "panelState", the
// toggle reaches the helper, and the preferences it reads are on disk
// when it does.
void tst_QuickInputLink::controllerTogglesThroughTheLink()
{
    OGApplicationController controller;
    // Another name in the same folder, because the shared link is still listening on its own
    // socket.
    const QString socketPath = m_folder.filePath(QStringLiteral("controller.quickinput"));
    controller.setQuickInputHelper(socketPath, QString());
    controller.launchQuickInputHelper();
    QVERIFY(controller.quickInputLink() && controller.quickInputLink()->isListening());
    const auto state = [](bool visible) {
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("panelState")},
                           {QStringLiteral("body"),
                            QJsonObject{{QStringLiteral("visible"), visible}, {QStringLiteral("canShow"), true}}}};
    };
    const QJsonObject waitToggle{{QStringLiteral("waitEvent"), QStringLiteral("toggle")}};
    // The script is a conversation: the panel is reported hidden, a toggle is awaited, the panel
    // is reported shown, and another toggle is awaited. It gives five lines, with the toggles at 2
    // and 4.
    QProcess* peer = startPeer({hello(), state(false), waitToggle, state(true), waitToggle}, socketPath);
    QVERIFY(waitFor([&controller] { return controller.canShowQuickInputPanel(); }, 20000));
    // Validates a new item on each call, so title and state are those of the moment and not left
    // over from an earlier call.
    const auto row = [&controller] {
        ui::ValidatedItem item;
        item.action = OGApplicationController::ToggleQuickInputPanelAction;
        controller.validateItem(item);
        return std::make_pair(item.text, item.enabled);
    };
    QCOMPARE(row(), std::make_pair(QStringLiteral("Show Quick Input Panel"), true));

    // Set just before the toggle, without waiting for anything to write it.
    const QString stamp = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(QStringLiteral("OGQuickInputTestStamp"), stamp);
    QVERIFY(controller.performAction(OGApplicationController::ToggleQuickInputPanelAction, nullptr));
    // A second process reads the file, as the helper would. It sees the value only if the action
    // wrote the preferences out before it returned.
    const ProcessResult onDisk =
        runProcess(QStringLiteral(SYSTEM_PYTHON),
                   {QStringLiteral("-c"),
                    QStringLiteral("import plistlib, sys; print(plistlib.load(open(sys.argv[1], 'rb'))"
                                   ".get('OGQuickInputTestStamp', ''))"),
                    defaults.filePath()});
    QVERIFY2(onDisk.ok(), onDisk.report().constData());
    QCOMPARE(QString::fromUtf8(onDisk.out).trimmed(), stamp);

    // The controller's view does not change when the toggle goes out, but when the helper reports
    // back, hence the wait.
    QVERIFY(waitFor([&controller] { return controller.isQuickInputPanelVisible(); }, 20000));
    QCOMPARE(row(), std::make_pair(QStringLiteral("Hide Quick Input Panel"), true));
    // Asking for what is already so sends nothing; the opposite goes out.
    DialogScript none;
    controller.setQuickInputPanelVisible(true);
    QVERIFY(controller.performAction(OGApplicationController::ToggleQuickInputPanelAction, nullptr));
    QVERIFY(waitFor([peer] { return peer->state() == QProcess::NotRunning; }, 20000));
    const QList<QByteArray> lines = peer->readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(QJsonDocument::fromJson(lines.at(2)).object().value(QStringLiteral("event")).toString(),
             QStringLiteral("toggle"));
    QCOMPARE(QJsonDocument::fromJson(lines.at(4)).object().value(QStringLiteral("event")).toString(),
             QStringLiteral("toggle"));
    QCOMPARE(none.records().size(), 0);
    // The helper went: the row is off again.
    QVERIFY(waitFor([&controller] { return !controller.quickInputLink()->hasHelper(); }, 20000));
    QCOMPARE(row(), std::make_pair(QStringLiteral("Show Quick Input Panel"), false));
    // Taken out again so that the later tests find the preferences without it.
    defaults.removeObject(QStringLiteral("OGQuickInputTestStamp"));
    delete peer;
}

// A script reads the panel's "visible", sets it, and opens and closes the
// panel, through the application's commands; each change that is not
// already so reaches the helper as one toggle.
void tst_QuickInputLink::scriptsShowAndHideThePanel()
{
    OGApplicationController controller;
    const QString socketPath = m_folder.filePath(QStringLiteral("scripted.quickinput"));
    controller.setQuickInputHelper(socketPath, QString());
    controller.launchQuickInputHelper();
    OGApplicationScripting scripting(m_context.get());
    scripting::ScriptCommandDispatcher dispatcher(scripting);
    registerScriptCommands(dispatcher);
    // Runs a command and returns its result. The dispatcher hands the result to a callback, and
    // one that has not been called by the time perform() returns becomes an error, so that the
    // check fails instead of reading an empty optional.
    const auto perform = [&dispatcher](const QString& name, const scripting::ScriptList& arguments) {
        std::optional<scripting::ScriptCommandResult> answer;
        dispatcher.perform({name, arguments},
                           [&answer](scripting::ScriptCommandResult result) { answer = std::move(result); });
        return answer ? *answer
                      : scripting::ScriptCommandResult(
                          std::unexpected(scripting::ScriptError(1, QStringLiteral("no answer"))));
    };
    const QString panel = OGQuickInputPanelScriptingProxy::ScriptingKey;
    // A path from the panel's key to its property, which is how the commands below read and set
    // it.
    const QString visible = panel + QStringLiteral("/visible");
    const auto state = [](bool shown) {
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("panelState")},
                           {QStringLiteral("body"),
                            QJsonObject{{QStringLiteral("visible"), shown}, {QStringLiteral("canShow"), true}}}};
    };
    const QJsonObject waitToggle{{QStringLiteral("waitEvent"), QStringLiteral("toggle")}};
    // Three rounds of a reported state and an awaited toggle. Each report answers the toggle
    // before it, except the first, which merely makes the panel available. The last toggle ends
    // the script.
    QProcess* peer =
        startPeer({hello(), state(false), waitToggle, state(true), waitToggle, state(false), waitToggle}, socketPath);
    QVERIFY(waitFor([&controller] { return controller.canShowQuickInputPanel(); }, 20000));

    // The property names the panel, as a property of the application.
    const auto reference = perform(QStringLiteral("Get"), {scripting::ScriptValue(panel)});
    QVERIFY_OK(reference);
    QCOMPARE(reference->type(), scripting::ScriptValue::Type::Object);
    QCOMPARE(reference->reference().referencePath(),
             scripting::ScriptObjectReference::RootPath + QStringLiteral("/scriptingQuickInputPanel"));
    QCOMPARE(perform(QStringLiteral("Get"), {scripting::ScriptValue(visible)}).value(), scripting::ScriptValue(false));

    QVERIFY_OK(perform(QStringLiteral("Set"), {scripting::ScriptValue(visible), scripting::ScriptValue(true)}));
    // Waits for the helper's report before going on, because the next commands are judged against
    // the state the controller knows at that time.
    QVERIFY(waitFor([&controller] { return controller.isQuickInputPanelVisible(); }, 20000));
    QCOMPARE(perform(QStringLiteral("Get"), {scripting::ScriptValue(visible)}).value(), scripting::ScriptValue(true));
    // Already shown: nothing goes to the helper (it would hide the panel).
    QVERIFY_OK(perform(QStringLiteral("Set"), {scripting::ScriptValue(visible), scripting::ScriptValue(true)}));
    QVERIFY_OK(perform(QStringLiteral("Open"), {scripting::ScriptValue(scripting::ScriptList{panel})}));
    // A value that is no boolean is refused.
    QVERIFY(!perform(QStringLiteral("Set"), {scripting::ScriptValue(visible), scripting::ScriptValue("maybe")}));

    // The peer answers the close by reporting the panel as hidden. The open after it must wait for
    // that, or it would find the panel still shown and send nothing.
    QVERIFY_OK(perform(QStringLiteral("Close"), {scripting::ScriptValue(scripting::ScriptList{panel})}));
    QVERIFY(waitFor([&controller] { return !controller.isQuickInputPanelVisible(); }, 20000));
    QVERIFY_OK(perform(QStringLiteral("Open"), {scripting::ScriptValue(scripting::ScriptList{panel})}));

    QVERIFY(waitFor([peer] { return peer->state() == QProcess::NotRunning; }, 20000));
    const QList<QByteArray> lines = peer->readAllStandardOutput().trimmed().split('\n');
    // Three toggles, each answering one wait: the set, the close and the open.
    QCOMPARE(lines.size(), 7);
    for (const int line : {2, 4, 6})
        QCOMPARE(QJsonDocument::fromJson(lines.at(line)).object().value(QStringLiteral("event")).toString(),
                 QStringLiteral("toggle"));
    delete peer;
}

// A toggle that waits for the helper to start again, whose program ends
// before it says hello, ends in the alert, shown from the event loop.
void tst_QuickInputLink::helperThatEndsBeforeItsHelloShowsTheAlert()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    OGApplicationController controller;
    // /bin/false ends at once without connecting, which makes it a helper that can be started but
    // does not say hello.
    controller.setQuickInputHelper(folder.filePath(QStringLiteral("gone.quickinput")), QStringLiteral("/bin/false"));
    controller.launchQuickInputHelper();
    QSignalSpy undelivered(controller.quickInputLink(), &OGQuickInputLink::toggleUndelivered);
    DialogScript dialogs;
    dialogs.answer(QStringLiteral("OK"));
    controller.toggleQuickInputPanelShown();
    // toggleQuickInputPanelShown() returns while the helper is still starting, so the alert has to
    // be waited for, with the event loop running.
    QVERIFY(waitFor([&dialogs] { return dialogs.records().size() == 1; }, 20000));
    QCOMPARE(undelivered.size(), 1);
    QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Error"));
    QCOMPARE(dialogs.records().at(0).informativeText,
             QStringLiteral("Varnoth could not communicate with the Quick Input Helper."));
    QVERIFY(!controller.quickInputLink()->hasHelper());
}

// The real helper program, started by the link: killed, it is started
// again by the next toggle, which it receives once it has said hello; at
// the end it is told to quit.
void tst_QuickInputLink::helperThatDiedStartsAgainOnToggle()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    // A link of its own, as this one is given a program to start and is stopped within the test.
    // The helper connects by itself, so no peer takes part.
    OGQuickInputLink link;
    QSignalSpy connected(&link, &OGQuickInputLink::helperConnected);
    QSignalSpy lost(&link, &OGQuickInputLink::helperLost);
    QVERIFY_OK(link.start(folder.filePath(QStringLiteral("helper.quickinput")), QStringLiteral(VARNOTH_HELPER)));
    const qint64 first = link.helperProcessId();
    QVERIFY(first > 0);
    // Two things are waited for: the hello that connects the helper, and its later report that the
    // panel can be shown.
    QVERIFY(waitFor([&] { return connected.size() == 1 && link.canShowPanel(); }, 60000));

    ::kill(pid_t(first), SIGKILL);
    // The lost connection and the ended process are seen separately and in no fixed order. With
    // the process still on record, the toggle below might not start a new one.
    QVERIFY(waitFor([&] { return lost.size() == 1 && link.helperProcessId() == 0; }, 20000));
    QVERIFY(!link.hasHelper());
    QVERIFY(!link.canShowPanel());
    // The toggle is accepted before there is a helper to receive it, which is what sets Starting
    // apart from Sent and NoHelper.
    QCOMPARE(link.toggle(QStringLiteral("again")), OGQuickInputLink::Toggle::Starting);
    const qint64 second = link.helperProcessId();
    // The new process is there as soon as toggle() returns, and a different number shows that it
    // is not the killed one.
    QVERIFY(second > 0 && second != first);
    QVERIFY(waitFor([&] { return connected.size() == 2 && link.hasHelper(); }, 60000));

    // Stopping tells the helper to quit; it ends by itself.
    link.stop();
    // The entry under /proc lasts until the ended process has also been collected by its parent,
    // so this waits for both.
    QVERIFY(waitFor([second] { return !QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(second)); }, 20000));
}

VARNOTH_TEST_MAIN(tst_QuickInputLink)
#include "tst_QuickInputLink.moc"
