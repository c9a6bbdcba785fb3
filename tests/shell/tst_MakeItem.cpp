// One table of new items run through every sender that can say it: the
// library window's New command, a script's make, a create link, a service
// and the Quick Input helper's request, in process on the running
// application. Each sender must make the same item or refuse for the same
// reason, and a refusal must leave the library file as it was (sqlite3's
// dump). Then the pages a link or a service asks for on this computer's own
// network: none is fetched before the person agrees, none at all when they
// cancel, counted by a loopback server.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGQuickInputListener.h"
#include "shell/OGServiceProvider.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGOpenLocationCommand.h"
#include "shell/scripting/OGScriptCommands.h"
#include "shell/scripting/OGScriptingService.h"

#include "ApplicationRelaunch.h"
#include "LibraryFile.h"
#include "editors/OGEditWindowController.h"
#include "interchange/OGDownloadManager.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGMakeItemCommand.h"
#include "mainwindow/commands/OGNewItemCommand.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebArchive.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/webarchive/LocalNetworkAddress.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/web/WebTestServer.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace objectstore;
using namespace scripting;

namespace {

// The bus stays off: scripts are run through the dispatcher here.
struct MakeItemTestBus : OGScriptingService::Bus
{
    bool start(const QString&) override { return true; }
    void stop() override {}
};

enum class MakeItemSender { Menu, Script, Link, Service, QuickInput };

const char* makeItemSenderName(MakeItemSender sender)
{
    switch (sender) {
    case MakeItemSender::Menu:
        return "menu";
    case MakeItemSender::Script:
        return "script";
    case MakeItemSender::Link:
        return "link";
    case MakeItemSender::Service:
        return "service";
    case MakeItemSender::QuickInput:
        return "Quick Input";
    }
    return "?";
}

bool isMakeItemText(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QString>();
}

} // namespace

Q_DECLARE_METATYPE(MakeItemSender)

class tst_MakeItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everySenderAlike_data();
    void everySenderAlike();
    void deletedLabel();
    void localAddresses_data();
    void localAddresses();
    void localPageWaitsForThePerson_data();
    void localPageWaitsForThePerson();

private:
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    QByteArray dump();
    QList<ManagedObjectID> itemIDs();
    // The one item that is not among `before`, read in `context`; null when
    // there is not exactly one.
    std::shared_ptr<OGItem> newItem(const QList<ManagedObjectID>& before, ManagedObjectContext& context);
    // Sends the set as the sender says it; nullopt when the sender cannot
    // say it, else whether it made an item.
    std::optional<bool> send(MakeItemSender sender, const OGItemProperties& set);

    std::unique_ptr<OGApplicationController> m_controller;
    TestServices m_hooks;
    std::optional<OGApplicationServices> m_services;
    ApplicationRelaunch m_launch;
    std::unique_ptr<ScriptCommandDispatcher> m_dispatcher;
    QString m_labelURI;
    QList<QUrl> m_downloads;
    bool m_realDownloads = false;
    // What the last script was answered when its make failed.
    ScriptError m_scriptError;
};

void tst_MakeItem::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application);
    OGApplicationController::setTerminateHandler([] {});
    m_launch.relaunch();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    m_hooks.install(&OGScriptingService::setBusFactory,
                    [](ScriptingEnvironment&) { return std::make_unique<MakeItemTestBus>(); });
    // Pages are only noted, except where a test lets them be fetched from
    // its loopback server.
    m_hooks.install(&OGWebArchive::setDownloadStarter, [this](const QUrl& url, const ManagedObjectID& id) {
        m_downloads.append(url);
        if (m_realDownloads)
            OGDownloadManager::startDownload(url, id);
    });

    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    mainWindow()->showWindow();
    m_dispatcher = std::make_unique<ScriptCommandDispatcher>(*m_controller->scripting());
    registerScriptCommands(*m_dispatcher);

    auto label = context()->insertNewObject(OGLabel::EntityName);
    label->setValue(u"name", QStringLiteral("Kiln"));
    QVERIFY_OK(context()->save());
    m_labelURI = label->objectID().uri().toString();
}

void tst_MakeItem::cleanupTestCase()
{
    m_dispatcher.reset();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    m_hooks.end();
    m_launch.relaunch();
    m_services.reset();
}

