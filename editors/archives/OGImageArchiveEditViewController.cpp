/*
 * Shows the picture of an image archive, and prints it or exports it as a file. Changes to the
 * controller's content, the archive or its blob all schedule one deferred call, which ends in
 * updateImage; that picks between the decoded image, an empty view and the wait for bytes still to
 * come. The observers are moved whenever the content changes and the blob observers also when the
 * blob is replaced, so they stay on the objects shown. Commands go to the image view first while
 * it is visible, then to the base class. Dragging or copying as a file goes through the delegate
 * methods at the end, which write a copy to a folder and hand out its URL.
 */
#include "editors/archives/OGImageArchiveEditViewController.h"

#include "editors/OGExternalViewer.h"

#include "appkit/views/OGImageView.h"
#include "foundation/OGLog.h"
#include "interchange/OGFileExporter.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString OpenInExternalViewerAction = QStringLiteral("openInExternalViewer");
const QString PrintDocumentAction = QStringLiteral("printDocument");
constexpr double SimulatedDelaySeconds = 5.0;

// The one simulated delay of the process: present bytes count as missing
// until it ends.
QDateTime& simulatedDelayEnd()
{
    // An invalid date means that no delay is running. The value is shared by the editors of the
    // process, so a delay begun in one also holds back the image in another.
    static QDateTime end;
    return end;
}

} // namespace

void OGImageArchiveEditViewController::registerClass()
{
    OGEditViewController::registerControllerClass(ClassName, [](const QVariantMap& configuration) {
        return new OGImageArchiveEditViewController(configuration);
    });
}

OGImageArchiveEditViewController::OGImageArchiveEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEncryptableEditViewController(configuration, parent)
{
    // A controller that already exists is kept; the connection and the first observeArchive below
    // need one.
    if (!objectController())
        setObjectController(new ui::ObjectController(this));
    // Bytes and type usually change together (a new image, undo, a merge):
    // the view decodes once for the lot.
    m_imageUpdate = std::make_unique<ui::DeferredCall>(this, [this] { updateImage(); });
    m_contentConnection = connect(objectController(), &ui::ObjectController::contentChanged, this, [this] {
        observeArchive(controllerContent());
        m_imageUpdate->schedule();
    });
    // The controller may already have content, for which contentChanged will not be emitted. No
    // update is scheduled here because viewDidLoad does that once there is a view.
    observeArchive(controllerContent());
}

OGImageArchiveEditViewController::~OGImageArchiveEditViewController()
{
    // The lambda uses m_imageUpdate and the observation members, so it must be cut off before they
    // are destroyed; Qt's own disconnection in the QObject destructor would come after that.
    disconnect(m_contentConnection);
    // Passing null removes the observers from the archive and, through observeBlob, from its blob.
    observeArchive(nullptr);
    if (m_imageView) {
        // The view holds plain references back to this editor as delegate and next responder; they
        // are cleared in case the view lives longer.
        m_imageView->setDelegate(nullptr);
        m_imageView->setNextResponder(nullptr);
    }
}

void OGImageArchiveEditViewController::resetSimulatedDelayForTesting()
{
    simulatedDelayEnd() = QDateTime();
}

// --- The view ----------------------------------------------------------------------------------

