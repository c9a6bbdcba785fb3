#pragma once

#include "editors/OGEditViewController.h"

#include "appkit/controls/OGRolloverButton.h"
#include "appkit/controls/OGShadowTextField.h"
#include "appkit/controls/OGShadowTokenField.h"
#include "platform/objectstore/KeyValueChange.h"
#include "platform/ui/ObjectController.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class OGBlobBasedItem;
class OGItemHeaderView;
class OGTokenFieldDelegate;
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
    static constexpr int CloudPollMilliseconds = 1000;
    void prepareForCloudStall(QWidget* view);
    void doneWithCloudStall(QWidget* view);
    bool isWaitingForCloudStall() const { return m_waitingForCloudStall; }
    virtual void pollForCloudData();

    void highlightSearchTermsFromSearchString(const QString& searchString) override;
    bool canPrint() const override;
    void setIsEmbeddedEditor(bool embedded) override;

    // How many show/hide passes ran (tests count coalescing with it).
    quint64 showHidePassCount() const { return m_showHidePassCount; }
    // Whether a show/hide pass waits for the next turn of the event loop.
    bool isShowHidePassPending() const;
    // The header as its own class (headerView() is the same widget).
    OGItemHeaderView* itemHeaderView() const;
    // The waiting view while a cloud wait is in progress, else null.
    QWidget* loadingFromCloudView() const { return m_loadingFromCloudView; }
    QString searchStringSavedDuringCloudStall() const { return m_searchStringSavedDuringCloudStall; }

    // The user default that hides the header in every encryptable editor.
    static inline const QString HeaderViewHiddenDefaultsKey = QStringLiteral("OGItemHeaderViewHidden");
    // Seconds the header takes to slide in or out: windowResizeAnimationTime()
    // unless tests put a time of their own in its place (0: no animation).
    static double headerAnimationTime();
    static void setHeaderAnimationTimeForTesting(std::optional<double> seconds);

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

protected:
    // The kind's content; called once while the view is built.
    virtual QWidget* loadContentView() = 0;
    // Called by every show/hide pass before the content shows or hides. A
    // kind that read its content while it was locked reads it again here:
    // nothing else tells it that the cleartext came (decrypting for viewing
    // changes no stored value) or went.
    virtual void prepareContentForShowing(bool showContent) { Q_UNUSED(showContent); }
    QWidget* loadView() override;
    void viewDidLoad() override;
    void clockDidChange() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The edited item when it is one whose content can be encrypted.
    std::shared_ptr<OGBlobBasedItem> editedItem() const;
    // Encrypted, and its blob not holding the decrypted content.
    bool isContentLocked() const;

private:
    void loadHeaderView(QWidget* pane);
    void loadPlaceholderView(QWidget* pane);
    void observeEditedItem();
    void observeItem(const objectstore::ObjectRef& item);
    void observeBlob(const objectstore::ObjectRef& blob);
    void startPollingForCloudData();
    void scheduleShowHidePass();
    void showHideContentView();
    void refreshTagsField();
    void tagsFieldChanged();
    void headerFieldDidEndEditingWithReturn();
    void windowWillClose();
    void animateHeader(bool hidden, double seconds);
    bool autoDecryptForViewingPolicy() const;

    QPointer<ui::ObjectController> m_headerViewObjectController;
    QPointer<QWidget> m_headerView;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_placeholderView;
    QPointer<OGShadowTextField> m_nameTextField;
    QPointer<OGShadowTokenField> m_tagsTokenField;
    QPointer<OGRolloverButton> m_placeholderDecryptForViewingButton;
    QPointer<QWidget> m_loadingFromCloudView;
    std::unique_ptr<Timer> m_pollForCloudContentTimer;
    ui::DeferredCall* m_showHideContentView = nullptr;
    QString m_searchStringSavedDuringCloudStall;
    bool m_waitingForCloudStall = false;
    quint64 m_showHidePassCount = 0;
    QPointer<QWidget> m_coveredByLoadingView;
    QPointer<QWidget> m_closingWindow;
    QPointer<ui::ObjectController> m_observedObjectController;
    QMetaObject::Connection m_contentConnection;
    // Observations of the edited item and of its blob, made on each object
    // itself and without values: "cachingCleartextData" is computed, and a
    // path through "blob" would read it.
    std::weak_ptr<objectstore::ManagedObject> m_observedItem;
    std::vector<objectstore::ObservationToken> m_itemObservationTokens;
    std::weak_ptr<objectstore::ManagedObject> m_observedBlob;
    std::vector<objectstore::ObservationToken> m_blobObservationTokens;
    std::unique_ptr<ui::KeyValueObservation> m_tagsObservation;
    ui::DeferredCall* m_refreshTagsField = nullptr;
    std::unique_ptr<OGTokenFieldDelegate> m_tagsDelegate;
    bool m_refreshingTags = false;
};
