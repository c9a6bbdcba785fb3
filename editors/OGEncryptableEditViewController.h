#pragma once

#include "editors/OGEditViewController.h"

#include "appkit/OGRolloverButton.h"
#include "appkit/OGShadowTextField.h"
#include "appkit/OGShadowTokenField.h"
#include "platform/ui/ObjectController.h"

#include <QPointer>

class QTimer;

namespace ui {
class DeferredCall;
}

// The base of the editors whose content can be encrypted (notes, PDF, web and
// image archives). Above the kind's own content it keeps an item header (the
// name and tags on a gradient strip) that the user shows or hides for every
// editor at once ("OGItemHeaderViewHidden"), a placeholder that stands in for
// the content while it is locked, the commands "encrypt", "decrypt" and
// "decryptForViewing", and a waiting view while content is still on its way
// from cloud storage.
//
// A subclass builds its content in loadContentView() (a widget, and the
// placeholder is laid over the same area); this class builds the pane around
// it: header on top, content or placeholder below.
class OGEncryptableEditViewController : public OGEditViewController
{
    Q_OBJECT

public:
    explicit OGEncryptableEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGEncryptableEditViewController() override;

    ui::ObjectController* headerViewObjectController() const { return m_headerViewObjectController; }
    QWidget* headerView() const { return m_headerView; }
    QWidget* contentView() const { return m_contentView; }
    QWidget* placeholderView() const { return m_placeholderView; }
    OGShadowTextField* nameTextField() const { return m_nameTextField; }
    OGShadowTokenField* tagsTokenField() const { return m_tagsTokenField; }
    OGRolloverButton* placeholderDecryptForViewingButton() const { return m_placeholderDecryptForViewingButton; }

    bool isHeaderViewHidden() const;
    void setHeaderViewHidden(bool hidden) { setHeaderViewHidden(hidden, false); }
    void setHeaderViewHidden(bool hidden, bool animate);
    bool isDisplayingPlaceholderView() const;

    // The ideal size of the content alone; idealFrameSize() adds the header
    // when it is shown.
    virtual QSizeF idealContentFrameSize() const { return OGEditViewController::idealFrameSize(); }
    QSizeF idealFrameSize() const override;
    // Lays out header, content and placeholder over the view's bounds.
    virtual void tileSubviews();

    void toggleHeaderViewShown();
    void decryptForViewing();
    void decrypt();
    void encrypt();

    // Cloud wait: `view` is covered by a waiting view until the content has
    // arrived; pollForCloudData() runs every second meanwhile.
    void prepareForCloudStall(QWidget* view);
    void doneWithCloudStall(QWidget* view);
    bool isWaitingForCloudStall() const { return m_waitingForCloudStall; }
    virtual void pollForCloudData();

    void highlightSearchTermsFromSearchString(const QString& searchString) override;
    bool canPrint() const override;
    void setIsEmbeddedEditor(bool embedded) override;

    // How many show/hide passes ran (tests count coalescing with it).
    quint64 showHidePassCount() const { return m_showHidePassCount; }

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

protected:
    // The kind's content; called once while the view is built.
    virtual QWidget* loadContentView() = 0;
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QPointer<ui::ObjectController> m_headerViewObjectController;
    QPointer<QWidget> m_headerView;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_placeholderView;
    QPointer<OGShadowTextField> m_nameTextField;
    QPointer<OGShadowTokenField> m_tagsTokenField;
    QPointer<OGRolloverButton> m_placeholderDecryptForViewingButton;
    QPointer<QWidget> m_loadingFromCloudView;
    QTimer* m_pollForCloudContentTimer = nullptr;
    ui::DeferredCall* m_showHideContentView = nullptr;
    QString m_searchStringSavedDuringCloudStall;
    bool m_waitingForCloudStall = false;
    quint64 m_showHidePassCount = 0;
};
