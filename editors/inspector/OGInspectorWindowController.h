#pragma once

#include "editors/inspector/OGInspectorViewController.h"
#include "platform/objectstore/Value.h"
#include "platform/ui/Responder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>

class OGInspectorTarget;
class QSizeGrip;
class QWidget;

namespace objectstore {
class UndoManager;
}

namespace ui {
class DeferredCall;
}

// The inspector: one floating tool panel that shows facts about the objects
// selected in the window the user works in (the library window or an edit
// window). It follows ui::mainWindow() while the application is active; the
// followed window's controller is an OGInspectorTarget, whose objects go to
// the first pane of the registry that accepts all of them (the empty view
// when none does). The panel takes each pane's size limits, keeps its top
// edge (and its right edge at the screen's) when a pane of another size
// comes in, and keeps its frame under "OGInspectorWindow".
class OGInspectorWindowController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString FrameAutosaveName = QStringLiteral("OGInspectorWindow");
    // The empty view's limits and zoomed size.
    static constexpr QSizeF NoInspectorViewMinSize{100, 57};
    static constexpr QSizeF NoInspectorViewZoomedSize{120, 85.5};

    // What a refresh does: follow the main window again, read the target's objects again.
    enum RefreshFlag : unsigned { FollowMainWindow = 1, RereadTargetObjects = 2 };

    // The shared panel controller, made on first use; it lives until the
    // application ends (or a test destroys it).
    static OGInspectorWindowController* sharedInspectorController();
    static bool sharedInspectorControllerExists();
    static void destroySharedInspectorController();

    // Whether the application is the active one; by default the desktop's
    // answer. Tests put their own in its place (an offscreen desktop never
    // deactivates the application); an empty function restores it.
    using ApplicationActiveQuery = std::function<bool()>;
    static void setApplicationActiveQuery(ApplicationActiveQuery query);

    ~OGInspectorWindowController() override;

    // The panel, loaded on first use.
    QWidget* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    bool isWindowVisible() const;
    // Loads the panel when needed, follows the main window at once and shows
    // the panel without taking the keyboard.
    void showWindow();
    // Closes the panel; the pane's pending edit is committed first.
    void close();

    QWidget* noInspectorView() const { return m_noInspectorView; }
    OGInspectorViewController* installedInspectorViewController() const { return m_installedPane; }
    QWidget* installedInspectorView() const { return m_installedView; }
    QList<OGInspectorViewController*> inspectorViewControllers() const;
    QWidget* targetWindow() const { return m_targetWindow; }
    const QList<objectstore::ObjectRef>& targetObjects() const { return m_targetObjects; }

    void scheduleRefresh(unsigned flags);
    bool isRefreshScheduled() const;
    // How many refreshes ran (tests: a burst of changes gives one).
    quint64 refreshCount() const { return m_refreshCount; }

    // Whether the panel offers to be resized: only for views with a range of sizes.
    bool isResizeIndicatorShown() const;
    // The content size zooming takes: the pane's minimum size grown by 1.2 in
    // width and 1.5 in height, or the empty view's zoomed size.
    QSizeF standardContentSize() const;
    void zoom();

    objectstore::UndoManager* undoManager() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void targetObjectsDidChange();

private:
    OGInspectorWindowController();
    void loadWindow();
    void refresh();
    void setTargetWindow(QWidget* window);
    // The window manager keeps a window above the one it is transient for:
    // the panel floats over the window it inspects.
    void floatAboveTargetWindow();
    void setTargetObjects(const QList<objectstore::ObjectRef>& objects);
    void detachInstalledPane();
    void installView(QWidget* view, QSizeF minimum, QSizeF maximum);
    void installNoInspectorView();
    void setContentSize(const QSizeF& size);
    void targetWindowWillClose(QWidget* window);
    QWidget* windowAfter(QWidget* window) const;
    void noteActivated(QWidget* window);
    bool isApplicationActive() const;
    static OGInspectorTarget* inspectorTargetOf(QWidget* window);
    void layoutContent();

    class Panel;
    friend class Panel;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_noInspectorView;
    QPointer<QSizeGrip> m_sizeGrip;
    bool m_resizable = false;
    QList<QPointer<OGInspectorViewController>> m_panes;
    QPointer<OGInspectorViewController> m_installedPane;
    QPointer<QWidget> m_installedView;
    QPointer<QWidget> m_targetWindow;
    QPointer<QObject> m_targetController;
    QList<objectstore::ObjectRef> m_targetObjects;
    // Top-level windows, most recently active first: the order in which the
    // panel looks for the next window when the followed one closes.
    QList<QPointer<QWidget>> m_windowOrder;
    std::unique_ptr<ui::DeferredCall> m_refresh;
    unsigned m_refreshFlags = 0;
    quint64 m_refreshCount = 0;
};
