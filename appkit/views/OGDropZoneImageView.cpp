/*
 * Turns an image view into a well that takes one image from the clipboard or a drag and gives it
 * up on Delete. Paste and drop meet in readImageFromPasteboard(), which finds a type, fetches the
 * bytes, lets the base class decode them and then tells the delegate. Consent is a separate step:
 * paste() asks for it just before reading, while a drag is judged on entry and the verdict is kept
 * in m_trackingImageDrag. The same flag picks the colours in drawEmptyState() and the veil that
 * paintEvent() lays over a shown image.
 */
#include "appkit/views/OGDropZoneImageView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/OGImageIO.h"
#include "appkit/views/OGDropZoneImageViewDelegate.h"

#include "platform/imaging/ImageType.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <numbers>

OGDropZoneImageView::OGDropZoneImageView(QWidget* parent)
    : OGImageView(parent), m_dropPromptString(ui::localizedString(QStringLiteral("Drag Image\nHere")))
{
    setAcceptDrops(true);
    // With user scaling off, the base class's canZoom() answers false and its pinch gesture is
    // passed by.
    setAllowsUserScaling(false);
    setFocusPolicy(Qt::StrongFocus);
    declareActions({QStringLiteral("paste"), QStringLiteral("delete")});
}

void OGDropZoneImageView::setDropPromptString(const QString& prompt)
{
    m_dropPromptString = prompt;
    update();
}

OGDropZoneImageViewDelegate* OGDropZoneImageView::dropZoneDelegate() const
{
    return dynamic_cast<OGDropZoneImageViewDelegate*>(delegate());
}

void OGDropZoneImageView::setTrackingImageDrag(bool tracking)
{
    if (tracking == m_trackingImageDrag)
        return;
    m_trackingImageDrag = tracking;
    update();
}

// ---- Reading

QString OGDropZoneImageView::imageTypeOfPasteboard(const QMimeData* mimeData, QString* filePath) const
{
    if (!mimeData)
        return {};
    const OGImageIO& io = OGImageIO::sharedImageIO();
    // This return leaves filePath untouched; readImageFromPasteboard() takes an empty path to mean
    // that the image data is on the pasteboard itself.
    if (QString type = io.availableImageTypeFromPasteboard(mimeData); !type.isEmpty())
        return type;
    // A single image file; two or more are not one image.
    const QList<QUrl> urls = mimeData->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    const QString fileType = ImageType::typeOfFile(path);
    if (fileType.isEmpty())
        return {};
    const QStringList readable = io.readableImageTypes();
    const auto found = std::find_if(readable.cbegin(), readable.cend(),
                                    [&](const QString& type) { return ImageType::conformsTo(fileType, type); });
    if (found == readable.cend())
        return {};
    if (filePath)
        *filePath = path;
    return *found;
}

bool OGDropZoneImageView::canReadImageFromPasteboard(const QMimeData* mimeData) const
{
    const QString type = imageTypeOfPasteboard(mimeData);
    if (type.isEmpty())
        return false;
    auto* delegate = dropZoneDelegate();
    const auto answer =
        delegate
            ? delegate->imageViewShouldReadImageFromPasteboard(const_cast<OGDropZoneImageView*>(this), mimeData, type)
            : std::nullopt;
    return answer.value_or(true);
}

bool OGDropZoneImageView::readImageFromPasteboard(const QMimeData* mimeData)
{
    QString path;
    const QString type = imageTypeOfPasteboard(mimeData, &path);
    if (type.isEmpty())
        return false;
    QByteArray data;
    if (path.isEmpty()) {
        data = OGImageIO::sharedImageIO().imageDataOfType(type, mimeData);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        data = file.readAll();
    }
    // Stop before setImageWithData(), which takes empty data as an order to empty the view. Up to
    // here a failure leaves the current image in place; past it, bytes that do not decode replace
    // it.
    if (data.isEmpty())
        return false;
    setImageWithData(data, type);
    // Bytes that do not decode are no image: the sheet must not keep them
    // as one. The well shows why and holds nothing.
    if (!hasImage())
        return false;
    if (auto* delegate = dropZoneDelegate())
        delegate->imageViewDidReadImageData(this, data, type, mimeData);
    return true;
}

