// The picture of each item kind wherever the running application shows one:
// the library window's items list, the inspector, the Drop Dock's kind
// collections and the Quick Input panel's modules. Each kind has a picture,
// the same in every place, and no two kinds share one.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGDockLayout.h"
#include "shell/OGDockPanel.h"
#include "shell/OGDockPanelTableView.h"
#include "shell/OGDockWindowController.h"
#include "shell/OGStartupWarmUp.h"

#include "appkit/extensions/ItemKindImages.h"
#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "editors/inspector/OGItemInspectorViewController.h"
#include "helper/OGQuickInputModule.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputWindowController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Images.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <optional>

using namespace objectstore;

namespace kindicons {

struct Kind
{
    qint32 kind;
    const char* entity;
    const char* name;       // the item's name in the library
    const char* collection; // its kind's own smart collection, or none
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

const Kind* kindOf(qint32 kind)
{
    const Kind* found = std::find_if(std::begin(Kinds), std::end(Kinds), [&](const Kind& k) { return k.kind == kind; });
    return found == std::end(Kinds) ? nullptr : found;
}

QImage normalized(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A picture as a place hands it over (a model's decoration may be an icon,
// a pixmap or an image), at `side` pixels; null for anything else.
QImage pictureOf(const QVariant& value, int side)
{
    switch (value.typeId()) {
    case QMetaType::QIcon:
        return normalized(qvariant_cast<QIcon>(value).pixmap(QSize(side, side)).toImage());
    case QMetaType::QPixmap:
        return normalized(qvariant_cast<QPixmap>(value).toImage());
    case QMetaType::QImage:
        return normalized(qvariant_cast<QImage>(value));
    default:
        return {};
    }
}

// The kind's own picture at that size, as the application's images name it.
QImage kindPicture(qint32 kind, int side)
{
    return normalized(ui::Images::named(imageNameForItemKind(kind)).pixmap(QSize(side, side)).toImage());
}

void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace kindicons

class tst_ItemKindIcons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sameEverywhere_data();
    void sameEverywhere();
    void kindsDiffer();

private:
    OGMainWindowController* library() const { return OGMainWindowController::sharedMainWindowController(); }
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    // What each place shows for the kind: a null image when it shows none.
    QImage itemsListPicture(qint32 kind);
    QImage inspectorPicture(qint32 kind);
    QImage dropDockPicture(qint32 kind, int* side);
    QImage quickInputPicture(qint32 kind, int side);

    std::optional<OGApplicationServices> m_services;
    std::optional<ui::Images::ThemeReading> m_themeReading;
    std::unique_ptr<OGApplicationController> m_controller;
    std::unique_ptr<OGQuickInputWindowController> m_quickInput;
    QHash<qint32, ManagedObjectID> m_items;
};

void tst_ItemKindIcons::initTestCase()
{
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Panels
                       | OGApplicationServices::Application);
    OGApplicationController::setTerminateHandler([] {});
    QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder()).removeRecursively();
    // Every built-in smart collection shown, the kinds' among them, as for a
    // person who chose them in the Smart Collections menu; the Drop Dock on.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsDefaultsKey, QStringList{});
    defaults.setInteger(OGBuiltInSmartCollectionManager::HiddenSmartCollectionsVersionDefaultsKey, 1);
    defaults.setBool(OGDockKeys::Enabled, true);

    // The icon theme read on a thread of its own while the library opens, as
    // the program reads it, with the first window's pictures: every picture
    // below comes from what it read.
    m_themeReading.emplace(OGStartupWarmUp::firstWindowImages());
    m_controller = std::make_unique<OGApplicationController>();
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(library());
    library()->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(library()->mainWindow()));

    QHash<qint32, ObjectRef> made;
    for (const kindicons::Kind& kind : kindicons::Kinds) {
        const ObjectRef item = context()->insertNewObject(QString::fromLatin1(kind.entity));
        QVERIFY(item);
        item->setValue(u"name", QString::fromUtf8(kind.name));
        made.insert(kind.kind, item);
    }
    // Each kind's collection in the Drop Dock, as its inspector's check box
    // puts it there (the built-in collections come a turn after the start).
    const FetchRequest collections(context()->coordinator()->model()->entity(OGCollection::EntityName));
    int inDock = 0;
    QTRY_VERIFY([&] {
        inDock = 0;
        const auto fetched = context()->fetchObjects(collections);
        if (!fetched)
            return false;
        for (const ObjectRef& object : *fetched) {
            auto collection = std::dynamic_pointer_cast<OGCollection>(object);
            for (const kindicons::Kind& kind : kindicons::Kinds) {
                if (collection && kind.collection && collection->name() == QLatin1String(kind.collection)) {
                    collection->setAppearsInDropDock(true);
                    ++inDock;
                }
            }
        }
        return inDock == 5;
    }());
    QCOMPARE(inDock, 5);
    QVERIFY_OK(context()->save());
    // The items' IDs once saved.
    for (auto it = made.cbegin(); it != made.cend(); ++it)
        m_items.insert(it.key(), it.value()->objectID());
    kindicons::settle();
    // Shown in the list, as the library window reveals new items.
    QVERIFY(library()->revealItemsWithObjectIDs(m_items.values()));
    for (const kindicons::Kind& kind : kindicons::Kinds)
        QTRY_VERIFY2(library()->itemsArrayController()->arrangedIndexOfObjectID(m_items.value(kind.kind)) >= 0,
                     kind.entity);

