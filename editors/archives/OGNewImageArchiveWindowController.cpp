/*
 * Gathers a name and an image for a new archive in a sheet and passes them to a completion.
 * windowDidLoad() builds the fields and binds them to the controller's properties; beginSheet()
 * then needs the dialog made there. Clipboard, drop zone and scanner all store their image through
 * setImage(), and those values with the name decide canAdd(), which the Add button follows. The
 * scanner reports through delegate calls that drive the prompt, status line and indicator. At the
 * end the base class calls handOver() on Add, then sheetEnded() in either case, and deletes the
 * controller later.
 */
#include "editors/archives/OGNewImageArchiveWindowController.h"

#include "appkit/extensions/OGImageIO.h"
#include "appkit/views/OGDropZoneImageView.h"
#include "platform/core/SharedServices.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Binding.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPointer<OGNewImageArchiveWindowController>& currentController()
{
    static QPointer<OGNewImageArchiveWindowController> controller;
    return controller;
}

OGNewImageArchiveWindowController::ScannerFactory& scannerFactory()
{
    static OGNewImageArchiveWindowController::ScannerFactory factory;
    return factory;
}

} // namespace

OGNewImageArchiveWindowController* OGNewImageArchiveWindowController::beginNewImageArchiveSheet(QWidget* window,
                                                                                                Completion completion)
{
    // While a sheet is open, the completion passed here is dropped: the open sheet keeps the one
    // it was made with.
    if (bringForward(currentController()))
        return currentController();
    auto* controller = new OGNewImageArchiveWindowController(std::move(completion));
    currentController() = controller;
    // A sheet still up at exit ends with the shared windows.
    SharedServices::add(&currentController(), [] { delete currentController().data(); });
    controller->windowDidLoad();
    controller->beginSheet(window);
    return controller;
}

OGNewImageArchiveWindowController* OGNewImageArchiveWindowController::current()
{
    return currentController();
}

void OGNewImageArchiveWindowController::setScannerFactory(ScannerFactory factory)
{
    scannerFactory() = std::move(factory);
}

OGNewImageArchiveWindowController::OGNewImageArchiveWindowController(Completion completion)
    : m_completion(std::move(completion))
{
}

OGNewImageArchiveWindowController::~OGNewImageArchiveWindowController()
{
    // The delegate goes first, so that cancelling cannot call back into a controller that is being
    // destroyed.
    if (m_scanner) {
        m_scanner->setDelegate(nullptr);
        m_scanner->cancelScan();
    }
    if (m_imageView)
        m_imageView->setDelegate(nullptr);
    // sheetEnded() empties the slot before the delayed deletion, so by now it may hold a newer
    // sheet, which must stay.
    if (currentController() == this)
        currentController() = nullptr;
}

void OGNewImageArchiveWindowController::windowDidLoad()
{
    m_nameEditField = new QLineEdit;
    m_nameEditField->setObjectName(QStringLiteral("nameEditField"));
    m_imageView = new OGDropZoneImageView;
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setMinimumSize(320, 240);
    m_imageView->setDropPromptString(text("Drag Image\nHere"));

    m_scanButton = new QPushButton(text("Scan"));
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    // Buttons in a QDialog are auto-default, so with the focus on Scan, Return would scan instead
    // of adding.
    m_scanButton->setAutoDefault(false);
    m_scanStatusTextField = new QLabel;
    m_scanStatusTextField->setObjectName(QStringLiteral("scanStatusTextField"));
    m_scanStatusTextField->hide();
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setRange(0, 1);
    m_progressIndicator->setMaximumWidth(120);
    m_progressIndicator->hide();
    auto* scanControls = new QWidget;
    scanControls->setObjectName(QStringLiteral("scanControls"));
    auto* scanRow = new QHBoxLayout(scanControls);
    scanRow->setContentsMargins(0, 0, 0, 0);
    scanRow->addWidget(m_scanButton);
    scanRow->addWidget(m_scanStatusTextField, 1);
    scanRow->addWidget(m_progressIndicator);
    // Keeps the button at its own width while the status line is hidden.
    scanRow->addStretch();
    connect(m_scanButton, &QPushButton::clicked, this, &OGNewImageArchiveWindowController::toggleScanAction);

    auto* form = new QFormLayout;
    form->addRow(text("Name:"), m_nameEditField);
    auto* body = new QVBoxLayout;
    body->addLayout(form);
    body->addWidget(m_imageView, 1);
    body->addWidget(scanControls);
    // Add exists only after this call, so its binding has to follow. The call also gives the
    // widgets laid out above their parent, the dialog.
    makeWindow(QStringLiteral("OGNewImageArchivePanel"), text("New Image Archive"), body);

    setName(text("untitled"));
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_nameEditField, QStringLiteral("value"), this, QStringLiteral("name"), continuous);
    ui::bind(addButton(), QStringLiteral("enabled"), this, QStringLiteral("canAdd"));
    // The row shows when scannerVisible is true, hence the negation; it starts false, so the row
    // stays hidden until the scanner reports itself visible.
    ui::BindingOptions negated;
    negated.valueTransformerName = QStringLiteral("NSNegateBoolean");
    ui::bind(scanControls, QStringLiteral("hidden"), this, QStringLiteral("scannerVisible"), negated);

    m_imageView->setAutoscales(true);
    m_imageView->setDelegate(this);
    fillFromPasteboard();

    // A factory that is set decides alone: when it returns null, create() is not tried. Without a
    // scanner the button hides.
    m_scanner = scannerFactory() ? scannerFactory()() : OGImageScanner::create();
    if (m_scanner)
        m_scanner->setDelegate(this);
    else
        m_scanButton->hide();

    if (m_name.isEmpty())
        m_nameEditField->setFocus(Qt::OtherFocusReason);
}

