#include "shell/OGDockWindowController.h"

#include "appkit/tables/OGCollectionRowMetrics.h"
#include "foundation/OGDebugRuntime.h"
#include "interchange/OGItemsPasteboardRep.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGCollection.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/PointerState.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/objectstore/ChangeSet.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/SortDescriptor.h"
#include "platform/ui/ArrayController.h"
#include "shell/OGDockPanel.h"
#include "shell/OGDockPanelContentView.h"
#include "shell/OGDockPanelTableView.h"
#include "shell/ShellLogging.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

constinit SharedInstance<OGDockWindowController> sharedDockController;

constexpr int DockAutoDelayMs = 200;
constexpr int DockPollIntervalMs = 100;
constexpr int DockSlideDurationMs = 150;
constexpr int DockEdgeDistance = 2;

// Each row shows its collection's icon (the model's decoration) at the size
// the row height calls for.
class DockRowDelegate : public QStyledItemDelegate
{
public:
    DockRowDelegate(OGDockWindowController* controller, QObject* parent)
        : QStyledItemDelegate(parent), m_controller(controller)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->features.testFlag(QStyleOptionViewItem::HasDecoration)) {
            const int side =
                int(OGCollectionIconHeightForSize(OGCollectionIconSizeForHeight(m_controller->rowHeight())));
            option->decorationSize = QSize(side, side);
        }
    }

private:
    OGDockWindowController* m_controller;
};

} // namespace

OGDockWindowController* OGDockWindowController::sharedDockWindowController()
{
    return sharedDockController.get([] {
        auto* main = OGMainWindowController::sharedMainWindowController();
        return std::make_unique<OGDockWindowController>(main ? main->managedObjectContext() : nullptr, qApp);
    });
}

bool OGDockWindowController::sharedDockWindowControllerExists()
{
    return sharedDockController.existing() != nullptr;
}

void OGDockWindowController::resetSharedDockWindowController()
{
    sharedDockController.reset();
}

bool OGDockWindowController::canToggleSharedDock()
{
    auto* dock = sharedDockController.existing();
    if (!OGDebugRuntime::sharedRuntime().dockEnabled() || !dock)
        return false;
    return dock->isDockEnabled() && dock->canAutoOpenForCurrentSystemUIMode();
}

const char* OGDockWindowController::sharedDockMenuTitle()
{
    auto* dock = sharedDockController.existing();
    const bool open = dock && dock->isWindowLoaded() && dock->isDockOpen();
    return open ? "Hide Drop Dock" : "Show Drop Dock";
}

OGDockWindowController::OGDockWindowController(ManagedObjectContext* context, QObject* parent,
                                               std::shared_ptr<Clock> clock)
    : QObject(parent), m_context(context), m_clock(clock ? std::move(clock) : Clock::system()),
      m_openCall(this, [this] { privateOpen(); }), m_closeCall(this, [this] { privateClose(); })
{
    // The window follows the screens: added, removed, moved or resized.
    auto followScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &OGDockWindowController::resizeAndRepositionWindow);
        connect(screen, &QScreen::availableGeometryChanged, this, &OGDockWindowController::resizeAndRepositionWindow);
    };
    for (QScreen* screen : QGuiApplication::screens())
        followScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, followScreen](QScreen* screen) {
        followScreen(screen);
        resizeAndRepositionWindow();
    });
    // A screen being removed is still listed while the signal runs.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { resizeAndRepositionWindow(); }, Qt::QueuedConnection);
    });

    m_systemUIMode = desktop::SystemUIMode::shared()->mode();
    connect(desktop::SystemUIMode::shared(), &desktop::SystemUIMode::modeChanged, this,
            &OGDockWindowController::systemUIModeChanged);

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    connect(&defaults, &UserDefaults::valueChanged, this, &OGDockWindowController::readPreference);
    for (const QString& key : {OGDockKeys::Transparency, OGDockKeys::Position, OGDockKeys::Width,
                               OGDockKeys::AutoOpenMode, OGDockKeys::Enabled})
        readPreference(key);
}

OGDockWindowController::~OGDockWindowController()
{
    removePollTimer();
    delete m_panel;
}

void OGDockWindowController::readPreference(const QString& key)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (key == OGDockKeys::Transparency) {
        setDockTransparency(dockNumberPreference(defaults, key, OGDockInitialTransparency));
    } else if (key == OGDockKeys::Position) {
        const double value = dockNumberPreference(defaults, key, OGDockInitialPosition);
        const int position = std::abs(value) < 1e9 ? int(value) : OGDockInitialPosition;
        if (position != m_dockPosition) {
            m_dockPosition = position;
            resizeAndRepositionWindow();
        }
    } else if (key == OGDockKeys::Width) {
        const double width = clampedDockWidth(dockNumberPreference(defaults, key, OGDockInitialWidth));
        if (width != m_dockWidth) {
            m_dockWidth = width;
            resizeAndRepositionWindow();
        }
    } else if (key == OGDockKeys::AutoOpenMode) {
        const double value = dockNumberPreference(defaults, key, 1);
        setAutoOpenMode(std::abs(value) < 1e9 ? int(value) : 1);
    } else if (key == OGDockKeys::Enabled) {
        setDockEnabled(defaults.boolForKey(key));
    } else if (key == OGDockKeys::LeaveRoomForAppleDock) {
        resizeAndRepositionWindow();
    }
}