QWidget* OGImageArchiveEditViewController::loadContentView()
{
    // The scroll area sits in a content view of its own: the placeholder
    // shows and hides the content view, the cloud wait the scroll area, and
    // neither undoes the other.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("imageContentView"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(content);
    layout->addWidget(m_scrollArea);
    m_scrollArea->setObjectName(QStringLiteral("imageScrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setAlignment(Qt::AlignCenter);
    m_imageView = new OGImageView;
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_scrollArea->setWidget(m_imageView);
    // The image view keeps the size it gives itself instead of being stretched to the viewport;
    // larger images scroll, and idealContentFrameSize can report that size.
    m_scrollArea->setWidgetResizable(false);
    return content;
}

void OGImageArchiveEditViewController::viewDidLoad()
{
    OGEncryptableEditViewController::viewDidLoad();
    m_imageView->setDelegate(this);
    // Whatever the view does not take itself (flag, label, print, export)
    // reaches the editor when the focus is in the image.
    m_imageView->setNextResponder(this);
    m_imageView->setAutoscales(true);
    applyAutosaveName();
    m_imageUpdate->schedule();
}

void OGImageArchiveEditViewController::setIsEmbeddedEditor(bool embedded)
{
    // The base class goes first because applyAutosaveName reads isEmbeddedEditor().
    OGEncryptableEditViewController::setIsEmbeddedEditor(embedded);
    applyAutosaveName();
}

void OGImageArchiveEditViewController::applyAutosaveName()
{
    // Does nothing before the view is loaded; viewDidLoad calls this again, so a setting made
    // earlier is not lost.
    if (m_imageView)
        m_imageView->setAutosaveName(isEmbeddedEditor() ? EmbeddedAutosaveName : WindowAutosaveName);
}

QWidget* OGImageArchiveEditViewController::initialFirstResponder() const
{
    return m_imageView;
}

QSizeF OGImageArchiveEditViewController::idealContentFrameSize() const
{
    return m_imageView ? QSizeF(m_imageView->size()) : QSizeF(0, 0);
}

bool OGImageArchiveEditViewController::isImageViewVisible() const
{
    // Asks about visibility relative to the window, so a hidden scroll area or content view gives
    // false, while a window that is not on screen yet does not.
    return m_imageView && m_imageView->isVisibleTo(m_imageView->window());
}

// --- The content -------------------------------------------------------------------------------

std::shared_ptr<OGImageArchive> OGImageArchiveEditViewController::imageArchive() const
{
    return std::dynamic_pointer_cast<OGImageArchive>(controllerContent());
}

void OGImageArchiveEditViewController::observeArchive(const objectstore::ObjectRef& item)
{
    // The archive is held weakly. If it is already gone there is nothing to remove observers from,
    // and the old tokens are just dropped.
    if (const objectstore::ObjectRef previous = m_observedArchive.lock())
        for (const objectstore::ObservationToken token : m_archiveObservations)
            previous->removeObserver(token);
    m_archiveObservations.clear();
    m_observedArchive = item;
    const auto archive = std::dynamic_pointer_cast<OGImageArchive>(item);
    // Comes before the early return, so that content which is not an image archive, or no content,
    // also ends the observation of the former blob.
    observeBlob(archive ? archive->blob() : nullptr);
    if (!archive)
        return;
    const auto changed = [this](const objectstore::KeyValueChange&) { m_imageUpdate->schedule(); };
    for (const QString& key : {QStringLiteral("imageType"), QStringLiteral("encrypted")})
        m_archiveObservations.push_back(item->observe(key, changed, 0));
    // Encrypting and decrypting put a new blob in place of the old one.
    m_archiveObservations.push_back(item->observe(
        QStringLiteral("blob"),
        [this](const objectstore::KeyValueChange&) {
            // Goes through the weak m_observedArchive, so the callback itself holds no reference
            // to the archive.
            const auto current = std::dynamic_pointer_cast<OGImageArchive>(m_observedArchive.lock());
            observeBlob(current ? current->blob() : nullptr);
            m_imageUpdate->schedule();
        },
        0));
}

void OGImageArchiveEditViewController::observeBlob(const objectstore::ObjectRef& blob)
{
    const objectstore::ObjectRef previous = m_observedBlob.lock();
    // The same blob keeps its observers. Two nulls do not return here: the former blob may have
    // expired, and its tokens still have to be cleared below.
    if (previous == blob && blob)
        return;
    if (previous)
        for (const objectstore::ObservationToken token : m_blobObservations)
            previous->removeObserver(token);
    m_blobObservations.clear();
    m_observedBlob = blob;
    if (!blob)
        return;
    // Observed on the blob itself and without values: opening a locked blob
    // changes what it caches, a computed key that no path may read.
    for (const QString& key : {QStringLiteral("bytes"), QStringLiteral("cachingCleartextData")})
        m_blobObservations.push_back(blob->observe(
            key, [this](const objectstore::KeyValueChange&) { m_imageUpdate->schedule(); }, 0));
}

bool OGImageArchiveEditViewController::isImageUpdatePending() const
{
    return m_imageUpdate && m_imageUpdate->isPending();
}

void OGImageArchiveEditViewController::pollForCloudData()
{
    // Updates at once instead of scheduling. When the bytes have arrived the image replaces the
    // wait; otherwise the wait is prepared again.
    updateImage();
}

bool OGImageArchiveEditViewController::simulatesMissingData()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(SimulateDelayedBlobDataDefaultsKey))
        return false;
    QDateTime& end = simulatedDelayEnd();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (end.isValid()) {
        // While the delay runs, each call reports missing data. The first call at or after its end
        // clears it and returns false without a new draw, so the image gets through at least once.
        if (now < end)
            return true;
        end = QDateTime();
        OGLog(QStringLiteral("Clearing fake image delay"));
        return false;
    }
    // The draw is 0 to 9: 5 to 9 lets the image through, 0 to 4 starts a delay, so about half the
    // calls do.
    if (QRandomGenerator::global()->bounded(10) > 4)
        return false;
    // The constant is in seconds: 5.0 * 1000 gives 5000 milliseconds from now.
    end = now.addMSecs(qint64(SimulatedDelaySeconds * 1000));
    OGLog(QStringLiteral("Faking a missing image for %1 seconds").arg(SimulatedDelaySeconds, 0, 'f', 6));
    return true;
}

