#pragma once

#include "platform/ipc/QuickInputMessages.h"
#include "platform/ui/Responder.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class OGQuickInputInspectorViewController;
class OGQuickInputLinkClient;
class OGQuickInputModule;
class OGQuickInputModuleSelectorTableView;
class OGQuickInputPanel;
class QAbstractAnimation;
class QBoxLayout;
class QCompleter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStringListModel;
class QVariantAnimation;
class QWidget;
namespace ui {
class ObjectController;
}

// The Quick Input panel: the user picks an item kind from the module list,
// types a name, tags and comments, and creates the item, which the
// application makes in the running library through the link. When the panel
// opens after something new was copied, every module fills itself from the
// clipboard and the one that suits it best is shown.
//
// Nothing here waits in a loop of its own: a create shows the progress
// indicator and keeps the panel's values until the application answers.
//
// With a compositing manager the panel moves smoothly: it fades out, a
// module switch grows or shrinks the window (its top edge stays) while the
// old fields fade out and the new fade in, the autofill strip slides the
// window's bottom edge by its own height, and the inspector slides in from
// the right. Each takes AnimationMs; without compositing all of it happens
// at once. A new change first finishes whatever still runs.
//
// The controller is its window's responder: it answers the debug actions
// (the helper's Debug menu), which show or hide the autofill strip whatever
// the clipboard says.
class OGQuickInputWindowController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString ToggleAutofillControlsShownAction = QStringLiteral("toggleAutofillControlsShown:");
    static inline const QString ToggleAutofillControlsShownAnimatedAction =
        QStringLiteral("toggleAutofillControlsShownAnimated:");
    static inline const QString AllowCreatingUntitledItemsKey =
        QStringLiteral("OGQuickInputPanelAllowCreatingUntitledItems");
    static inline const QString PreferredURLBehaviorKey = QStringLiteral("OGPreferredURLBehavior");
    static inline const QString NameKey = quickinput::NameKey;
    static inline const QString CommentsKey = quickinput::CommentsKey;
    static inline const QString TagNamesKey = quickinput::TagNamesKey;
    static inline const QString LabelObjectIDKey = quickinput::LabelObjectIDKey;
    static constexpr int AnimationMs = 250;
    static constexpr int DetailsBarIconSize = 16;

    // The module entries of the helper's configuration, in list order.
    static QVariantList defaultConfiguration();

    explicit OGQuickInputWindowController(OGQuickInputLinkClient* link, const QVariantList& configuration,
                                          QObject* parent = nullptr);
    ~OGQuickInputWindowController() override;

    OGQuickInputPanel* window() const;
    bool isWindowVisible() const;

    // "toggle" from the application: hides a visible panel, else shows it,
    // coming forward with the activation token or X11 time it carries.
    void toggle(const QString& activationToken = {}, quint32 x11Time = 0);
    void showWindow(const QString& activationToken = {}, quint32 x11Time = 0);
    // Fades out (at once without a compositing manager).
    void close();
    void cancel();
    void createItem();
    // The autofill strip's button: fill the panel from the clipboard again.
    void autofill();

    // The inspector (the label pop-up) in place of the module's fields;
    // the toggle is animated when the panel is on screen.
    void toggleInspectorViewShown();
    void showInspectorView(bool shown, bool animated = false);
    bool inspectorViewShown() const { return m_inspectorViewShown; }
    // The inspector toggle's picture: glowing while the inspector is shown.
    QIcon inspectorViewIndicatorImage() const;
    OGQuickInputInspectorViewController* inspectorViewController() const { return m_inspectorViewController.get(); }

    bool canShowQuickInputWindowForCurrentSystemUIMode() const;
    bool canCreateItem() const;
    bool isCreating() const { return m_creating; }

    QStringList moduleIdentifiers() const { return m_moduleIdentifiers; }
    OGQuickInputModule* module(const QString& identifier) const;
    OGQuickInputModule* currentModule() const { return m_currentModule; }
    // The module a running switch brings in (it becomes current at the end).
    OGQuickInputModule* moduleBeingAnimatedIn() const { return m_moduleBeingAnimatedIn; }
    void showInputModuleWithIdentifier(const QString& identifier, bool animated = false);
    // The module's fields need at least this height for the list to show
    // all its rows.
    int minimumModuleHeight();

    // The panel-wide values that the name, tags and comments fields show.
    QVariantMap parameters() const;
    ui::ObjectController* objectController() const { return m_objectController; }
    bool autofillControlsVisible() const { return m_autofillControlsVisible; }
    void setAutofillControlsVisible(bool visible, bool animated);
    // The debug actions: the strip in or out, at once or animated.
    void toggleAutofillControlsShown(bool animated);
    qint64 pasteboardChangeCount() const { return m_pasteboardChangeCount; }

    // The running animations (null when none runs); each is dropped when it ends.
    QAbstractAnimation* fadeOutAnimation() const;
    QAbstractAnimation* toggleAutofillControlsAnimation() const;
    QAbstractAnimation* moduleSwitchAnimation() const;
    QAbstractAnimation* toggleInspectorAnimation() const;
    // Takes every running animation to its end, in this order: fade-out,
    // autofill strip, module switch, inspector.
    void completeInFlightAnimations();

    // The tags field's completion list, fed by the application's tags.
    QCompleter* tagCompleter() const { return m_tagCompleter; }

    // For tests: whether fading is possible; by default, whether the
    // desktop composites (Wayland, or an X11 compositing manager).
    void setCompositing(bool compositing) { m_compositing = compositing; }