void OGDockWindowController::setDockTransparency(double transparency)
{
    m_opacity = dockOpacityForTransparency(transparency);
    if (m_contentView)
        m_contentView->setOpacity(m_opacity);
}

void OGDockWindowController::setAutoOpenMode(int mode)
{
    if (mode == m_autoOpenMode)
        return;
    m_autoOpenMode = mode;
    if (mode != 2)
        removePollTimer();
    else if (m_dockEnabled)
        installPollTimer();
}

void OGDockWindowController::installPollTimer()
{
    // Only an X11 session tells where the pointer is over other programs'
    // windows; elsewhere the dock opens only when a drag enters it.
    if (m_pollTimer || !desktop::PointerState::isAvailable())
        return;
    m_pollTimer = m_clock->createTimer(Clock::TimerKind::Repeating, this, [this] { pollMouseLocation(); });
    m_pollTimer->start(DockPollIntervalMs);
}

void OGDockWindowController::removePollTimer()
{
    if (m_pollTimer)
        m_pollTimer->stop();
    m_pollTimer.reset();
}

void OGDockWindowController::setDockEnabled(bool enabled)
{
    enabled = enabled && OGDebugRuntime::sharedRuntime().dockEnabled();
    if (enabled == m_dockEnabled)
        return;
    m_dockEnabled = enabled;
    const bool wasOpen = m_open;
    m_open = false;
    if (enabled && canShowDockForCurrentSystemUIMode()) {
        showWindow();
        if (m_autoOpenMode == 2)
            installPollTimer();
    } else {
        closeWindow();
        if (m_arrayController)
            m_arrayController->setSelectionIndexes({});
        removePollTimer();
    }
    if (wasOpen)
        emit dockOpenChanged(false);
}

bool OGDockWindowController::isDockOpen() const
{
    return m_open && m_panel && m_panel->isVisible();
}

bool OGDockWindowController::rowFilter(const QVariant& row) const
{
    const auto id = row.value<ManagedObjectID>();
    if (!m_context || id.isNull())
        return false;
    const auto collection = std::dynamic_pointer_cast<OGCollection>(m_context->objectWithID(id));
    return collection && !collection->isHidden() && collection->appearsInDropDock();
}

void OGDockWindowController::loadWindow()
{
    if (m_panel)
        return;
    m_panel = new OGDockPanel;
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentView = new OGDockPanelContentView(this, m_panel);
    layout->addWidget(m_contentView);

    m_arrayController = new ui::ArrayController(this);
    m_tableView = new OGDockPanelTableView(this);
    m_tableView->setItemDelegate(new DockRowDelegate(this, m_tableView));
    if (m_context) {
        m_dropHandler = std::make_unique<OGItemDropHandler>(m_context, false);
        m_arrayController->setManagedObjectContext(m_context);
        m_arrayController->setEntityName(OGCollection::EntityName);
        m_arrayController->setAvoidsEmptySelection(false);
        // Whether a collection appears is kept with the user defaults, not in
        // the store, so no fetch can ask it: the rows are filtered instead.
        m_arrayController->setRowFilter([this](const QVariant& row) { return rowFilter(row); },
                                        {QStringLiteral("hidden"), QStringLiteral("appearsInDropDock")});
        m_arrayController->setSortDescriptors(
            {SortDescriptor(QStringLiteral("sortPriority"), true),
             SortDescriptor(QStringLiteral("name"), true,
                            SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)});
        ui::ArrayColumnOptions name;
        name.decoration = [this](const QVariant& row) -> QVariant {
            const auto collection = std::dynamic_pointer_cast<OGCollection>(row.value<ObjectRef>());
            if (!collection)
                return {};
            const QImage icon = collection->iconForSize(OGCollectionIconSizeForHeight(m_rowHeight));
            return icon.isNull() ? QVariant() : QVariant(icon);
        };
        m_arrayController->addColumn(QStringLiteral("name"), QStringLiteral("name"), name);
        (void)m_arrayController->fetch();
        connect(m_context, &ManagedObjectContext::objectsDidChange, this,
                &OGDockWindowController::managedObjectContextDidChange);
    }
    m_tableView->setModel(m_arrayController->model());
    m_tableView->setSelectionModel(m_arrayController->selectionModel());
    m_contentView->setListWidget(m_tableView);
    connect(m_arrayController, &ui::ArrayController::arrangedObjectsChanged, this, [this] {
        if (m_arrayController->arrangedCount() != m_collectionsCount)
            resizeAndRepositionWindow();
        m_tableView->viewport()->update();
    });

    m_animation = new QPropertyAnimation(m_panel, "geometry", this);
    m_animation->setDuration(DockSlideDurationMs);
    setDockTransparency(1.0 - m_opacity);
    resizeAndRepositionWindow();
}

