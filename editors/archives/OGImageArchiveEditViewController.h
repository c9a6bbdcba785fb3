#pragma once

#include "editors/OGEncryptableEditViewController.h"

#include "appkit/views/OGImageView.h"
#include "appkit/views/OGImageViewDelegate.h"
#include "platform/objectstore/KeyValueChange.h"

#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <vector>

class OGImageArchive;

// The editor of image archives: the archive's image in the zoomable image
// view, embedded in the library window or in an edit window of its own.
//
// The editor is the image view's next responder, and while the view is
// shown it also hands the view's own actions (zoom, display, scrolling) to
// it: the menus and the toolbar reach the image through the editor wherever
// the focus is. Under the placeholder of a locked item nothing is handed on.
//
// A drag out of the view (and a copy) carries the archive as a file: there
// are no file promises here, so the file is exported first, into the private
// folder of the external viewers' exports, and offered as a file URL.
class OGImageArchiveEditViewController : public OGEncryptableEditViewController, public OGImageViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGImageArchiveEditViewController");
    // Where the image view keeps its display options.
    static inline const QString EmbeddedAutosaveName = QStringLiteral("OGEmbeddedImageArchiveViewer");
    static inline const QString WindowAutosaveName = QStringLiteral("OGImageArchiveViewer");
    // The pasteboard type of the exported file the view offers (a file URL).
    static inline const QString ExportedFilePasteboardType = QStringLiteral("public.file-url");
    // The debug preference that treats present image bytes as missing now
    // and then, to try the cloud wait.
    static inline const QString SimulateDelayedBlobDataDefaultsKey = QStringLiteral("OGDebugSimulateDelayedBlobData");

    static void registerClass();

    explicit OGImageArchiveEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGImageArchiveEditViewController() override;

    OGImageView* imageView() const { return m_imageView; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    // Whether the image view shows: neither it nor a view around it within
    // its window is hidden (the placeholder and the cloud wait hide it).
    bool isImageViewVisible() const;
    // How many image updates ran (tests count coalescing with it).
    quint64 imageUpdateCount() const { return m_imageUpdateCount; }
    bool isImageUpdatePending() const;

    QWidget* initialFirstResponder() const override;
    QSizeF idealContentFrameSize() const override;
    void pollForCloudData() override;
    bool canPrint() const override;
    void printDocument() override;
    void setIsEmbeddedEditor(bool embedded) override;

    // Runs the pending image update at once.
    void updateImage();

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // OGImageViewDelegate
    std::optional<QMenu*> imageViewMenuForEvent(OGImageView* view, QMenu* menu,
                                                const QContextMenuEvent* event) override;
    QStringList imageViewWritablePasteboardTypes(OGImageView* view) override;
    bool imageViewWriteDataToPasteboard(OGImageView* view, QMimeData* mimeData, const QString& type) override;

    // Exports the edited archive into `directory`; the names of the files
    // written (empty when the content is no image archive or the export failed).
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& directory);

    // The debug delay is process-wide; tests end it.
    static void resetSimulatedDelayForTesting();

protected:
    QWidget* loadContentView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<OGImageArchive> imageArchive() const;
    void observeArchive(const objectstore::ObjectRef& item);
    void observeBlob(const objectstore::ObjectRef& blob);
    void applyAutosaveName();
    bool simulatesMissingData();

    QPointer<QScrollArea> m_scrollArea;
    QPointer<OGImageView> m_imageView;
    std::unique_ptr<ui::DeferredCall> m_imageUpdate;
    quint64 m_imageUpdateCount = 0;
    QMetaObject::Connection m_contentConnection;
    std::weak_ptr<objectstore::ManagedObject> m_observedArchive;
    std::vector<objectstore::ObservationToken> m_archiveObservations;
    std::weak_ptr<objectstore::ManagedObject> m_observedBlob;
    std::vector<objectstore::ObservationToken> m_blobObservations;
};
