#pragma once

#include "interchange/OGItemDropHandler.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/ui/DeferredCall.h"
#include "shell/OGDockLayout.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <memory>

class Clock;
class OGDockPanel;
class OGDockPanelContentView;
class OGDockPanelTableView;
class QDropEvent;
class QPropertyAnimation;
class Timer;

namespace ui {
class ArrayController;
}
namespace objectstore {
class ManagedObjectContext;
struct ChangeSet;
} // namespace objectstore

// The Drop Dock: a tab at the left or right edge of the screen that slides
// open into a list of the collections marked for it, and takes drops onto
// them. One shared instance, made by the per-launch actions; it follows the
// "OGDock" preferences, the screens and the system UI mode.
class OGDockWindowController : public QObject
{
    Q_OBJECT

public:
    static OGDockWindowController* sharedDockWindowController();
    static bool sharedDockWindowControllerExists();
    // For tests: destroys the shared instance.
    static void resetSharedDockWindowController();

    // The Window menu's row: it works while the dock may be used at all, is
    // switched on, and the system UI mode lets it open; its title says what
    // it does.
    static bool canToggleSharedDock();
    static const char* sharedDockMenuTitle();

    // A controller over `context` (the main window's); the shared one takes
    // the main window controller's.
    explicit OGDockWindowController(objectstore::ManagedObjectContext* context, QObject* parent = nullptr,
                                    std::shared_ptr<Clock> clock = {});
    ~OGDockWindowController() override;

    // Actions.
    void openDock();
    void closeDock();
    void toggleDock();

    bool isDockOpen() const;
    bool isDockEnabled() const { return m_dockEnabled; }
    void setDockEnabled(bool enabled);
    bool isWindowLoaded() const { return m_panel != nullptr; }

    int dockPosition() const { return m_dockPosition; }
    double dockWidth() const { return m_dockWidth; }
    double dockTransparency() const { return 1.0 - m_opacity; }
    double dockOpacity() const { return m_opacity; }
    int autoOpenMode() const { return m_autoOpenMode; }
    int systemUIMode() const { return m_systemUIMode; }

    bool canShowDockForCurrentSystemUIMode() const { return m_systemUIMode == 0; }
    bool canAutoOpenForCurrentSystemUIMode() const { return m_systemUIMode < 2; }

    // From the panel's views while something is dragged over them.
    void autoOpenForDrag();
    void autoCloseForDrag();
    bool isAutoOpenPending() const { return m_openCall.isPending(); }
    bool isAutoClosePending() const { return m_closeCall.isPending(); }
    bool autoOpenedForDrag() const { return m_autoOpenedForDrag; }
    // Runs the delayed open or close now (tests; the delay is 0.2 s).
    void flushDelayedCalls();

    void handleDoubleClickInTableView();
    void resizeAndRepositionWindow();
    OGDockFrame dockWindowFrameForOpenState(bool open) const;
    void computeDockHotRect();
    QRect dockHotRect() const { return m_dockHotRect; }
    qsizetype collectionsCount() const { return m_collectionsCount; }
    int rowHeight() const { return m_rowHeight; }

    // Drops onto a row of the list.
    bool canAcceptDrop(const OGItemDropHandler::DraggingInfo& info, qsizetype row);
    bool acceptDrop(const OGItemDropHandler::DraggingInfo& info, qsizetype row);
    static bool holdsOwnItems(const QMimeData* data);
    static OGItemDropHandler::DraggingInfo draggingInfo(const QDropEvent* event);

    void pollMouseLocation();
    bool isPollingMouse() const { return m_pollTimer != nullptr; }

    // The window, for tests and the views; null until the dock is first shown.
    OGDockPanel* panel() const { return m_panel; }
    OGDockPanelContentView* contentView() const { return m_contentView; }
    OGDockPanelTableView* tableView() const { return m_tableView; }
    ui::ArrayController* arrayController() const { return m_arrayController; }
    OGItemDropHandler* dropHandler() const { return m_dropHandler.get(); }
    // The frame the window has or is sliding to.
    QRect targetFrame() const { return m_targetFrame; }
    // How many times the window was given a new frame.
    int frameChangeCount() const { return m_frameChangeCount; }
    // Ends a running slide at its end frame.
    void finishAnimations();
    // How many times a row was drawn again because its collection's icon changed.
    int rowRedisplayCount() const { return m_rowRedisplayCount; }

Q_SIGNALS:
    void dockOpenChanged(bool open);

private:
    void loadWindow();
    void readPreference(const QString& key);
    void setDockTransparency(double transparency);
    void setAutoOpenMode(int mode);
    void installPollTimer();
    void removePollTimer();
    void systemUIModeChanged(int mode);
    void showWindow();
    void closeWindow();
    void setFrame(const QRect& frame, bool animate);
    void privateOpen();
    void privateClose();
    void managedObjectContextDidChange(const objectstore::ChangeSet& changes);
    bool rowFilter(const QVariant& row) const;

    QPointer<objectstore::ManagedObjectContext> m_context;
    std::shared_ptr<Clock> m_clock;
    ui::ArrayController* m_arrayController = nullptr;
    std::unique_ptr<OGItemDropHandler> m_dropHandler;
    OGDockPanel* m_panel = nullptr;
    OGDockPanelContentView* m_contentView = nullptr;
    OGDockPanelTableView* m_tableView = nullptr;
    QPropertyAnimation* m_animation = nullptr;
    std::unique_ptr<Timer> m_pollTimer;

    double m_opacity = 1.0 - OGDockInitialTransparency;
    int m_dockPosition = OGDockInitialPosition;
    double m_dockWidth = OGDockInitialWidth;
    bool m_dockEnabled = false;
    int m_autoOpenMode = 1;
    bool m_open = false;
    qsizetype m_collectionsCount = 0;
    int m_rowHeight = OGDockLargeRowHeight;
    QRect m_dockHotRect;
    QRect m_targetFrame;
    int m_frameChangeCount = 0;
    int m_rowRedisplayCount = 0;
    bool m_autoOpenedForDrag = false;
    int m_systemUIMode = 0;
    QPoint m_lastMouseLocation{-1, -1};
    bool m_hasLastMouseLocation = false;
    ui::DeferredCall m_openCall;
    ui::DeferredCall m_closeCall;
};