// ---- Clearing

bool OGDropZoneImageView::canClearImage(const QKeyEvent* event) const
{
    if (!hasImage())
        return false;
    auto* delegate = dropZoneDelegate();
    const auto answer = delegate
                            ? delegate->imageViewShouldClearImageForEvent(const_cast<OGDropZoneImageView*>(this), event)
                            : std::nullopt;
    return answer.value_or(true);
}

void OGDropZoneImageView::clearImage()
{
    // The base class announces the change first, then the delegate hears that it was a clearing.
    setImage(QImage());
    if (auto* delegate = dropZoneDelegate())
        delegate->imageViewDidClearImage(this);
}

void OGDropZoneImageView::paste()
{
    const QMimeData* mimeData = QApplication::clipboard()->mimeData();
    // The order matters: the delegate's consent comes before the read, since a successful read
    // already replaces the image.
    if (!canReadImageFromPasteboard(mimeData) || !readImageFromPasteboard(mimeData))
        ui::beep();
}

void OGDropZoneImageView::deleteImage()
{
    if (canClearImage())
        clearImage();
}

void OGDropZoneImageView::keyPressEvent(QKeyEvent* event)
{
    // Backspace is the key labelled Delete on a Mac keyboard; Delete is its
    // forward delete.
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Key repeats and keys held with a modifier go to the base class: Ctrl+Backspace clears
    // nothing, while Delete on the keypad, which carries KeypadModifier, still does.
    if (!deleteKey || event->isAutoRepeat() || event->modifiers() & ~Qt::KeypadModifier) {
        OGImageView::keyPressEvent(event);
        return;
    }
    if (canClearImage(event))
        clearImage();
    // Accepted even when the clearing was refused, so the key does not travel on to the parent
    // widget.
    event->accept();
}

bool OGDropZoneImageView::performAction(const QString& action, QObject* sender)
{
    if (action == QLatin1String("paste"))
        paste();
    else if (action == QLatin1String("delete"))
        deleteImage();
    else
        return OGImageView::performAction(action, sender);
    return true;
}

bool OGDropZoneImageView::validateItem(ui::ValidatedItem& item)
{
    if (item.action == QLatin1String("paste"))
        item.enabled = canReadImageFromPasteboard(QApplication::clipboard()->mimeData());
    else if (item.action == QLatin1String("delete"))
        item.enabled = canClearImage();
    else
        return OGImageView::validateItem(item);
    return true;
}

// ---- Dragging in

void OGDropZoneImageView::dragEnterEvent(QDragEnterEvent* event)
{
    // Looked at once on entry; dragMoveEvent() repeats the verdict from the flag rather than
    // examining the pasteboard and asking the delegate for each movement.
    if (!canReadImageFromPasteboard(event->mimeData())) {
        event->ignore();
        return;
    }
    setTrackingImageDrag(true);
    // Copy, whatever the source proposed, so that a source offering a move does not remove its
    // original.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void OGDropZoneImageView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_trackingImageDrag) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void OGDropZoneImageView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTrackingImageDrag(false);
    event->accept();
}

