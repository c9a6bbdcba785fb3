// The picture of each item kind wherever the running application shows one:
// the items list, the inspector, the Drop Dock's kind collections and the
// Quick Input panel's module list. Each kind has one picture of its own,
// the same in every place, and no two kinds share one.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGDockLayout.h"
#include "shell/scripting/OGScriptingService.h"

#include "ApplicationRelaunch.h"
#include "appkit/extensions/ItemKindImages.h"
#include "appkit/tables/OGCollectionRowMetrics.h"
#include "editors/OGEditWindowController.h"
#include "helper/OGQuickInputModule.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputWindowController.h"
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Images.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <iterator>

using namespace objectstore;

namespace {

// The bus stays off: nothing here is scripted.
struct NoBus : OGScriptingService::Bus
{
    bool start(const QString&) override { return true; }
    void stop() override {}
};

struct Kind
{
    qint32 kind;
    const char* entity;
    const char* name;       // the item's name in the library
    const char* collection; // its kind's smart collection, or none
};

const Kind Kinds[] = {
    {OGItem::NoteKind, "Note", "A note", "Notes"},
    {OGItem::PDFArchiveKind, "PDFArchive", "A PDF archive", nullptr},
    {OGItem::WebArchiveKind, "WebArchive", "A web archive", nullptr},
    {OGItem::ImageArchiveKind, "ImageArchive", "An image archive", "Images"},
    {OGItem::PasswordKind, "Password", "A password", "Passwords"},
    {OGItem::SerialNumberKind, "SerialNumber", "A serial number", "Serial Numbers"},
    {OGItem::WebBookmarkKind, "WebBookmark", "A bookmark", "Bookmarks"},
};

QImage imageOf(const QIcon& icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The kind's own picture at that size.
QImage kindImage(qint32 kind, int side)
{
    return imageOf(ui::Images::named(imageNameForItemKind(kind)), side);
}

QWidget* windowTitled(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title)
            return window;
    }
    return nullptr;
}

} // namespace

class tst_ItemKindIcons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void kindsHaveTheirOwnPictures();
    void itemsList_data();
    void itemsList();
    void inspector_data();
    void inspector();
    void dropDock();
    void quickInputPanel();

private:
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    void addKindRows();

    std::unique_ptr<OGApplicationController> m_controller;
    TestServices m_hooks;
    std::optional<OGApplicationServices> m_services;
    ApplicationRelaunch m_launch;
    QHash<qint32, ManagedObjectID> m_items;
};

void tst_ItemKindIcons::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application
                       | OGApplicationServices::Panels);
    OGApplicationController::setTerminateHandler([] {});
    m_launch.relaunch();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    m_hooks.install(&OGScriptingService::setBusFactory,
                    [](scripting::ScriptingEnvironment&) { return std::make_unique<NoBus>(); });
    // Every smart collection shown, the kinds' among them, as a person who
    // chose them in the Smart Collections menu has them.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey, QStringList{});
    defaults.setInteger(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsVersionDefaultsKey, 1);
    defaults.setBool(OGDockKeys::Enabled, true);

    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    mainWindow()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow()->window()));

    for (const Kind& kind : Kinds) {
        const ObjectRef item = context()->insertNewObject(QString::fromLatin1(kind.entity));
        QVERIFY(item);
        item->setValue(u"name", QString::fromUtf8(kind.name));
        m_items.insert(kind.kind, item->objectID());
    }
    QVERIFY_OK(context()->save());
    // The first start's welcome items are listed too.
    QTRY_VERIFY(mainWindow()->itemsArrayController()->arrangedCount() >= qsizetype(std::size(Kinds)));
}

void tst_ItemKindIcons::cleanupTestCase()
{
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

void tst_ItemKindIcons::addKindRows()
{
    QTest::addColumn<qint32>("kind");
    for (const Kind& kind : Kinds)
        QTest::newRow(kind.entity) << kind.kind;
}

// Seven kinds, seven pictures, at the sizes the places draw them.
void tst_ItemKindIcons::kindsHaveTheirOwnPictures()
{
    for (int side : {16, 24, 48}) {
        QHash<qint32, QImage> seen;
        for (const Kind& kind : Kinds) {
            const QImage image = kindImage(kind.kind, side);
            QVERIFY2(!image.isNull(), kind.entity);
            for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                QVERIFY2(it.value() != image, qPrintable(QStringLiteral("%1 looks like kind %2 at %3 px")
                                                             .arg(QString::fromLatin1(kind.entity))
                                                             .arg(it.key())
                                                             .arg(side)));
            seen.insert(kind.kind, image);
        }
    }
}

// The items list: the picture beside each item's name.
void tst_ItemKindIcons::itemsList_data()
{
    addKindRows();
}

void tst_ItemKindIcons::itemsList()
{
    QFETCH(qint32, kind);
    QAbstractItemView* list = mainWindow()->itemsTableView();
    QVERIFY(list);
    QAbstractItemModel* model = list->model();
    const Kind* row = std::find_if(std::begin(Kinds), std::end(Kinds), [&](const Kind& k) { return k.kind == kind; });
    bool found = false;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            if (index.data(Qt::DisplayRole).toString() != QString::fromUtf8(row->name))
                continue;
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            QVERIFY2(!icon.isNull(), row->name);
            QCOMPARE(imageOf(icon, 16), kindImage(kind, 16));
            found = true;
        }
    }
    QVERIFY2(found, row->name);
    if (kind == Kinds[std::size(Kinds) - 1].kind)
        Screenshot::write(mainWindow()->window(), QStringLiteral("items-list-every-kind"));
}