void OGDockWindowController::managedObjectContextDidChange(const ChangeSet& changes)
{
    if (!m_arrayController)
        return;
    for (const ObjectRef& object : changes.updated) {
        const auto collection = std::dynamic_pointer_cast<OGCollection>(object);
        if (!collection)
            continue;
        const bool listed = m_arrayController->arrangedIndexOfObjectID(collection->objectID()) >= 0;
        if (collection->appearsInDropDock() != listed) {
            (void)m_arrayController->fetch();
            return;
        }
    }
    // A listed collection's icon changed (its custom icon set, cleared, or
    // merged in from another context): its row draws it again.
    for (const ObjectSet* objects : {&changes.updated, &changes.refreshed}) {
        for (const ObjectRef& object : *objects) {
            if (!std::dynamic_pointer_cast<OGCollection>(object))
                continue;
            const auto keys = changes.changedKeys.constFind(object->objectID());
            if (keys != changes.changedKeys.cend() && !keys->contains(QStringLiteral("customIconData")))
                continue;
            const qsizetype row = m_arrayController->arrangedIndexOfObjectID(object->objectID());
            if (row < 0)
                continue;
            ++m_rowRedisplayCount;
            if (m_tableView)
                m_tableView->viewport()->update(m_tableView->visualRect(m_tableView->model()->index(int(row), 0)));
        }
    }
}

OGDockFrame OGDockWindowController::dockWindowFrameForOpenState(bool open) const
{
    OGDockLayoutParameters parameters;
    parameters.position = m_dockPosition;
    parameters.dockWidth = m_dockWidth;
    parameters.tabWidth = m_contentView ? m_contentView->tabWidth() : 0;
    parameters.marginWidth = OGDockPanelContentView::MarginWidth;
    parameters.minimumHeight = m_contentView ? m_contentView->minimumTabHeight() : 0;
    parameters.collectionsCount = m_arrayController ? m_arrayController->arrangedCount() : 0;
    parameters.leaveRoomForAppleDock =
        UserDefaults::standardUserDefaults().boolForKey(OGDockKeys::LeaveRoomForAppleDock);
    return ::dockWindowFrameForOpenState(open, currentDockScreens(), parameters);
}

void OGDockWindowController::resizeAndRepositionWindow()
{
    if (!m_panel)
        return;
    m_collectionsCount = m_arrayController ? m_arrayController->arrangedCount() : 0;
    const OGDockFrame frame = dockWindowFrameForOpenState(m_open);
    m_rowHeight = frame.rowHeight;
    m_tableView->setRowHeight(m_rowHeight);
    m_tableView->setIconSize(QSize(int(OGCollectionIconHeightForSize(OGCollectionIconSizeForHeight(m_rowHeight))),
                                   int(OGCollectionIconHeightForSize(OGCollectionIconSizeForHeight(m_rowHeight)))));
    m_contentView->retileForDockPosition(m_dockPosition);
    if (!frame.frame.isEmpty())
        setFrame(frame.frame, false);
    computeDockHotRect();
}

void OGDockWindowController::computeDockHotRect()
{
    m_dockHotRect = ::dockHotRect(currentDockScreens(), m_dockPosition, m_panel ? m_targetFrame.width() : 0);
}

void OGDockWindowController::setFrame(const QRect& frame, bool animate)
{
    if (frame == m_targetFrame && (!m_animation || m_animation->state() != QAbstractAnimation::Running))
        return;
    ++m_frameChangeCount;
    m_targetFrame = frame;
    m_animation->stop();
    if (animate && m_panel->isVisible()) {
        m_animation->setStartValue(m_panel->geometry());
        m_animation->setEndValue(frame);
        m_animation->start();
    } else {
        m_panel->setGeometry(frame);
    }
}

void OGDockWindowController::finishAnimations()
{
    if (m_animation && m_animation->state() == QAbstractAnimation::Running) {
        m_animation->setCurrentTime(m_animation->duration());
        m_animation->stop();
    }
}

void OGDockWindowController::showWindow()
{
    loadWindow();
    resizeAndRepositionWindow();
    m_panel->show();
}

void OGDockWindowController::closeWindow()
{
    if (m_panel) {
        finishAnimations();
        m_panel->hide();
    }
}