void OGNewImageArchiveWindowController::fillFromPasteboard()
{
    const QMimeData* mimeData = QApplication::clipboard()->mimeData();
    const OGImageIO& io = OGImageIO::sharedImageIO();
    if (!mimeData || !io.canReadImageFromPasteboard(mimeData))
        return;
    const QString type = io.availableImageTypeFromPasteboard(mimeData);
    const QByteArray data = type.isEmpty() ? QByteArray() : io.imageDataOfType(type, mimeData);
    if (type.isEmpty() || data.isEmpty())
        return;
    setImage(data, type);
    m_imageView->setImageWithData(data, type);
}

// --- Values ------------------------------------------------------------------------------------

bool OGNewImageArchiveWindowController::canAdd() const
{
    return !m_name.isEmpty() && !m_imageData.isEmpty() && !m_imageType.isEmpty();
}

// Callers take canAdd() before they change a value and pass it in afterwards, so the signal marks
// only a real flip. Replacing one image by another keeps it true and emits nothing; clearing the
// image takes it from true to false and emits once.
void OGNewImageArchiveWindowController::noteCanAddChange(bool before)
{
    if (canAdd() != before)
        emit canAddChanged();
}

void OGNewImageArchiveWindowController::setName(const QString& name)
{
    if (name == m_name)
        return;
    const bool before = canAdd();
    m_name = name;
    emit nameChanged();
    noteCanAddChange(before);
}

// Bytes and type change together before the signal goes out, so a listener never sees new bytes
// with the old type.
void OGNewImageArchiveWindowController::setImage(const QByteArray& data, const QString& type)
{
    const bool before = canAdd();
    m_imageData = data;
    m_imageType = type;
    noteCanAddChange(before);
}

// --- Ending ------------------------------------------------------------------------------------

void OGNewImageArchiveWindowController::handOver()
{
    // The slot is still set here: a completion that begins another image sheet gets this ending
    // one back.
    if (m_completion)
        m_completion(m_name, m_imageData, m_imageType);
}

void OGNewImageArchiveWindowController::sheetEnded()
{
    if (m_scanner)
        m_scanner->cancelScan();
    // Emptied now and not only in the destructor, because deleteLater() waits for the event loop
    // and a new sheet may be asked for before that.
    if (currentController() == this)
        currentController() = nullptr;
}

// --- The drop zone -----------------------------------------------------------------------------

void OGNewImageArchiveWindowController::imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray& data,
                                                                  const QString& type, const QMimeData*)
{
    setImage(data, type);
}

void OGNewImageArchiveWindowController::imageViewDidClearImage(OGDropZoneImageView*)
{
    setImage({}, {});
}

std::optional<QMenu*> OGNewImageArchiveWindowController::imageViewMenuForEvent(OGImageView*, QMenu*,
                                                                               const QContextMenuEvent*)
{
    // This is an optional holding a null menu, not std::nullopt, and a caller can tell the two
    // apart.
    return nullptr;
}

// --- Scanning ----------------------------------------------------------------------------------

void OGNewImageArchiveWindowController::toggleScanAction()
{
    if (!m_scanner)
        return;
    if (m_scanner->isScanning()) {
        m_scanner->cancelScan();
        // The empty status resets prompt, status line and indicator, but not the button, whose
        // title is set separately.
        scanProgressUpdated(QString());
        m_scanButton->setText(text("Scan"));
        return;
    }
    m_scanButton->setText(text("Stop Scan"));
    m_scanStatusTextField->show();
    m_progressIndicator->show();
    // An empty range makes QProgressBar show a busy bar, as the length of the scan is not known
    // here.
    m_progressIndicator->setRange(0, 0);
    scanProgressUpdated(BeginningScanStatus);
    // Started last, so that a report made during this call finds the controls ready and is not
    // overwritten by them.
    m_scanner->scanImageType(ImageType::PNG);
}

void OGNewImageArchiveWindowController::scannerVisibilityChanged(bool visible)
{
    if (visible == m_scannerVisible)
        return;
    m_scannerVisible = visible;
    emit scannerVisibleChanged();
}

void OGNewImageArchiveWindowController::scanProgressUpdated(const QString& status)
{
    // Labels and indicator live in the same dialog as the view, so this one check stands for them
    // too.
    if (!m_imageView)
        return;
    // The scanner opening its device is its warming up; once it reads, it scans.
    if (status == BeginningScanStatus) {
        m_imageView->setDropPromptString(text("Scanner\nWarming Up"));
        m_scanStatusTextField->setText(text("Beginning Scan"));
    } else if (status == QLatin1String("Opening the scanner") || status == QLatin1String("Scanning")) {
        m_imageView->setDropPromptString(text("Scanning"));
        m_scanStatusTextField->setText(status);
    } else if (status.isEmpty()) {
        m_imageView->setDropPromptString(text("Drag Image\nHere"));
        // Stopped, the indicator and the status line make way again.
        m_scanStatusTextField->clear();
        m_scanStatusTextField->hide();
        m_progressIndicator->setRange(0, 1);
        m_progressIndicator->setValue(0);
        m_progressIndicator->hide();
    } else {
        // Progress within the scan: the prompt stays, the status line follows.
        m_scanStatusTextField->setText(status);
    }
    m_imageView->update();
}

void OGNewImageArchiveWindowController::scanComplete(const QByteArray& imageData, const QString& imageType)
{
    // The controls are reset whatever the result; with empty bytes or type the image from before
    // stays.
    scanProgressUpdated(QString());
    if (m_scanButton)
        m_scanButton->setText(text("Scan"));
    if (imageData.isEmpty() || imageType.isEmpty() || !m_imageView)
        return;
    setImage(imageData, imageType);
    m_imageView->setImageWithData(imageData, imageType);
}