void OGImageArchiveEditViewController::updateImage()
{
    // A direct call, such as a poll, already does what a scheduled one would do, so the scheduled
    // one is dropped. Should the view not be loaded yet, viewDidLoad schedules another.
    m_imageUpdate->cancel();
    if (!isViewLoaded() || !m_imageView)
        return;
    ++m_imageUpdateCount;
    const objectstore::ObjectRef content = controllerContent();
    const auto archive = imageArchive();
    if (!content || !archive) {
        // Nothing selected, or something this editor does not show.
        doneWithCloudStall(m_scrollArea);
        m_imageView->setImage(QImage());
        return;
    }
    const auto blob = archive->blob();
    QByteArray data = blob ? blob->data() : QByteArray();
    // The simulation is asked only when there are bytes, so data that is really missing neither
    // starts a delay nor uses one up.
    if (!data.isEmpty() && simulatesMissingData())
        data.clear();
    if (!data.isEmpty()) {
        doneWithCloudStall(m_scrollArea);
        // Bytes that do not decode show the view's own error, and no wait:
        // they have arrived, they are just not an image.
        m_imageView->setImageWithData(data, archive->imageType());
        return;
    }
    // A locked item has its bytes; they wait behind the placeholder, not in the cloud.
    if (!archive->isEncrypted())
        prepareForCloudStall(m_scrollArea);
    // Clears the view so that the picture of the item shown before does not stay behind.
    m_imageView->setImage(QImage());
}

// --- Commands ------------------------------------------------------------------------------------

bool OGImageArchiveEditViewController::performAction(const QString& action, QObject* sender)
{
    if (isImageViewVisible()) {
        // Validation serves here only to ask whether the image view knows the action; the item is
        // thrown away afterwards. What the view does not claim goes to the base class.
        ui::ValidatedItem item;
        item.action = action;
        if (m_imageView->validateItem(item))
            return m_imageView->performAction(action, sender);
    }
    return OGEncryptableEditViewController::performAction(action, sender);
}

bool OGImageArchiveEditViewController::validateItem(ui::ValidatedItem& item)
{
    if (isImageViewVisible() && m_imageView->validateItem(item))
        return true;
    return OGEncryptableEditViewController::validateItem(item);
}

bool OGImageArchiveEditViewController::canPrint() const
{
    // An image must be decoded and in the view, so an archive that is locked or still waiting for
    // its bytes cannot be printed, and printDocument beeps.
    return OGEncryptableEditViewController::canPrint() && m_imageView && m_imageView->hasImage();
}