void tst_MakeItem::init()
{
    QCoreApplication::processEvents();
    QVERIFY_OK(context()->save());
    m_downloads.clear();
}

QByteArray tst_MakeItem::dump()
{
    return libraryFileDump();
}

QList<ManagedObjectID> tst_MakeItem::itemIDs()
{
    return libraryItemIDs(*context());
}

std::shared_ptr<OGItem> tst_MakeItem::newItem(const QList<ManagedObjectID>& before, ManagedObjectContext& context)
{
    QList<ManagedObjectID> added = itemIDs();
    for (const ManagedObjectID& id : before)
        added.removeAll(id);
    if (added.size() != 1)
        return nullptr;
    const auto found = context.existingObjectWithID(added.first());
    return found ? std::dynamic_pointer_cast<OGItem>(*found) : nullptr;
}

std::optional<bool> tst_MakeItem::send(MakeItemSender sender, const OGItemProperties& set)
{
    const QString& entity = set.entityName;
    switch (sender) {
    case MakeItemSender::Menu: {
        // The window's New commands make these kinds; a web archive comes from its sheet.
        if (entity == u"WebArchive" || entity == u"ImageArchive")
            return std::nullopt;
        OGNewItemCommand command(entity);
        const bool done = command.perform(*mainWindow(), QVariant::fromValue(set)) == OGCommand::Outcome::Done;
        if (!context()->save())
            return false;
        return done;
    }
    case MakeItemSender::Script: {
        static const QHash<QString, QString> classes{{"WebBookmark", "bookmark"},
                                                     {"WebArchive", "webArchive"},
                                                     {"SerialNumber", "serialNumber"},
                                                     {"Note", "note"}};
        if (!classes.contains(entity))
            return std::nullopt;
        ScriptRecord record;
        ScriptValue contents;
        for (auto it = set.values.constBegin(); it != set.values.constEnd(); ++it) {
            const QVariant& value = it.value();
            ScriptValue given;
            if (it.key() == OGMakeItemCommand::LabelObjectIDKey) {
                // A script names a label by reference: only one that exists.
                if (value != m_labelURI)
                    return std::nullopt;
                const auto id = context()->coordinator()->objectIDForURI(QUrl(m_labelURI));
                if (!id)
                    return false;
                const auto label = context()->existingObjectWithID(*id);
                if (!label || !*label)
                    return false;
                record.insert(QStringLiteral("label"), ScriptValue(*label));
                continue;
            }
            if (isMakeItemText(value))
                given = ScriptValue(value.toString());
            else if (value.metaType() == QMetaType::fromType<bool>())
                given = ScriptValue(value.toBool());
            else if (value.metaType() == QMetaType::fromType<QStringList>()) {
                ScriptList names;
                for (const QString& name : value.toStringList())
                    names.append(ScriptValue(name));
                given = ScriptValue(names);
            } else
                return std::nullopt;
            if (it.key() == OGMakeItemCommand::URLStringKey && entity == u"WebArchive")
                contents = given;
            else
                record.insert(it.key() == OGMakeItemCommand::URLStringKey ? QStringLiteral("URL") : it.key(), given);
        }
        std::optional<ScriptCommandResult> answer;
        m_dispatcher->perform(
            {QStringLiteral("Make"), {ScriptValue(classes.value(entity)), ScriptValue(record), contents}},
            [&answer](ScriptCommandResult result) { answer = std::move(result); });
        m_scriptError = answer && !*answer ? answer->error() : ScriptError();
        if (!answer || !*answer)
            return false;
        // The script's reference is to the saved item, in the window's context.
        const auto made = std::dynamic_pointer_cast<OGItem>((*answer)->reference().object);
        return made && made->context() == context() && !made->objectID().isTemporary();
    }
    case MakeItemSender::Link: {
        static const QHash<QString, QString> kinds{
            {"WebBookmark", "Bookmark"}, {"WebArchive", "WebArchive"}, {"SerialNumber", "SerialNumber"}};
        if (!kinds.contains(entity) || set.values.contains(OGMakeItemCommand::LabelObjectIDKey))
            return std::nullopt;
        QString url = QStringLiteral("x-varnoth://CreateItem?kind=") + kinds.value(entity);
        for (auto it = set.values.constBegin(); it != set.values.constEnd(); ++it) {
            QString text;
            if (isMakeItemText(it.value()))
                text = it.value().toString();
            else if (it.value().metaType() == QMetaType::fromType<bool>())
                text = it.value().toBool() ? QStringLiteral("yes") : QStringLiteral("no");
            else if (it.value().metaType() == QMetaType::fromType<QStringList>())
                text = it.value().toStringList().join(QLatin1Char(','));
            else
                return std::nullopt;
            // A link's values are trimmed.
            if (text != text.trimmed())
                return std::nullopt;
            const QString key = it.key() == OGMakeItemCommand::URLStringKey  ? QStringLiteral("location")
                                : it.key() == OGMakeItemCommand::TagNamesKey ? QStringLiteral("tags")
                                                                             : it.key();
            url += QLatin1Char('&') + key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(text));
        }
        // Past what a link may carry, the link itself refuses (its own test).
        if (url.toUtf8().size() > OGOpenLocationCommand::MaximumURLBytes)
            return std::nullopt;
        return bool(OGOpenLocationCommand::openLocation(url));
    }
    case MakeItemSender::Service: {
        if ((entity != u"WebBookmark" && entity != u"WebArchive") || set.values.size() != 1
            || !isMakeItemText(set.values.value(OGMakeItemCommand::URLStringKey)))
            return std::nullopt;
        QMimeData pasteboard;
        pasteboard.setData(QStringLiteral("text/plain"),
                           set.values.value(OGMakeItemCommand::URLStringKey).toString().toUtf8());
        OGServiceProvider& services = OGServiceProvider::sharedServiceProvider();
        const auto made = entity == u"WebBookmark" ? services.performImportTextAsBookmark(pasteboard)
                                                   : services.performImportTextAsWebArchiveService(pasteboard);
        return made.has_value();
    }
    case MakeItemSender::QuickInput: {
        QCborMap properties;
        for (auto it = set.values.constBegin(); it != set.values.constEnd(); ++it) {
            if (it.value().metaType() == QMetaType::fromType<QStringList>())
                properties.insert(it.key(), QCborArray::fromStringList(it.value().toStringList()));
            else
                properties.insert(it.key(), QCborValue::fromVariant(it.value()));
        }
        return OGQuickInputListener::sharedListener().createNewItem(entity, properties);
    }
    }
    return std::nullopt;
}

