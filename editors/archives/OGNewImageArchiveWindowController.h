#pragma once

#include "editors/archives/OGNewArchiveSheetController.h"

#include "appkit/views/OGDropZoneImageView.h"
#include "appkit/views/OGDropZoneImageViewDelegate.h"
#include "platform/imaging/OGImageScanner.h"

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <functional>
#include <memory>

// The sheet that makes a new image archive by hand: a name and an image
// dropped or pasted into the drop zone, or scanned. It opens filled from the
// clipboard when that holds an image. On Add it hands name, bytes and type to
// the completion its caller gave (the library window's add operation): the
// editors never reach into the library window themselves.
//
// One such sheet is open at a time; the class keeps it until it ends.
class OGNewImageArchiveWindowController : public OGNewArchiveSheetController,
                                          public OGDropZoneImageViewDelegate,
                                          public OGImageScannerDelegate
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    Q_PROPERTY(bool scannerVisible READ isScannerVisible NOTIFY scannerVisibleChanged)

public:
    using Completion = std::function<void(const QString& name, const QByteArray& imageData, const QString& imageType)>;
    // Makes a scanner for the sheet; none means scanning is not possible here.
    using ScannerFactory = std::function<std::unique_ptr<OGImageScanner>()>;

    // The statuses of the scan prompt beyond the scanner's own.
    static inline const QString BeginningScanStatus = QStringLiteral("BeginningScan");

    // Shows the sheet on `window` (application-modal without one) and keeps
    // it until it ends; while one is open, that one is brought forward and
    // returned instead.
    static OGNewImageArchiveWindowController* beginNewImageArchiveSheet(QWidget* window, Completion completion);
    // The open sheet's controller, or null.
    static OGNewImageArchiveWindowController* current();
    // For tests: the scanner the next sheets make (the default makes SANE's).
    static void setScannerFactory(ScannerFactory factory);

    ~OGNewImageArchiveWindowController() override;

    QLineEdit* nameEditField() const { return m_nameEditField; }
    OGDropZoneImageView* imageView() const { return m_imageView; }
    QPushButton* scanButton() const { return m_scanButton; }
    QLabel* scanStatusTextField() const { return m_scanStatusTextField; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    OGImageScanner* scanner() const { return m_scanner.get(); }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QByteArray imageData() const { return m_imageData; }
    QString imageType() const { return m_imageType; }
    bool canAdd() const override;
    bool isScannerVisible() const { return m_scannerVisible; }

    void toggleScanAction();

    // OGDropZoneImageViewDelegate
    void imageViewDidReadImageData(OGDropZoneImageView* view, const QByteArray& data, const QString& type,
                                   const QMimeData* mimeData) override;
    void imageViewDidClearImage(OGDropZoneImageView* view) override;
    std::optional<QMenu*> imageViewMenuForEvent(OGImageView* view, QMenu* menu,
                                                const QContextMenuEvent* event) override;

    // OGImageScannerDelegate
    void scanComplete(const QByteArray& imageData, const QString& imageType) override;
    void scannerVisibilityChanged(bool visible) override;
    void scanProgressUpdated(const QString& status) override;

signals:
    void nameChanged();
    void canAddChanged();
    void scannerVisibleChanged();

private:
    explicit OGNewImageArchiveWindowController(Completion completion);
    void windowDidLoad();
    void fillFromPasteboard();
    void setImage(const QByteArray& data, const QString& type);
    void noteCanAddChange(bool before);
    void handOver() override;
    void sheetEnded() override;

    Completion m_completion;
    QPointer<QLineEdit> m_nameEditField;
    QPointer<OGDropZoneImageView> m_imageView;
    QPointer<QPushButton> m_scanButton;
    QPointer<QLabel> m_scanStatusTextField;
    QPointer<QProgressBar> m_progressIndicator;
    std::unique_ptr<OGImageScanner> m_scanner;
    QString m_name;
    QByteArray m_imageData;
    QString m_imageType;
    bool m_scannerVisible = false;
};