void OGDropZoneImageView::dropEvent(QDropEvent* event)
{
    // A drop ends the drag without a leave event, so the highlight has to be switched off here.
    setTrackingImageDrag(false);
    if (readImageFromPasteboard(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- Focus

void OGDropZoneImageView::focusInEvent(QFocusEvent* event)
{
    OGImageView::focusInEvent(event);
    update();
}

void OGDropZoneImageView::focusOutEvent(QFocusEvent* event)
{
    OGImageView::focusOutEvent(event);
    update();
}

void OGDropZoneImageView::changeEvent(QEvent* event)
{
    OGImageView::changeEvent(event);
    // The focus ring also depends on the window being active, so a focused well repaints when that
    // changes.
    if (event->type() == QEvent::ActivationChange && hasFocus())
        update();
}

// ---- Drawing

double OGDropZoneImageView::dashUnit(double width, double height, double radius)
{
    // The straight sides, 2(w - 2r) + 2(h - 2r), plus the four corners, which make one circle. For
    // 200 x 100 with radius 20 that is 565.7; 28 whole periods of 20 fit, so the unit comes to
    // 565.7 / 112, about 5.05.
    const double perimeter = 2 * width + 2 * height - 8 * radius + 2 * std::numbers::pi * radius;
    // An outline shorter than one period still gets one, not a division by zero.
    const double periods = std::max(1.0, std::floor(perimeter / 5 / 4));
    return perimeter / (4 * periods);
}

void OGDropZoneImageView::strokeDashedOutline(QPainter& painter, const QRectF& rect, double radius, const QColor& color)
{
    // drawEmptyState() insets its zone by 30 on each side, so a well no more than 60 points wide
    // or high arrives here with no area left.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const double unit = dashUnit(rect.width(), rect.height(), radius);
    constexpr double lineWidth = 4;
    QPen pen(color, lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    // Qt counts dashes in line widths.
    pen.setDashPattern({3 * unit / lineWidth, unit / lineWidth});
    pen.setDashOffset(0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void OGDropZoneImageView::drawEmptyState(QPainter& painter)
{
    painter.fillRect(rect(), Qt::white);
    const QRectF zone = QRectF(rect()).adjusted(30, 30, -30, -30);
    const QColor focus = palette().color(QPalette::Active, QPalette::Highlight);
    QColor stroke = m_trackingImageDrag ? focus : QColor(Qt::lightGray);
    QColor fill = whiteColour(0.96);
    if (m_trackingImageDrag) {
        fill = focus;
        fill.setAlphaF(0.1f);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath inner;
    // The stroke is 4 wide and centred on the zone's edge, so it reaches 2 inward; insetting by 2
    // and taking 2 off the radius of 20 makes the fill end at its inner edge.
    inner.addRoundedRect(zone.adjusted(2, 2, -2, -2), 18, 18);
    painter.fillPath(inner, fill);
    painter.restore();
    strokeDashedOutline(painter, zone, 20, stroke);

    // The reason an image was refused, where there is one, else the prompt.
    const QString text = imageError() != ImageError::None ? errorText() : m_dropPromptString;
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(24);
    painter.save();
    painter.setFont(font);
    painter.setPen(stroke);
    // Measured with the wrapped layout first, so that the block can be centred by hand. In a zone
    // 140 high, text 60 high gets an inset of 40; text taller than the zone gets 0 and starts at
    // the top.
    const QRectF textBounds = painter.boundingRect(zone, Qt::AlignHCenter | Qt::TextWordWrap, text);
    const double inset = std::max(0.0, (zone.height() - textBounds.height()) / 2);
    painter.drawText(zone.adjusted(0, inset, 0, -inset), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    painter.restore();
}

void OGDropZoneImageView::paintEvent(QPaintEvent* event)
{
    // The base class paints with its own painter, which has ended by the time this one begins; two
    // active painters on one widget are not allowed.
    OGImageView::paintEvent(event);
    QPainter painter(this);
    const QRectF bounds(rect());
    if (hasImage() && m_trackingImageDrag) {
        painter.fillRect(bounds, QColor::fromRgbF(0, 0, 0, 0.35f));
        strokeDashedOutline(painter, bounds.adjusted(10, 10, -10, -10), 20, Qt::white);
    }
    const QColor frame = hasImage() ? whiteColour(0.4) : darkGrayBorderColor();
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus() && isActiveWindow()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 3));
        painter.drawRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5));
    }
}