// The inspector (Window ▸ Show Inspector) on each item selected alone.
void tst_ItemKindIcons::inspector_data()
{
    addKindRows();
}

void tst_ItemKindIcons::inspector()
{
    QFETCH(qint32, kind);
    QWidget* panel = windowTitled(QStringLiteral("Inspector"));
    if (!panel) {
        mainWindow()->window()->activateWindow();
        QVERIFY(ui::sendAction(QStringLiteral("toggleInspectorPanelShown:"), mainWindow()));
        QTRY_VERIFY((panel = windowTitled(QStringLiteral("Inspector"))));
    }
    mainWindow()->selectItems({m_items.value(kind)});
    QTRY_COMPARE(mainWindow()->selectedItems().size(), 1);
    QCOMPARE(mainWindow()->selectedItems().first()->objectID(), m_items.value(kind));
    QLabel* icon = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>(QStringLiteral("iconView"))) {
        if (label->isVisible())
            icon = label;
    }
    QVERIFY(icon);
    const QImage expected = kindImage(kind, 48);
    QTRY_COMPARE(icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

// The Drop Dock (Window ▸ Show Drop Dock): each kind that has a collection
// of its own shows it with the kind's picture.
void tst_ItemKindIcons::dropDock()
{
    QWidget* dock = windowTitled(QStringLiteral("Varnoth Drop Dock"));
    QVERIFY2(dock, "the Drop Dock is on in the preferences: its tab is up");
    QVERIFY(ui::sendAction(QStringLiteral("toggleDockPanelShown:"), mainWindow()));
    QAbstractItemView* rows = nullptr;
    for (QAbstractItemView* view : dock->findChildren<QAbstractItemView*>()) {
        if (view->model())
            rows = view;
    }
    QVERIFY(rows);
    QTRY_VERIFY(rows->isVisible());
    QAbstractItemModel* model = rows->model();
    QHash<QString, int> rowOfName;
    QTRY_VERIFY(model->rowCount() > 0);
    for (int r = 0; r < model->rowCount(); ++r)
        rowOfName.insert(model->index(r, 0).data(Qt::DisplayRole).toString(), r);

    const QList<ObjectRef> collections = MetadataFixtures::fetchAll(*context(), OGCollection::EntityName);
    const int iconSize = OGCollectionIconSizeForHeight(qMax(1, rows->sizeHintForRow(0)));
    int compared = 0;
    for (const Kind& kind : Kinds) {
        if (!kind.collection)
            continue;
        const QString name = QString::fromLatin1(kind.collection);
        QVERIFY2(rowOfName.contains(name), qPrintable(QStringList(rowOfName.keys()).join(u',')));
        std::shared_ptr<OGCollection> collection;
        for (const ObjectRef& object : collections) {
            auto candidate = std::dynamic_pointer_cast<OGCollection>(object);
            if (candidate && candidate->name() == name)
                collection = candidate;
        }
        QVERIFY2(collection, qPrintable(name));
        // What the dock's rows draw: the collection's icon at the size its
        // row height calls for.
        const QImage shown = collection->iconForSize(iconSize);
        QVERIFY2(!shown.isNull(), qPrintable(name));
        const QImage expected = ui::Images::named(imageNameForItemKind(kind.kind)).pixmap(shown.size()).toImage();
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        ++compared;
    }
    QCOMPARE(compared, 5);
    Screenshot::write(dock, QStringLiteral("drop-dock-kinds"));
    QVERIFY(ui::sendAction(QStringLiteral("toggleDockPanelShown:"), mainWindow()));
}

// The Quick Input panel's module list: each module shows the picture of
// the kind it makes.
void tst_ItemKindIcons::quickInputPanel()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    auto* list = panel.window()->findChild<QListWidget*>();
    QVERIFY(list);
    QCOMPARE(list->count(), int(panel.moduleIdentifiers().size()));
    QCOMPARE(list->count(), 6); // no module makes a PDF archive
    for (int row = 0; row < list->count(); ++row) {
        const OGQuickInputModule* module = panel.module(panel.moduleIdentifiers().at(row));
        const Kind* kind = std::find_if(std::begin(Kinds), std::end(Kinds), [&](const Kind& k) {
            return QString::fromLatin1(k.entity) == module->entityName();
        });
        QVERIFY2(kind != std::end(Kinds), qPrintable(module->entityName()));
        QCOMPARE(imageOf(list->item(row)->icon(), 24), kindImage(kind->kind, 24));
    }
}

VARNOTH_TEST_MAIN(tst_ItemKindIcons)
#include "tst_ItemKindIcons.moc"
