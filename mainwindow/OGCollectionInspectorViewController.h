#pragma once

#include "appkit/views/OGDropZoneImageView.h"
#include "appkit/views/OGDropZoneImageViewDelegate.h"
#include "editors/inspector/OGInspectorViewController.h"

#include "platform/core/Error.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <expected>
#include <memory>
#include <vector>

class OGCollection;

namespace objectstore {
class ManagedObjectContext;
}

namespace ui {
class DeferredCall;
}

// The inspector pane of collections: their icon, which takes a custom icon
// dropped or pasted on it (when every selected collection may change its
// icon), and how many distinct items the selected collections hold together,
// counted by the store in one query: the Library alone may hold a hundred
// thousand items, and none of them is loaded for the count.
class OGCollectionInspectorViewController : public OGInspectorViewController, public OGDropZoneImageViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGCollectionInspectorViewController");
    // Registers the pane with the inspector registry; the library window does
    // it when it is made, before the inspector loads its panes.
    static void registerClass();

    // The distinct items of the collections: one count query over the union
    // of their item queries. A collection whose query is limited or refined
    // by a plan answers its few IDs first, which join the union.
    static std::expected<qint64, Error> countOfDistinctItems(const QList<std::shared_ptr<OGCollection>>& collections,
                                                             objectstore::ManagedObjectContext& context);

    explicit OGCollectionInspectorViewController(const QVariantMap& entry = {}, QObject* parent = nullptr);
    ~OGCollectionInspectorViewController() override;

    OGDropZoneImageView* iconView() const { return m_iconView; }
    QLabel* contentsCountField() const { return m_contentsCountField; }
    // "Show in Drop Dock": checked when every selected collection appears in
    // the dock, mixed when some do; enabled when every one may change it.
    QCheckBox* dropDockCheckBox() const { return m_dropDockCheckBox; }
    // The box's action: every selected collection appears in the dock, or,
    // when all of them did, none does.
    void toggleAppearsInDropDock();
    // How many times the count was asked of the store (tests).
    quint64 countRefreshCount() const { return m_countRefreshCount; }

    QList<std::shared_ptr<OGCollection>> selectedCollections() const;
    // Every selected collection may change its icon (and there is one).
    bool canEditIconOfSelection() const;
    // The image in the icon view becomes the custom icon of every selected
    // collection, as one undoable step named "Change Custom Icon".
    void iconViewContentChangedAction();

    void setInspectedObjects(const QList<objectstore::ObjectRef>& objects) override;

    // The icon view's delegate.
    std::optional<bool> imageViewShouldReadImageFromPasteboard(OGDropZoneImageView* view, const QMimeData* data,
                                                               const QString& type) override;
    void imageViewDidReadImageData(OGDropZoneImageView* view, const QByteArray& data, const QString& type,
                                   const QMimeData* mimeData) override;
    std::optional<bool> imageViewShouldClearImageForEvent(OGDropZoneImageView* view, const QKeyEvent* event) override;
    void imageViewDidClearImage(OGDropZoneImageView* view) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void refreshIcon();
    void refreshCount();
    void refreshDropDock();
    void setCustomIconOfSelection(const QImage& image);
    void watchContext(objectstore::ManagedObjectContext* context);

    QPointer<OGDropZoneImageView> m_iconView;
    QPointer<QLabel> m_contentsCountField;
    QPointer<QCheckBox> m_dropDockCheckBox;
    std::unique_ptr<ui::DeferredCall> m_iconRefresh;
    std::unique_ptr<ui::DeferredCall> m_countRefresh;
    std::vector<ui::KeyValueObservation> m_observations;
    QMetaObject::Connection m_changesConnection;
    QPointer<QObject> m_watchedContext;
    bool m_settingIcon = false;
    quint64 m_countRefreshCount = 0;
};
