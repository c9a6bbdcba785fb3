/*
 * Keeps a picture as two parameters, its bytes and its type, beside an image well that shows it.
 * Pictures arrive from two sides: prefilling pushes clipboard data into the well through setImage,
 * while a paste or drop in the well reports back through the delegate methods. These paths set or
 * remove both keys together, so the stored type describes the stored bytes. imageView() builds the
 * view when needed, which lets the well take part before anything is on screen.
 */
#include "helper/OGQuickInputImageArchiveModule.h"

#include "appkit/extensions/OGImageIO.h"
#include "appkit/views/OGDropZoneImageView.h"
#include "helper/OGQuickInputNoteModule.h"
#include "model/PasteboardURL.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QVBoxLayout>
#include <algorithm>

OGQuickInputImageArchiveModule::OGQuickInputImageArchiveModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

OGQuickInputImageArchiveModule::~OGQuickInputImageArchiveModule()
{
    // The well may outlive us inside the panel's window for a moment.
    if (m_imageView)
        m_imageView->setDelegate(nullptr);
}

bool OGQuickInputImageArchiveModule::hasOfficeDrawingType(const QMimeData* pasteboard)
{
    if (!pasteboard)
        return false;
    const QStringList formats = pasteboard->formats();
    // Any format with the prefix counts, in either letter case, because the text after it differs
    // from copy to copy.
    return std::any_of(formats.cbegin(), formats.cend(), [](const QString& format) {
        return format.startsWith(OfficeDrawingPasteboardTypePrefix, Qt::CaseInsensitive);
    });
}

bool OGQuickInputImageArchiveModule::canCreateItem() const
{
    return !parameters().value(DataKey).toByteArray().isEmpty();
}

bool OGQuickInputImageArchiveModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    const bool can = !OGImageIO::sharedImageIO().availableImageTypeFromPasteboard(pasteboard).isEmpty();
    if (shouldSelect) {
        // Text matters only beside an office drawing. A drawing plus a type the note module reads
        // gives can = true but *shouldSelect = false; an ordinary image with the same text is
        // still selected.
        bool textToo = false;
        if (can && hasOfficeDrawingType(pasteboard)) {
            for (const QString& type : OGQuickInputNoteModule::readablePasteboardTypes())
                textToo = textToo || pasteboard->hasFormat(type);
        }
        *shouldSelect = can && !textToo;
    }
    return can;
}

void OGQuickInputImageArchiveModule::prefillWithPasteboard(const QMimeData* pasteboard, QString* name,
                                                           QString* comments)
{
    const OGImageIO& io = OGImageIO::sharedImageIO();
    const QString type = io.availableImageTypeFromPasteboard(pasteboard);
    if (type.isEmpty())
        return;
    setImage(io.imageDataOfType(type, pasteboard), type);
    // The address serves as both name and comments; without one, the caller's strings stay as they
    // were.
    if (const auto url = PasteboardURL::URLFromPasteboard(pasteboard, PasteboardURL::AllowStringURLs)) {
        const QString text = url->toString(QUrl::FullyEncoded);
        if (name)
            *name = text;
        if (comments)
            *comments = text;
    }
}

void OGQuickInputImageArchiveModule::setImage(const QByteArray& data, const QString& type)
{
    // The well is needed even if the view was never shown, since it does the decoding that decides
    // whether the data is kept.
    OGDropZoneImageView* well = imageView();
    well->setImageWithData(data, type);
    // Bytes that do not decode are no picture to keep: the well says why
    // and the module holds nothing to create.
    if (!well->hasImage()) {
        // Also removes an earlier picture's data, which would otherwise remain and be created in
        // place of the refused one.
        removeParameter(DataKey);
        removeParameter(ImageTypeKey);
        return;
    }
    setParameter(DataKey, data);
    setParameter(ImageTypeKey, type);
}

void OGQuickInputImageArchiveModule::resetParameters()
{
    OGQuickInputModule::resetParameters();
    // The well is not bound to the parameters, so it has to be emptied separately; a null image
    // does that.
    imageView()->setImage(QImage());
}

OGDropZoneImageView* OGQuickInputImageArchiveModule::imageView()
{
    view();
    return m_imageView;
}

std::optional<QMenu*> OGQuickInputImageArchiveModule::imageViewMenuForEvent(OGImageView*, QMenu*,
                                                                            const QContextMenuEvent*)
{
    // An optional that holds a null menu, which means "show no menu"; it is not the same as an
    // empty optional.
    return nullptr;
}

void OGQuickInputImageArchiveModule::imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray& data,
                                                               const QString& type, const QMimeData*)
{
    // The well already shows this picture, so only the parameters are updated; going through
    // setImage would load it a second time.
    setParameter(DataKey, data);
    setParameter(ImageTypeKey, type);
}

void OGQuickInputImageArchiveModule::imageViewDidClearImage(OGDropZoneImageView*)
{
    removeParameter(DataKey);
    removeParameter(ImageTypeKey);
}

QWidget* OGQuickInputImageArchiveModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_imageView = new OGDropZoneImageView(view);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setMinimumSize(200, 140);
    m_imageView->setAutoscales(true);
    m_imageView->setDelegate(this);
    // The helper has no Edit menu: the well takes the paste key itself.
    m_imageView->installEventFilter(this);
    layout->addWidget(m_imageView);
    // Parameters can be filled before the view exists, so a picture already held is shown now.
    // This uses m_imageView directly: setImage would call view() again while the view is still
    // being built.
    const QVariantMap held = parameters();
    const QByteArray data = held.value(DataKey).toByteArray();
    const QString type = held.value(ImageTypeKey).toString();
    if (!data.isEmpty() && !type.isEmpty())
        m_imageView->setImageWithData(data, type);
    return view;
}

bool OGQuickInputImageArchiveModule::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the well may be going away when other events come.
    if (event->type() == QEvent::KeyPress && watched == m_imageView
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        // The well reads the clipboard and reports the result through imageViewDidReadImageData,
        // which stores it. Returning true keeps the key press from also reaching the well.
        m_imageView->paste();
        return true;
    }
    return OGQuickInputModule::eventFilter(watched, event);
}