void tst_MakeItem::everySenderAlike_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QVariantMap>("values");
    // 0: the item is made; else the command's error code.
    QTest::addColumn<int>("refusal");

    using M = OGMakeItemCommand;
    const auto row = [](const char* name, const char* entity, const QVariantMap& values, int refusal = 0) {
        QTest::newRow(name) << QString::fromUtf8(entity) << values << refusal;
    };
    const QString page = QStringLiteral("https://example.com/kiln");
    QStringList manyTags;
    for (int i = 1; i <= 101; ++i)
        manyTags << QStringLiteral("t%1").arg(i);
    const QStringList mostTags = manyTags.mid(0, 100);

    // Made alike.
    row("bookmark, its address alone", "WebBookmark", {{M::URLStringKey, page}});
    row("bookmark with name, comments, tags, flag", "WebBookmark",
        {{M::URLStringKey, page},
         {M::NameKey, QStringLiteral("Kiln shop")},
         {M::CommentsKey, QStringLiteral("cone 6")},
         {M::TagNamesKey, QStringList{"pottery", "kiln work"}},
         {M::FlaggedKey, true}});
    row("bookmark, mail address", "WebBookmark", {{M::URLStringKey, QStringLiteral("mailto:a@example.com")}});
    row("bookmark with a label that exists", "WebBookmark",
        {{M::URLStringKey, page}, {M::LabelObjectIDKey, "{LABEL}"}});
    row("serial number", "SerialNumber",
        {{M::NameKey, QStringLiteral("Kiln app")},
         {M::SerialNumberKey, QStringLiteral("AB-12")},
         {M::OwnerNameKey, QStringLiteral("Ann")},
         {M::OrganizationKey, QStringLiteral("Studio")},
         {M::OwnerEmailKey, QStringLiteral("ann@example.com")}});
    row("a name at its bound", "SerialNumber", {{M::NameKey, QString(M::MaximumNameLength, QLatin1Char('n'))}});
    row("100 tags", "SerialNumber", {{M::TagNamesKey, mostTags}});
    row("web archive of a public page", "WebArchive", {{M::URLStringKey, QStringLiteral("http://93.184.216.34/page")}});

    // Refused alike.
    row("bookmark running script", "WebBookmark", {{M::URLStringKey, QStringLiteral("javascript:alert(1)")}},
        M::BadBookmarkAddressError);
    row("bookmark of a local file", "WebBookmark", {{M::URLStringKey, QStringLiteral("file:///etc/passwd")}},
        M::BadBookmarkAddressError);
    row("bookmark of our own link", "WebBookmark",
        {{M::URLStringKey, QStringLiteral("x-varnoth://CreateItem?kind=Bookmark")}}, M::BadBookmarkAddressError);
    row("bookmark of an unknown scheme", "WebBookmark", {{M::URLStringKey, QStringLiteral("kiln:fire")}},
        M::BadBookmarkAddressError);
    row("bookmark address ending in NUL", "WebBookmark",
        {{M::URLStringKey, QStringLiteral("https://example.com/a") + QChar(0)}}, M::BadBookmarkAddressError);
    row("bookmark address too long", "WebBookmark",
        {{M::URLStringKey, page + QStringLiteral("/") + QString(M::MaximumAddressLength, QLatin1Char('a'))}},
        M::TooLongError);
    row("label that names no label", "WebBookmark",
        {{M::URLStringKey, page}, {M::LabelObjectIDKey, QStringLiteral("file:///etc/passwd")}}, M::NoSuchLabelError);
    row("label of 10 KB", "WebBookmark",
        {{M::URLStringKey, page}, {M::LabelObjectIDKey, QString(10240, QLatin1Char('A'))}}, M::TooLongError);
    row("a key the kind does not take", "WebBookmark", {{M::URLStringKey, page}, {QStringLiteral("uuid"), "X"}},
        M::UnknownKeyError);
    row("a serial key on a bookmark", "WebBookmark", {{M::URLStringKey, page}, {M::SerialNumberKey, "AB"}},
        M::UnknownKeyError);
    row("a name of another type", "SerialNumber", {{M::NameKey, 7}}, M::WrongTypeError);
    row("a name past its bound", "SerialNumber", {{M::NameKey, QString(M::MaximumNameLength + 1, QLatin1Char('n'))}},
        M::TooLongError);
    row("101 tags", "SerialNumber", {{M::TagNamesKey, manyTags}}, M::TooManyTagsError);
    row("web archive of a local file", "WebArchive", {{M::URLStringKey, QStringLiteral("file:///etc/passwd")}},
        M::BadPageAddressError);
    row("web archive of no page", "WebArchive", {{M::URLStringKey, QStringLiteral("ftp://example.com/page")}},
        M::BadPageAddressError);
}

