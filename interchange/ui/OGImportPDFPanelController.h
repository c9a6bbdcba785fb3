#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <expected>

class OGPopUpLabelButton;
class OGTextArea;
class QDialog;
class QLineEdit;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QWidget;

namespace ui {
class ObjectController;
}

// The "Save PDF to Varnoth" panel: a name field, and behind a disclosure
// button the item's label, tags and comments. The values live in
// `parameters` (the object controller's content), which the panel returns
// when the user presses Save. Whether the details show is kept from one
// panel to the next. The panel stays above other windows.
class OGImportPDFPanelController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool actionButtonEnabled READ actionButtonEnabled NOTIFY actionButtonEnabledChanged)

public:
    static inline const QString WindowTitleKey = QStringLiteral("OGImportPDFPanelControllerWindowTitle");
    static inline const QString ActionButtonTitleKey = QStringLiteral("OGImportPDFPanelControllerActionButtonTitle");
    static inline const QString ExpandedDefaultsKey = QStringLiteral("OGImportPDFPanelExpanded");

    static QVariantMap defaultUIOptions();
    // Runs the panel application-modal: what the import-PDF command shows
    // once installed as its panel runner.
    static std::expected<QVariantMap, Error> runPanel(const QVariantMap& initialParameters);

    // "labelObjectID" is set to null when the parameters lack it; without
    // options the defaults are used.
    explicit OGImportPDFPanelController(const QVariantMap& initialParameters = {}, const QVariantMap& UIOptions = {},
                                        QObject* parent = nullptr);
    ~OGImportPDFPanelController() override;

    QVariantMap parameters() const;
    QVariantMap UIOptions() const { return m_UIOptions; }

    // Runs the panel application-modal: the parameters when the user pressed
    // the action button, else the Cocoa cancel error (3072).
    std::expected<QVariantMap, Error> runModalAndReturnParameters();

    bool actionButtonEnabled() const;
    bool isDetailsViewShown() const { return m_detailsViewShown; }
    // The window grows or shrinks by the details' height with its top edge
    // where it was; animated, the details fade in once half the growth is
    // done, or fade out at once when hiding.
    void setDetailsViewShown(bool shown, bool animated);
    // Ends the animations in flight at their end state.
    void completeInFlightAnimations();

    void ok();
    void cancel();
    void toggleDetailsViewShown();

    // The window, made on first use, and its parts.
    QDialog* window();
    QLineEdit* nameField();
    QToolButton* disclosureButton();
    QWidget* detailsView();
    OGPopUpLabelButton* labelPopUpButton();
    QLineEdit* tagsField();
    OGTextArea* commentsTextArea();
    QPushButton* actionButton();

signals:
    void actionButtonEnabledChanged();

private:
    void windowDidLoad();
    void autosizeLabelPopUp();
    void animationDidEnd();
    void fixKeyViewLoop();

    QVariantMap m_initialParameters;
    QVariantMap m_UIOptions;
    bool m_detailsViewShown = false;
    QPointer<QDialog> m_window;
    ui::ObjectController* m_objectController = nullptr;
    QLineEdit* m_nameField = nullptr;
    QToolButton* m_disclosureButton = nullptr;
    QWidget* m_detailsView = nullptr;
    OGPopUpLabelButton* m_labelPopUpButton = nullptr;
    QLineEdit* m_tagsField = nullptr;
    OGTextArea* m_commentsTextArea = nullptr;
    QPushButton* m_actionButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<QParallelAnimationGroup> m_animation;
};