void OGImageArchiveEditViewController::printDocument()
{
    const auto archive = imageArchive();
    if (!archive || !canPrint()) {
        ui::beep();
        return;
    }
    ui::PrintOperation::Options options;
    options.jobTitle = archive->name();
    options.margins = QMarginsF(36, 36, 36, 36);
    options.showsScaleOption = false;
    // A view of its own for the paper: the one on screen keeps its zoom.
    const QImage image = m_imageView->image();
    // The image and its properties are copied into the lambda, so printing does not depend on what
    // the editor shows by the time the sheet calls it.
    const ImageProperties properties = m_imageView->imageProperties();
    ui::PrintOperation::runSheet(view()->window(), options,
                                 [image, properties](const ui::PrintTarget& target, double scale) {
                                     OGImageView printView;
                                     printView.setImage(image, properties);
                                     return printView.print(target, scale);
                                 });
}

// --- Image view delegate -------------------------------------------------------------------------

std::optional<QMenu*> OGImageArchiveEditViewController::imageViewMenuForEvent(OGImageView*, QMenu* menu,
                                                                              const QContextMenuEvent*)
{
    if (!menu || !canOpenInExternalViewer())
        return menu;
    // In an empty menu this is null, and insertAction then appends the new action.
    QAction* first = menu->actions().value(0);
    auto* open = new QAction(QStringLiteral("<DO NOT LOCALIZE>"), menu);
    ui::setActionName(open, OpenInExternalViewerAction);
    open->setShortcut(QKeySequence());
    menu->insertAction(first, open);
    // Counts the new action too: a menu that had 3 actions now has 4 and gets a separator after
    // the new one, while one that was empty has 1 and gets none.
    if (menu->actions().size() > 1)
        menu->insertSeparator(first);
    // The title names the viewer, as the editor's validation words it.
    ui::ValidatedItem item;
    item.action = OpenInExternalViewerAction;
    item.item = open;
    item.kind = ui::ValidatedItem::Kind::MenuItem;
    if (validateItem(item)) {
        open->setText(item.text);
        open->setEnabled(item.enabled);
    }
    return menu;
}

QStringList OGImageArchiveEditViewController::imageViewWritablePasteboardTypes(OGImageView*)
{
    return {ExportedFilePasteboardType};
}

bool OGImageArchiveEditViewController::imageViewWriteDataToPasteboard(OGImageView*, QMimeData* mimeData,
                                                                      const QString& type)
{
    if (!mimeData || type != ExportedFilePasteboardType)
        return false;
    const auto archive = imageArchive();
    // An image type without a file name extension is refused before a folder is created for it.
    if (!archive || ImageType::preferredFilenameExtension(archive->imageType()).isEmpty())
        return false;
    const auto folder = OGMakeExternalViewerExportFolder();
    if (!folder) {
        OGLog(QStringLiteral("Error while exporting promised items: %1").arg(folder.error().localizedDescription()));
        return false;
    }
    // This call writes the file into the folder; the names that come back tell what was written.
    // No names means nothing was exported, and the type is reported as not written.
    const QStringList names = namesOfPromisedFilesDroppedAtDestination(*folder);
    if (names.isEmpty())
        return false;
    QList<QUrl> urls;
    for (const QString& name : names)
        urls.append(QUrl::fromLocalFile(QDir(*folder).filePath(name)));
    // The receiver gets local file URLs of the written copies, not image bytes under the requested
    // type.
    mimeData->setUrls(urls);
    return true;
}

QStringList OGImageArchiveEditViewController::namesOfPromisedFilesDroppedAtDestination(const QString& directory)
{
    const auto archive = imageArchive();
    if (!archive)
        return {};
    Error error;
    const std::optional<QStringList> files =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory({archive}, directory, &error);
    // A reported error is logged even if the exporter returned files, and the names of those files
    // are still handed back. A missing list gives an empty result.
    if (!files || !error.domain().isEmpty())
        OGLog(QStringLiteral("Error while exporting promised items: %1").arg(error.localizedDescription()));
    QStringList names;
    for (const QString& file : files.value_or(QStringList()))
        names.append(QFileInfo(file).fileName());
    return names;
}