void tst_MakeItem::everySenderAlike()
{
    QFETCH(QString, entity);
    QFETCH(QVariantMap, values);
    QFETCH(int, refusal);
    if (values.value(OGMakeItemCommand::LabelObjectIDKey) == QStringLiteral("{LABEL}"))
        values.insert(OGMakeItemCommand::LabelObjectIDKey, m_labelURI);
    const OGItemProperties set{entity, values};

    QList<Error> refusals;
    TestServices observer;
    observer.install(&OGMakeItemCommand::setRefusalObserver,
                     [&refusals](const Error& error) { refusals.append(error); });

    QStringList heard;
    for (const MakeItemSender sender : {MakeItemSender::Menu, MakeItemSender::Script, MakeItemSender::Link,
                                        MakeItemSender::Service, MakeItemSender::QuickInput}) {
        const QByteArray before = dump();
        const QList<ManagedObjectID> itemsBefore = itemIDs();
        refusals.clear();
        m_downloads.clear();
        const std::optional<bool> made = send(sender, set);
        if (!made)
            continue;
        heard << QString::fromUtf8(makeItemSenderName(sender));
        const QByteArray why = QByteArray(makeItemSenderName(sender));
        if (refusal) {
            QVERIFY2(!*made, why);
            QVERIFY2(dump() == before, why);
            // Whatever of the command's refusals the sender reached is this row's.
            for (const Error& error : std::as_const(refusals))
                QVERIFY2(error.code() == refusal,
                         why + ": " + QByteArray::number(error.code()) + " " + error.localizedDescription().toUtf8());
            if (sender == MakeItemSender::Script) {
                // The script is refused by the command, under the number
                // scripts know; only a property the class lacks is refused
                // by the scripting dictionary before.
                const bool dictionaryRefuses = refusal == OGMakeItemCommand::UnknownKeyError;
                QVERIFY2(dictionaryRefuses || !refusals.isEmpty(), why + ": the command heard no refusal");
                const int number = dictionaryRefuses                              ? ScriptError::NotHandled
                                   : refusal == OGMakeItemCommand::WrongTypeError ? ScriptError::CannotConvert
                                                                                  : ScriptError::CannotMake;
                QVERIFY2(m_scriptError.number() == number,
                         why + ": " + QByteArray::number(m_scriptError.number()) + " " + m_scriptError.text().toUtf8());
            }
            continue;
        }
        QVERIFY2(*made, why);
        OGManagedObjectContext fresh(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        const auto item = newItem(itemsBefore, fresh);
        QVERIFY2(item, why);
        QVERIFY2(item->entity()->name() == entity, why);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const QString& key = it.key();
            if (key == OGMakeItemCommand::TagNamesKey) {
                QStringList expected = it.value().toStringList();
                QStringList names = item->tagNames();
                expected.sort();
                names.sort();
                QCOMPARE(names, expected);
            } else if (key == OGMakeItemCommand::LabelObjectIDKey) {
                QVERIFY2(item->labelObjectID() && item->labelObjectID()->uri().toString() == m_labelURI, why);
            } else if (key == OGMakeItemCommand::URLStringKey && entity == u"WebArchive") {
                QCOMPARE(m_downloads, QList<QUrl>{QUrl(it.value().toString())});
            } else {
                QVERIFY2(item->value(key) == it.value(),
                         why + ": " + key.toUtf8() + " = " + item->value(key).toString().toUtf8());
            }
        }
        fresh.deleteObject(item);
        QVERIFY_OK(fresh.save());
        QCoreApplication::processEvents();
    }
    // Every row reaches at least the menu and the helper.
    QVERIFY2(heard.size() >= 2, qPrintable(heard.join(", ")));
    qInfo().noquote() << "senders:" << heard.join(QStringLiteral(", "));
}