    // The list with one item of each kind (and the first start's welcome
    // items), for a person to look at.
    library()->selectItems({});
    kindicons::settle();
    Screenshot::writeWindow(library()->mainWindow(), QStringLiteral("items-list-every-kind"));

    // The Quick Input panel as the helper makes it.
    m_quickInput =
        std::make_unique<OGQuickInputWindowController>(nullptr, OGQuickInputWindowController::defaultConfiguration());
    QCOMPARE(m_quickInput->moduleIdentifiers().size(), qsizetype(6)); // no module makes a PDF archive
}

void tst_ItemKindIcons::cleanupTestCase()
{
    m_quickInput.reset();
    if (OGDockWindowController::sharedDockWindowControllerExists())
        OGDockWindowController::sharedDockWindowController()->closeDock();
    if (OGInspectorWindowController::sharedInspectorControllerExists())
        OGInspectorWindowController::sharedInspectorController()->close();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    kindicons::settle();
    if (m_controller)
        m_controller->applicationWillTerminate();
    OGMainWindowController::destroySharedMainWindowController();
    m_controller.reset();
    m_services.reset();
}

QImage tst_ItemKindIcons::itemsListPicture(qint32 kind)
{
    OGItemsArrayController* list = library()->itemsArrayController();
    const qsizetype row = list->arrangedIndexOfObjectID(m_items.value(kind));
    if (row < 0)
        return {};
    // The row as the list's view shows it: the name cell draws the decoration.
    QAbstractItemModel* model = library()->itemsTableView()->model();
    const QModelIndex name = model->index(int(row), list->columnForIdentifier(OGItemsArrayController::NameColumn));
    if (name.data(Qt::DisplayRole).toString() != QString::fromUtf8(kindicons::kindOf(kind)->name))
        return {};
    return kindicons::pictureOf(name.data(Qt::DecorationRole), 16);
}

QImage tst_ItemKindIcons::inspectorPicture(qint32 kind)
{
    QMainWindow* window = library()->mainWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return {};
    library()->selectItems({m_items.value(kind)});
    OGInspectorWindowController* inspector = OGInspectorWindowController::sharedInspectorController();
    if (!inspector->isWindowVisible())
        inspector->showWindow();
    // The panel is the one its controller keeps, whatever its title says.
    if (!QTest::qWaitForWindowExposed(inspector->window())
        || inspector->window()->objectName() != OGInspectorWindowController::FrameAutosaveName)
        return {};
    OGItemInspectorViewController* pane = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        pane = qobject_cast<OGItemInspectorViewController*>(inspector->installedInspectorViewController());
        return pane && pane->iconName() == imageNameForItemKind(kind) && pane->iconView()
               && pane->iconView()->isVisible();
    });
    if (!shown)
        return {};
    return kindicons::normalized(pane->iconView()->pixmap().toImage());
}

QImage tst_ItemKindIcons::dropDockPicture(qint32 kind, int* side)
{
    OGDockWindowController* dock = OGDockWindowController::sharedDockWindowController();
    if (!dock->isDockOpen()) {
        dock->openDock();
        dock->finishAnimations();
    }
    if (!dock->isDockOpen() || !dock->tableView() || !QTest::qWaitForWindowExposed(dock->panel()))
        return {};
    QAbstractItemModel* model = dock->tableView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::DisplayRole).toString() != QLatin1String(kindicons::kindOf(kind)->collection))
            continue;
        *side = dock->tableView()->iconSize().height();
        return kindicons::pictureOf(index.data(Qt::DecorationRole), *side);
    }
    return {};
}