signals:
    // On every change of what the application's menu shows.
    void panelStateChanged(bool visible, bool canShow);
    void canCreateItemChanged();
    // The panel came forward after a show; its first paint follows.
    void shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void loadModules(const QVariantList& configuration);
    void resetParametersForAllModules();
    void prefillModulesBySniffingPasteboard();
    bool autofillWanted() const;
    bool animates() const;
    // A 0-to-1 animation of AnimationMs: `step` at each frame, `end` once
    // it reached 1 (also when completed early).
    QVariantAnimation* startAnimation(std::function<void(qreal)> step, std::function<void()> end);
    // Stops an animation without its end.
    static void dropAnimation(QPointer<QVariantAnimation>& animation);
    static void completeAnimation(const QPointer<QVariantAnimation>& animation);
    // The window's frame grown (or shrunk) downward by `delta`, kept on its screen.
    QRect windowFrameGrownBy(int delta) const;
    void refreshLayout();
    void layoutModuleContainer();
    void layoutInspectorView();
    void finishModuleSwitch(OGQuickInputModule* old, OGQuickInputModule* next);
    // The header's icon shows the module's image; the alternate icon is put away.
    void showDetailsBarIcon(const OGQuickInputModule* module);
    void requestTagCompletions();
    void insertTagCompletion(const QString& tag);
    void finishClosing();
    void setParameter(const QString& key, const QVariant& value);
    bool commitAllEditing();
    void presentCommunicationError();
    void presentTooLargeAlert();
    void announcePanelState();
    void setCreating(bool creating);
    void updateCreateButton();
    void focusNameField();
    void comeForward(const QString& activationToken, quint32 x11Time);
    void updateInspectorViewLabelPopUp();

    QPointer<OGQuickInputLinkClient> m_link;
    std::unique_ptr<OGQuickInputPanel> m_window;
    ui::ObjectController* m_objectController = nullptr;
    std::vector<std::unique_ptr<OGQuickInputModule>> m_modules;
    QStringList m_moduleIdentifiers;
    OGQuickInputModule* m_currentModule = nullptr;

    OGQuickInputModule* m_moduleBeingAnimatedIn = nullptr;

    QWidget* m_autofillControlsContainerView = nullptr;
    OGQuickInputModuleSelectorTableView* m_moduleTableView = nullptr;
    // Holds the modules' views, placed by hand: two show during a switch.
    QWidget* m_moduleContainerView = nullptr;
    QWidget* m_headerBackgroundView = nullptr;
    QLabel* m_headerTitleField = nullptr;
    QLabel* m_detailsBarIconView = nullptr;
    QLabel* m_detailsBarAlternateIconView = nullptr;
    QLineEdit* m_nameEditField = nullptr;
    QLineEdit* m_tagsEditField = nullptr;
    QLineEdit* m_commentsEditField = nullptr;
    QPushButton* m_createItemButton = nullptr;
    QProgressBar* m_asyncProgressIndicator = nullptr;
    QPushButton* m_inspectorToggle = nullptr;
    QCompleter* m_tagCompleter = nullptr;
    QStringListModel* m_tagCompletions = nullptr;
    // Answers for an older state of the tags field are not shown.
    quint64 m_tagCompletionsAsked = 0;
    QPointer<QVariantAnimation> m_fadeOutAnimation;
    QPointer<QVariantAnimation> m_toggleAutofillControlsAnimation;
    QPointer<QVariantAnimation> m_moduleSwitchAnimation;
    QPointer<QVariantAnimation> m_toggleInspectorAnimation;
    std::unique_ptr<OGQuickInputInspectorViewController> m_inspectorViewController;
    bool m_inspectorViewShown = false;
    bool m_synchronizeAutofillControlsAfterSwitchingModules = false;
    bool m_completingAnimations = false;

    qint64 m_clipboardChangeCount = 0;
    qint64 m_pasteboardChangeCount = -1;
    bool m_autofillControlsVisible = true;
    bool m_creating = false;
    // Whether the panel was the active window since it last came forward:
    // only then does the helper's ceasing to be active close it.
    bool m_activeSinceShown = false;
    bool m_compositing = false;
    bool m_lastVisible = false;
    bool m_lastCanShow = true;
    bool m_stateAnnounced = false;
};