// A label deleted after the Quick Input panel offered it: the helper's item
// is made without it, so what the person typed is kept; any other sender
// names a label on purpose and is refused.
void tst_MakeItem::deletedLabel()
{
    auto label = context()->insertNewObject(OGLabel::EntityName);
    label->setValue(u"name", QStringLiteral("Glaze"));
    QVERIFY_OK(context()->save());
    const QString uri = label->objectID().uri().toString();
    context()->deleteObject(label);
    QVERIFY_OK(context()->save());
    const OGItemProperties set{
        QStringLiteral("SerialNumber"),
        {{OGMakeItemCommand::NameKey, QStringLiteral("Unlabelled")}, {OGMakeItemCommand::LabelObjectIDKey, uri}}};

    QList<Error> refusals;
    TestServices observer;
    observer.install(&OGMakeItemCommand::setRefusalObserver,
                     [&refusals](const Error& error) { refusals.append(error); });
    const QByteArray before = dump();
    QCOMPARE(send(MakeItemSender::Menu, set), std::optional<bool>(false));
    QVERIFY(dump() == before);
    QVERIFY(!refusals.isEmpty());
    for (const Error& error : std::as_const(refusals))
        QCOMPARE(error.code(), int(OGMakeItemCommand::NoSuchLabelError));

    refusals.clear();
    const QList<ManagedObjectID> itemsBefore = itemIDs();
    QCOMPARE(send(MakeItemSender::QuickInput, set), std::optional<bool>(true));
    QCOMPARE(refusals.size(), 0);
    OGManagedObjectContext fresh(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    const auto item = newItem(itemsBefore, fresh);
    QVERIFY(item);
    QCOMPARE(item->name(), QStringLiteral("Unlabelled"));
    QVERIFY(!item->labelObjectID());
    fresh.deleteObject(item);
    QVERIFY_OK(fresh.save());

    // The ID of something else than a label is refused, even to the helper.
    refusals.clear();
    OGItemProperties other = set;
    other.values.insert(OGMakeItemCommand::LabelObjectIDKey,
                        QString(uri).replace(QStringLiteral("/Label/"), QStringLiteral("/Note/")));
    const QByteArray beforeOther = dump();
    QCOMPARE(send(MakeItemSender::QuickInput, other), std::optional<bool>(false));
    QVERIFY(dump() == beforeOther);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals.first().code(), int(OGMakeItemCommand::NoSuchLabelError));
}

