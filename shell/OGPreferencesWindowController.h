#pragma once

#include "platform/ui/Responder.h"

#include <QHash>
#include <QObject>
#include <QParallelAnimationGroup>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <memory>

class OGPreferenceModule;
class QAction;
class QActionGroup;
class QToolBar;
class QWidget;

// The preferences window: one pane at a time, chosen from a toolbar of the
// panes the configuration lists. The window grows or shrinks around each
// pane with its top edge kept; panes smaller than 510 x 72 sit centred in
// a container of that size. One shared instance, made on first use.
class OGPreferencesWindowController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString SelectedModuleIdentifierKey = QStringLiteral("OGPreferencesSelectedModuleIdentifier");
    static inline const QString FrameAutosaveName = QStringLiteral("OGPreferences");
    static inline const QString ToolbarIdentifier = QStringLiteral("OGPreferencesWindowToolbar");
    static constexpr int MinimumContentWidth = 510;
    static constexpr int MinimumContentHeight = 72;
    static constexpr int SwitchAnimationMilliseconds = 250;

    // Enters the pane classes of the program into the pane table; start-up
    // calls it before the defaults of every pane are registered.
    static void registerPreferenceModuleClasses();

    static OGPreferencesWindowController& sharedPreferencesWindowController();
    // For tests: closes and forgets the shared window.
    static void resetShared();
    static void showPreferencesWindow();
    // A visible window switches to the pane animated; a hidden one switches
    // at once and then shows.
    static void showPreferenceWindowWithActiveModule(const QString& identifier);

    OGPreferencesWindowController();
    ~OGPreferencesWindowController() override;

    QWidget* window() const { return m_window.get(); }
    QWidget* moduleContainer() const { return m_container; }
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toolbarAction(const QString& identifier) const;
    const QStringList& toolbarIdentifiers() const { return m_toolbarIdentifiers; }
    OGPreferenceModule* module(const QString& identifier) const;
    OGPreferenceModule* currentModule() const { return m_currentModule; }
    bool isAnimating() const { return m_animation != nullptr; }
    QParallelAnimationGroup* animation() const { return m_animation; }

    void showWindow();
    void showPreferenceModuleWithIdentifier(const QString& identifier, bool animate);
    // Escape and "cancel:": the window closes.
    void cancel();

    // Responder: "switchPreferenceModule:" (the toolbar's), "cancel:",
    // "cancelOperation:"; the undo manager is the current pane's.
    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;
    objectstore::UndoManager* undoManager() const override;

protected:
    // A pane that can grow fills the container as the window is resized.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Window;
    friend class Window;

    void loadModules();
    void setupToolbar();
    void windowWillClose();
    // Ends a running switch: the old pane leaves, the new one is installed.
    void finishSwitch();
    void applyWindowSizeLimits();
    // The least width of the pane area: the minimum, or what the toolbar
    // needs to show every pane's button.
    int minimumContentWidth() const;

    std::unique_ptr<QWidget> m_window;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_toolbarActions = nullptr;
    QWidget* m_container = nullptr;
    QHash<QString, OGPreferenceModule*> m_modules;
    QStringList m_toolbarIdentifiers;
    QPointer<OGPreferenceModule> m_currentModule;

    // An animated switch in progress.
    QPointer<QParallelAnimationGroup> m_animation;
    struct Switch
    {
        QPointer<OGPreferenceModule> oldModule;
        QPointer<OGPreferenceModule> newModule;
        QPoint oldOrigin;
        QPoint newOrigin;
        bool focusWasInOldPane = false;
    };
    Switch m_switch;
};