void OGDockWindowController::openDock()
{
    if (isDockOpen())
        return;
    loadWindow();
    if (!m_panel->isVisible()) {
        resizeAndRepositionWindow();
        m_panel->show();
    }
    m_open = true;
    setFrame(dockWindowFrameForOpenState(true).frame, true);
    computeDockHotRect();
    qCDebug(lcShell) << "The Drop Dock opened";
    emit dockOpenChanged(true);
}

void OGDockWindowController::closeDock()
{
    if (!isDockOpen())
        return;
    setFrame(dockWindowFrameForOpenState(false).frame, true);
    computeDockHotRect();
    if (m_arrayController)
        m_arrayController->setSelectionIndexes({});
    m_open = false;
    if (!canShowDockForCurrentSystemUIMode())
        closeWindow();
    qCDebug(lcShell) << "The Drop Dock closed";
    emit dockOpenChanged(false);
}

void OGDockWindowController::toggleDock()
{
    if (isDockOpen())
        closeDock();
    else
        openDock();
}

void OGDockWindowController::autoOpenForDrag()
{
    m_closeCall.cancel();
    if (!m_openCall.isPending())
        m_openCall.scheduleAfter(DockAutoDelayMs);
}

void OGDockWindowController::autoCloseForDrag()
{
    m_openCall.cancel();
    if (!m_closeCall.isPending())
        m_closeCall.scheduleAfter(DockAutoDelayMs);
}

void OGDockWindowController::flushDelayedCalls()
{
    m_openCall.flush();
    m_closeCall.flush();
}

void OGDockWindowController::privateOpen()
{
    if (!isDockOpen() && canAutoOpenForCurrentSystemUIMode()) {
        m_autoOpenedForDrag = true;
        openDock();
    }
}

void OGDockWindowController::privateClose()
{
    if (m_autoOpenedForDrag) {
        m_autoOpenedForDrag = false;
        closeDock();
    }
}

void OGDockWindowController::pollMouseLocation()
{
    const auto pointer = desktop::PointerState::query();
    if (!pointer)
        return;
    if (!pointer->leftButtonDown) {
        if (m_autoOpenedForDrag)
            autoCloseForDrag();
        return;
    }
    if (m_hasLastMouseLocation && pointer->position == m_lastMouseLocation)
        return;
    m_lastMouseLocation = pointer->position;
    m_hasLastMouseLocation = true;
    const QPoint p = pointer->position;
    if (m_dockHotRect.contains(p)) {
        const int distance = isLeftDockPosition(dockLayoutPosition(m_dockPosition)) ? p.x() - m_dockHotRect.left()
                                                                                    : m_dockHotRect.right() - p.x();
        if ((distance <= DockEdgeDistance && canAutoOpenForCurrentSystemUIMode()) || m_closeCall.isPending())
            autoOpenForDrag();
    } else if (m_autoOpenedForDrag) {
        autoCloseForDrag();
    }
}

void OGDockWindowController::systemUIModeChanged(int mode)
{
    if (mode == m_systemUIMode)
        return;
    m_systemUIMode = mode;
    if (canShowDockForCurrentSystemUIMode() && m_dockEnabled)
        showWindow();
    else
        closeWindow();
}

OGItemDropHandler::DraggingInfo OGDockWindowController::draggingInfo(const QDropEvent* event)
{
    OGItemDropHandler::DraggingInfo info;
    info.mimeData = event->mimeData();
    info.fromThisApplication = event->source() != nullptr;
    info.modifiers = event->modifiers();
    return info;
}

bool OGDockWindowController::holdsOwnItems(const QMimeData* data)
{
    return data && data->hasFormat(OGItemsPboardType);
}

bool OGDockWindowController::canAcceptDrop(const OGItemDropHandler::DraggingInfo& info, qsizetype row)
{
    if (!m_dropHandler || !m_arrayController || holdsOwnItems(info.mimeData) || row < 0
        || row >= m_arrayController->arrangedCount())
        return false;
    const ObjectRef collection = m_arrayController->arrangedObjectAt(row);
    return collection && m_dropHandler->canAcceptDrop(info, {collection});
}

bool OGDockWindowController::acceptDrop(const OGItemDropHandler::DraggingInfo& info, qsizetype row)
{
    if (!canAcceptDrop(info, row))
        return false;
    return m_dropHandler->acceptDrop(info, {m_arrayController->arrangedObjectAt(row)});
}

void OGDockWindowController::handleDoubleClickInTableView()
{
    if (!m_arrayController)
        return;
    const QList<ManagedObjectID> ids = m_arrayController->selectedObjectIDs();
    if (auto* main = OGMainWindowController::sharedMainWindowController()) {
        main->revealCollectionsWithObjectIDs(ids);
        main->showWindow();
    }
    m_arrayController->setSelectionIndexes({});
    closeDock();
}