void tst_MakeItem::localAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback, elsewhere in its range") << "127.8.9.10" << true;
    QTest::newRow("this network") << "0.0.0.0" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
    QTest::newRow("172.16/12") << "172.31.255.1" << true;
    QTest::newRow("just past 172.16/12") << "172.32.0.1" << false;
    QTest::newRow("192.168/16") << "192.168.0.1" << true;
    QTest::newRow("link-local") << "169.254.169.254" << true;
    QTest::newRow("shared address space") << "100.64.0.1" << true;
    QTest::newRow("public") << "93.184.216.34" << false;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6 unspecified") << "::" << true;
    QTest::newRow("unique-local") << "fd12:3456::1" << true;
    QTest::newRow("IPv6 link-local") << "fe80::1" << true;
    QTest::newRow("IPv4 loopback mapped") << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv4 public mapped") << "::ffff:93.184.216.34" << false;
    QTest::newRow("IPv6 public") << "2606:2800:220:1::1" << false;
}

void tst_MakeItem::localAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, local);
    QCOMPARE(isLocalNetworkAddress(QHostAddress(address)), local);
}

void tst_MakeItem::localPageWaitsForThePerson_data()
{
    QTest::addColumn<MakeItemSender>("sender");
    QTest::addColumn<bool>("agrees");
    QTest::newRow("link, cancelled") << MakeItemSender::Link << false;
    QTest::newRow("link, agreed") << MakeItemSender::Link << true;
    QTest::newRow("service, cancelled") << MakeItemSender::Service << false;
    QTest::newRow("service, agreed") << MakeItemSender::Service << true;
}

// A link or a service asks for a page of the loopback server: the person is
// asked first (Cancel the default), the server hears nothing before the
// answer, and nothing at all when the answer is Cancel.
void tst_MakeItem::localPageWaitsForThePerson()
{
    QFETCH(MakeItemSender, sender);
    QFETCH(bool, agrees);
    WebTestServer server;
    QVERIFY(server.start());
    m_realDownloads = true;
    const auto realDownloadsReset = qScopeGuard([this] { m_realDownloads = false; });
    const QString path = QStringLiteral("/titled.html");
    const QString page = server.url(path);
    const QList<ManagedObjectID> itemsBefore = itemIDs();

    DialogScript dialogs;
    QPointer<QDialog> asked;
    dialogs.handOver([&asked](QDialog* dialog) { asked = dialog; });
    QVERIFY(send(sender, {QStringLiteral("WebArchive"), {{OGMakeItemCommand::URLStringKey, page}}}).value_or(false));
    QCOMPARE(itemIDs().size(), itemsBefore.size() + 1);
    QVERIFY(dialogs.waitForDialogs(1));
    QTRY_VERIFY(asked);
    const DialogScript::Record& record = dialogs.records().first();
    QVERIFY2(record.informativeText.contains(QStringLiteral("127.0.0.1")), qPrintable(record.informativeText));
    QCOMPARE(record.buttons.first(), QStringLiteral("Cancel"));
    QCOMPARE(server.count(path), 0);
    QCOMPARE(m_downloads.size(), 0);

    auto* box = qobject_cast<QMessageBox*>(asked.data());
    QVERIFY(box);
    // Return answers the default, Cancel.
    if (!agrees) {
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(itemIDs().size(), itemsBefore.size());
        QCOMPARE(m_downloads.size(), 0);
        // A later page of the same server is fetched: the cancelled one never was.
        dialogs.answer("Download");
        QVERIFY(send(sender, {QStringLiteral("WebArchive"),
                              {{OGMakeItemCommand::URLStringKey, server.url(QStringLiteral("/broken.html"))}}})
                    .value_or(false));
        QVERIFY(dialogs.waitForDialogs(2));
        QTRY_VERIFY(server.count(QStringLiteral("/broken.html")) > 0);
        QCOMPARE(server.count(path), 0);
        return;
    }
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Download"))
            button->click();
    QTRY_VERIFY(server.count(path) > 0);
    QCOMPARE(m_downloads, QList<QUrl>{QUrl(page)});
}

VARNOTH_TEST_MAIN(tst_MakeItem)
#include "tst_MakeItem.moc"