QImage tst_ItemKindIcons::quickInputPicture(qint32 kind, int side)
{
    auto* list = m_quickInput->window()->findChild<QListWidget*>();
    if (!list || list->count() != m_quickInput->moduleIdentifiers().size())
        return {};
    for (int row = 0; row < list->count(); ++row) {
        const OGQuickInputModule* module = m_quickInput->module(m_quickInput->moduleIdentifiers().at(row));
        if (module && module->entityName() == QLatin1String(kindicons::kindOf(kind)->entity))
            return kindicons::pictureOf(list->item(row)->icon(), side);
    }
    return {};
}

void tst_ItemKindIcons::sameEverywhere_data()
{
    QTest::addColumn<qint32>("kind");
    for (const kindicons::Kind& kind : kindicons::Kinds)
        QTest::newRow(kind.entity) << kind.kind;
}

// Every place that shows the kind shows its picture, at the size it draws.
void tst_ItemKindIcons::sameEverywhere()
{
    QFETCH(qint32, kind);
    const kindicons::Kind* row = kindicons::kindOf(kind);
    QVERIFY(!kindicons::kindPicture(kind, 16).isNull());

    const QImage listed = itemsListPicture(kind);
    QVERIFY2(!listed.isNull(), "the items list gives the row no picture");
    QCOMPARE(listed, kindicons::kindPicture(kind, 16));

    const QImage inspected = inspectorPicture(kind);
    QVERIFY2(!inspected.isNull(), "the inspector shows no picture of the item");
    QCOMPARE(inspected, kindicons::kindPicture(kind, inspected.width()));
    if (kind == kindicons::Kinds[0].kind)
        Screenshot::writeWindow(OGInspectorWindowController::sharedInspectorController()->window(),
                                QStringLiteral("inspector-note"));

    if (row->collection) {
        int side = 0;
        const QImage docked = dropDockPicture(kind, &side);
        QVERIFY2(!docked.isNull(), "the Drop Dock's row of the kind shows no picture");
        QVERIFY(side > 0);
        QCOMPARE(docked, kindicons::kindPicture(kind, side));
        if (kind == kindicons::Kinds[std::size(kindicons::Kinds) - 1].kind) {
            OGDockWindowController* dock = OGDockWindowController::sharedDockWindowController();
            dock->openDock();
            dock->finishAnimations();
            Screenshot::write(dock->panel(), QStringLiteral("drop-dock-kinds"));
        }
    }

    // Every kind but the PDF archive has a Quick Input module.
    if (kind != OGItem::PDFArchiveKind) {
        const QImage module = quickInputPicture(kind, 16);
        QVERIFY2(!module.isNull(), "the Quick Input module of the kind shows no picture");
        QCOMPARE(module, kindicons::kindPicture(kind, 16));
        // Its picture in the panel's header while it is the one shown.
        QString identifier;
        for (const QString& candidate : m_quickInput->moduleIdentifiers()) {
            if (m_quickInput->module(candidate)->entityName() == QLatin1String(row->entity))
                identifier = candidate;
        }
        m_quickInput->showInputModuleWithIdentifier(identifier);
        auto* header = m_quickInput->window()->findChild<QLabel*>(QStringLiteral("detailsBarIconView"));
        QVERIFY(header);
        QTRY_VERIFY(m_quickInput->currentModule() == m_quickInput->module(identifier));
        QCOMPARE(kindicons::normalized(header->pixmap().toImage()),
                 kindicons::kindPicture(kind, OGQuickInputWindowController::DetailsBarIconSize));
    }
}

// No two kinds look alike where the list and the inspector draw them.
void tst_ItemKindIcons::kindsDiffer()
{
    for (const int side : {16, 48}) {
        QHash<qint32, QImage> seen;
        for (const kindicons::Kind& kind : kindicons::Kinds) {
            const QImage picture = kindicons::kindPicture(kind.kind, side);
            QVERIFY2(!picture.isNull(), kind.entity);
            for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                QVERIFY2(it.value() != picture,
                         qPrintable(QStringLiteral("%1 looks like %2 at %3 px")
                                        .arg(QString::fromLatin1(kind.entity),
                                             QString::fromLatin1(kindicons::kindOf(it.key())->entity))
                                        .arg(side)));
            seen.insert(kind.kind, picture);
        }
    }
    // And as the list shows them.
    QHash<qint32, QImage> listed;
    for (const kindicons::Kind& kind : kindicons::Kinds) {
        const QImage picture = itemsListPicture(kind.kind);
        QVERIFY2(!picture.isNull(), kind.entity);
        for (auto it = listed.cbegin(); it != listed.cend(); ++it)
            QVERIFY2(it.value() != picture, kind.entity);
        listed.insert(kind.kind, picture);
    }
}

VARNOTH_TEST_MAIN(tst_ItemKindIcons)
#include "tst_ItemKindIcons.moc"
