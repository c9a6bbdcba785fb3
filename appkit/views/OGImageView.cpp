/*
 * Shows one image and keeps its geometry consistent through scaling, scrolling, dragging, copying
 * and printing. imageTransform() turns orientation and resolution into geometry; displaySize(),
 * imageRect(), drawing and the drag thumbnail derive from it. A change of the image, the scale,
 * autoscaling or the surrounding scroll view ends in displayParametersDidChange(), which sizes the
 * view inside a scroll area and, when autoscaling, recomputes the scale. Zoom commands go through
 * zoomTo(), whose animation feeds applyScaleFactor() step by step. registerActions() ties command
 * names to methods, and preference changes arrive through a notification that the constructor
 * subscribes to.
 */
#include "appkit/views/OGImageView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/OGImageIO.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImagePasteboard.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Actions.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

const QString ObservationContext = QStringLiteral("OGImageViewUserDefaultsObservationContext");
// How long after the last resize of the space the view fills it still draws
// with fast scaling: the stand-in for the end of a live resize.
constexpr int ResizeSettleMs = 200;

// Called by the constructor and also by dragThumbnailLimit(), which is static and so can run
// before a view exists.
void registerUserDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({
        {OGImageView::RespectDPIUserDefaultsKey, true},
        {OGImageView::AnimatedZoomsUserDefaultsKey, true},
        {OGImageView::DragThumbnailSizeUserDefaultsKey, 256.0},
        {OGImageView::AllowBackgroundDragsUserDefaultsKey, true},
    });
}

// One watcher of the resolution preference for every view: a change is
// announced once, and each view then re-reads its preferences. Tests replace
// the standard defaults, so the watcher follows the current instance.
void watchRespectDPIPreference()
{
    // A QPointer falls back to null when the instance is destroyed, so a new one allocated at the
    // same address is not mistaken for the one already connected.
    static QPointer<UserDefaults> watched;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (watched == &defaults)
        return;
    watched = &defaults;
    QObject::connect(&defaults, &UserDefaults::valueChanged, &defaults, [](const QString& key) {
        if (key == OGImageView::RespectDPIUserDefaultsKey)
            NotificationCenter::defaultCenter().post(OGImageView::UserDefaultsChangedNotification, nullptr,
                                                     {{QStringLiteral("context"), ObservationContext}});
    });
}

bool sameProperties(const ImageProperties& a, const ImageProperties& b)
{
    return a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.dpiWidth == b.dpiWidth
           && a.dpiHeight == b.dpiHeight && a.orientation == b.orientation && a.hasAlpha == b.hasAlpha
           && a.compressionQuality == b.compressionQuality;
}

// Two scale factors differ when they are more than 1 % apart.
bool differs(double a, double b)
{
    // Relative to the larger value: 1.0 and 1.005 are about 0.5 % apart and count as equal, 1.0
    // and 1.02 do not. Two zeros count as equal without a division by zero.
    const double larger = std::max(std::abs(a), std::abs(b));
    return larger > 0 && std::abs(a - b) / larger > 0.01;
}

double clampedScale(double factor)
{
    return std::clamp(factor, OGImageView::MinimumScaleFactor, OGImageView::MaximumScaleFactor);
}

} // namespace

OGImageView::OGImageView(QWidget* parent)
    : QWidget(parent), m_backgroundColor(whiteColour(0.5)), m_resizeEnded(this,
                                                                          [this] {
                                                                              m_resizing = false;
                                                                              update();
                                                                          }),
      m_displayOptionsSave(this, [this] { saveDisplayOptions(); })
{
    registerUserDefaults();
    watchRespectDPIPreference();
    m_defaultsObservation = NotificationCenter::defaultCenter().addObserver(UserDefaultsChangedNotification, nullptr,
                                                                            [this](const Notification&) {
                                                                                const bool respected = m_respectDPI;
                                                                                readUserDefaults();
                                                                                if (respected != m_respectDPI)
                                                                                    displayParametersDidChange();
                                                                            });
    readUserDefaults();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    registerActions();
    ui::setResponder(this, this);
    // A parent passed to the constructor was set while the base class was being built, too early
    // for event() here to see a ParentChange, so the scroll area is looked for once by hand.
    followScrollArea();
}

OGImageView::~OGImageView()
{
    // The callback of the observation and the event filter both refer to this object, so they are
    // taken down before its members go.
    stopZoomAnimation();
    m_defaultsObservation.reset();
    if (m_clipView)
        m_clipView->removeEventFilter(this);
}

void OGImageView::readUserDefaults()
{
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    m_respectDPI = defaults.boolForKey(RespectDPIUserDefaultsKey);
    m_animatedZooms = defaults.boolForKey(AnimatedZoomsUserDefaultsKey);
}

// MARK: the image

void OGImageView::setImage(const QImage& image)
{
    setImage(image, ImageProperties{});
}

void OGImageView::setImage(const QImage& image, const ImageProperties& properties)
{
    // cacheKey() identifies shared pixel data, not equal pixels: a copy of the current QImage is
    // no change, a second decoding of the same file is one. Returning here sends no notification
    // and leaves a running zoom alone.
    if (image.cacheKey() == m_image.cacheKey() && sameProperties(properties, m_imageProperties))
        return;
    if (image.cacheKey() != m_image.cacheKey()) {
        m_image = image;
        // New pixels have no known type until setImageWithData() records one; new properties for
        // the same pixels keep it.
        m_imageContentType.clear();
    }
    m_imageProperties = properties;
    m_imageError = ImageError::None;
    stopZoomAnimation();
    // Scale and frame are brought up to date before imageDidChange(), so whoever hears of the new
    // image finds the matching geometry.
    displayParametersDidChange();
    update();
    imageDidChange();
}

void OGImageView::imageDidChange()
{
    NotificationCenter::defaultCenter().post(ImageDidChangeNotification, this);
    if (m_delegate)
        m_delegate->imageViewImageDidChangeNotification(this);
    emit imageChanged();
}

void OGImageView::setImageWithData(const QByteArray& data, const QString& type)
{
    const OGImageIO& io = OGImageIO::sharedImageIO();
    if (!type.isEmpty() && !io.isReadableImageType(type)) {
        setImage(QImage());
        // Set after setImage(), which resets the error to None when the image changes.
        m_imageError = ImageError::UnsupportedImageType;
        update();
        return;
    }
    ImageProperties properties;
    const QImage image = io.imageWithData(data, type, &properties);
    if (image.isNull()) {
        setImage(QImage());
        // No data at all is an empty view (an archive whose bytes are still
        // on their way), not a damaged image.
        if (!data.isEmpty())
            m_imageError = ImageError::CannotDecodeImage;
        update();
        return;
    }
    setImage(image, properties);
    m_imageContentType = type;
}

void OGImageView::setImageWithURL(const QString& path)
{
    ImageProperties properties;
    const QImage image = OGImageIO::sharedImageIO().imageWithURL(path, &properties);
    // No content type is recorded on this path, so for newly loaded pixels
    // writablePasteboardTypes() offers PNG and what the delegate adds.
    setImage(image, properties);
}

void OGImageView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

// MARK: geometry

QTransform OGImageView::imageTransform() const
{
    if (m_image.isNull())
        return {};
    const double w = m_image.width();
    const double h = m_image.height();
    const double dpiWidth = m_imageProperties.dpiWidth > 0 ? m_imageProperties.dpiWidth : 72.0;
    const double dpiHeight = m_imageProperties.dpiHeight > 0 ? m_imageProperties.dpiHeight : 72.0;
    // Pixels become square by shrinking the denser axis.
    const double sx = dpiWidth > dpiHeight ? dpiHeight / dpiWidth : 1.0;
    // At 144 by 72 dpi sx is 0.5 and sy is 1, so 200 x 100 pixels take up a square of 100 x 100.
    const double sy = dpiHeight > dpiWidth ? dpiWidth / dpiHeight : 1.0;
    const double W = w * sx;
    const double H = h * sy;

    // The orientations in a space whose y axis points up, with the image
    // drawn upright into (0, 0, w, h): x' = a x + c y + tx, y' = b x + d y + ty.
    int orientation = m_imageProperties.orientation;
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    QTransform oriented;
    // Example with orientation 6 at 72 dpi and 200 x 100 pixels: the top-left corner (0, 0)
    // becomes (0, 100) in the y-up space, (100, 200) after the case below and (100, 0) once
    // flipped back, the top right of a picture 100 wide and 200 high.
    switch (orientation) {
    case 1:
        oriented = QTransform(sx, 0, 0, sy, 0, 0);
        break;
    case 2:
        oriented = QTransform(-sx, 0, 0, sy, W, 0);
        break;
    case 3:
        oriented = QTransform(-sx, 0, 0, -sy, W, H);
        break;
    case 4:
        oriented = QTransform(sx, 0, 0, -sy, 0, H);
        break;
    case 5:
        oriented = QTransform(0, -sx, -sy, 0, H, W);
        break;
    case 6:
        oriented = QTransform(0, -sx, sy, 0, 0, W);
        break;
    case 7:
        oriented = QTransform(0, sx, sy, 0, 0, 0);
        break;
    case 8:
        oriented = QTransform(0, sx, -sy, 0, H, 0);
        break;
    }
    // QImage rows run top down: into the y-up space, through the
    // orientation, and back to rows top down.
    QTransform transform = QTransform(1, 0, 0, -1, 0, h) * oriented;
    // The denser axis was already reduced to the other's density, so the smaller value now holds
    // for both. At 300 dpi the factor is 0.24, and 3000 pixels come to 720 points.
    if (m_respectDPI)
        transform *= QTransform::fromScale(72.0 / std::min(dpiWidth, dpiHeight), 72.0 / std::min(dpiWidth, dpiHeight));
    // Measured after the resolution scaling, or the final flip would not bring the top edge to 0.
    const double displayHeight = transform.mapRect(QRectF(0, 0, w, h)).height();
    return transform * QTransform(1, 0, 0, -1, 0, displayHeight);
}

QSizeF OGImageView::displaySize(double scaleFactor) const
{
    if (m_image.isNull())
        return {0, 0};
    return imageTransform().mapRect(QRectF(0, 0, m_image.width(), m_image.height())).size() * scaleFactor;
}

QRectF OGImageView::imageRect() const
{
    // Centred in the view and rounded to whole points, so that an odd remainder does not put the
    // image on half pixels: 100 wide in a view of 301 starts at 101, not 100.5. An image larger
    // than the view gets a negative origin.
    const QSizeF size = displaySize(m_scaleFactor);
    return {QPointF(std::round((width() - size.width()) / 2), std::round((height() - size.height()) / 2)), size};
}

double OGImageView::zoomToFitScaleFactor() const
{
    // In a scroll view the space to fit is the clip view's: the view's own
    // frame grows with a zoomed-in image, and fitting to it would keep the
    // image as large as it is.
    const QSize frame = isEnclosedInScrollView() ? m_clipView->size() : size();
    if (frame.width() <= 0 || frame.height() <= 0)
        return 1.0;
    const QSizeF display = displaySize(1.0);
    if (display.width() <= 0 || display.height() <= 0)
        return 1.0;
    // The tighter direction decides: 800 x 400 in 400 x 300 gives 0.5 and 0.75, hence 0.5. The
    // result may exceed 1 or the scale limits; the methods that apply it clamp it.
    return std::min(frame.width() / display.width(), frame.height() / display.height());
}

QScrollArea* OGImageView::enclosingScrollArea() const
{
    return m_clipView ? qobject_cast<QScrollArea*>(m_clipView->parentWidget()) : nullptr;
}

bool OGImageView::isEnclosedInScrollView() const
{
    return enclosingScrollArea() != nullptr;
}

void OGImageView::followScrollArea()
{
    QWidget* clip = nullptr;
    // QScrollArea makes its widget a child of the viewport, so the view counts as enclosed only
    // when its parent is that viewport, not when it sits deeper inside.
    if (QWidget* parent = parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(parent->parentWidget()); area && area->viewport() == parent)
            clip = parent;
    if (clip == m_clipView)
        return;
    if (m_clipView)
        m_clipView->removeEventFilter(this);
    m_clipView = clip;
    if (m_clipView)
        m_clipView->installEventFilter(this);
    displayParametersDidChange();
}

void OGImageView::displayParametersDidChange()
{
    if (isEnclosedInScrollView()) {
        const QSize clip = m_clipView->size();
        if (!m_autoscales) {
            const QSizeF display = displaySize(m_scaleFactor);
            // The frame covers at least the clip view, so a small image can be centred, and at
            // least the image, so a large one can be scrolled. With a clip of 400 x 300 and a
            // display size of 640.5 x 200 it becomes 641 x 300.
            resize(std::max(clip.width(), int(std::ceil(display.width()))),
                   std::max(clip.height(), int(std::ceil(display.height()))));
            update();
            return;
        }
        resize(clip);
    }
    if (m_autoscales) {
        // Autoscaling shrinks a large image to fit but never enlarges a small one.
        const double factor = clampedScale(std::min(1.0, zoomToFitScaleFactor()));
        if (factor != m_scaleFactor) {
            m_scaleFactor = factor;
            emit scaleFactorChanged(m_scaleFactor);
        }
    }
    update();
}

QRectF OGImageView::visibleRect() const
{
    if (!isEnclosedInScrollView())
        return rect();
    // Inside the viewport pos() is the negated scroll offset: at (-120, -40) the visible part
    // starts at (120, 40).
    return QRectF(QPointF(-pos()), QSizeF(m_clipView->size())).intersected(rect());
}

void OGImageView::scrollTo(const QPointF& topLeft)
{
    if (QScrollArea* area = enclosingScrollArea()) {
        area->horizontalScrollBar()->setValue(int(std::round(topLeft.x())));
        area->verticalScrollBar()->setValue(int(std::round(topLeft.y())));
    }
}

// MARK: scaling

void OGImageView::setScaleFactor(double factor)
{
    // Autoscaling has to go first; left on, the layout in applyScaleFactor() would replace the
    // factor by the fitting one.
    setAutoscales(false);
    applyScaleFactor(factor);
}

void OGImageView::applyScaleFactor(double factor)
{
    factor = clampedScale(factor);
    if (factor == m_scaleFactor)
        return;
    // Keep the image point at the centre of what is visible where it is.
    const QPointF centre = visibleRect().center() / m_scaleFactor;
    m_scaleFactor = factor;
    displayParametersDidChange();
    // Read again, since the layout may have resized the view and moved it. Going from 1 to 2 with
    // (150, 100) in the middle puts that point at (300, 200); with 200 x 100 visible the view
    // scrolls to (200, 150).
    const QRectF visible = visibleRect();
    scrollTo(centre * factor - QPointF(visible.width() / 2, visible.height() / 2));
    emit scaleFactorChanged(m_scaleFactor);
}

void OGImageView::setAutoscales(bool autoscales)
{
    if (autoscales == m_autoscales)
        return;
    m_autoscales = autoscales;
    // A running zoom would keep setting its own scale against the fitted one.
    if (autoscales)
        stopZoomAnimation();
    displayParametersDidChange();
    scheduleDisplayOptionsSave();
}

bool OGImageView::isZoomAnimationRunning() const
{
    return m_zoomAnimation && m_zoomAnimation->state() == QAbstractAnimation::Running;
}

void OGImageView::stopZoomAnimation()
{
    if (!m_zoomAnimation)
        return;
    // Cleared before stop(), because the animation's handlers compare their animation with this
    // member and do nothing once it differs. deleteLater() is used as the call may come from
    // within one of the animation's own signals.
    QVariantAnimation* animation = m_zoomAnimation;
    m_zoomAnimation = nullptr;
    animation->stop();
    animation->deleteLater();
}

void OGImageView::zoomTo(double target)
{
    // Stopped first, so that a new zoom sets out from the scale on the screen at this moment.
    stopZoomAnimation();
    if (!m_animatedZooms) {
        setScaleFactor(target);
        return;
    }
    setAutoscales(false);
    target = clampedScale(target);
    const double start = m_scaleFactor;
    if (target == start)
        return;
    // One step (a ratio of 1.41421) takes the whole time; smaller steps less,
    // but never so little that the zoom is not seen.
    const double ratio = std::max(start / target, target / start);
    // Zooming in and out by the same ratio takes the same time. A ratio of 1.2 gets 0.2 / 0.41421,
    // about 48 % of the full duration, unless the minimum is longer; ratios over 1.41421 are held
    // to the full duration.
    const double seconds =
        std::clamp(ZoomAnimationDuration * (ratio - 1.0) / 0.41421, MinimumZoomDuration, ZoomAnimationDuration);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(start);
    animation->setEndValue(target);
    animation->setDuration(int(std::round(seconds * 1000)));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant& value) {
        if (animation == m_zoomAnimation)
            applyScaleFactor(value.toDouble());
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        if (animation != m_zoomAnimation)
            return;
        m_zoomAnimation = nullptr;
        animation->deleteLater();
        // With the animation gone usesFastScaling() may turn false, so one more repaint brings
        // smooth scaling back; the zoom commands are revalidated at the final scale.
        update();
        ui::validateActions();
    });
    // Assigned before start(), which can deliver the first value at once; the handler would drop
    // it while the member is unset.
    m_zoomAnimation = animation;
    animation->start();
}

void OGImageView::zoomIn()
{
    // Pressed again during a running zoom, this steps on from the scale reached so far, not from
    // that zoom's target.
    zoomTo(m_scaleFactor * ZoomStepFactor);
}

void OGImageView::zoomOut()
{
    zoomTo(m_scaleFactor / ZoomStepFactor);
}

void OGImageView::zoomToActualSize()
{
    zoomTo(1.0);
}

void OGImageView::zoomToFit()
{
    zoomTo(zoomToFitScaleFactor());
}

void OGImageView::toggleAutoscales()
{
    setAutoscales(!m_autoscales);
}

bool OGImageView::canZoom() const
{
    // The zoom commands need a scroll view, while the pinch in event() asks for an image and user
    // scaling alone.
    return hasImage() && isEnclosedInScrollView() && m_allowsUserScaling;
}

bool OGImageView::canZoomToActualSize() const
{
    return canZoom() && differs(m_scaleFactor, 1.0);
}

bool OGImageView::canZoomToFit() const
{
    return canZoom() && differs(m_scaleFactor, zoomToFitScaleFactor());
}

bool OGImageView::canZoomIn() const
{
    return canZoom() && m_scaleFactor < MaximumScaleFactor;
}

bool OGImageView::canZoomOut() const
{
    return canZoom() && m_scaleFactor > MinimumScaleFactor;
}

// MARK: scrolling

void OGImageView::scrollToBeginningOfDocument()
{
    scrollTo({0, 0});
}

void OGImageView::scrollToEndOfDocument()
{
    scrollTo({double(width()), double(height())});
}

void OGImageView::scrollPageUp()
{
    const QRectF visible = visibleRect();
    scrollTo(visible.topLeft() - QPointF(0, visible.height()));
}

void OGImageView::scrollPageDown()
{
    const QRectF visible = visibleRect();
    scrollTo(visible.topLeft() + QPointF(0, visible.height()));
}

// MARK: display options

void OGImageView::setAutosaveName(const QString& name)
{
    if (name == m_autosaveName)
        return;
    m_autosaveName = name;
    // An empty name turns saving off; the current options stay as they are.
    if (name.isEmpty())
        return;
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(DisplayOptionsKeyFormat.arg(name));
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    // While this is set, scheduleDisplayOptionsSave() does nothing, so options just read are not
    // written straight back. The local object clears it on each way out.
    m_isLoadingDisplayOptions = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_isLoadingDisplayOptions};
    setDisplayOptions(stored.toMap());
}

QVariantMap OGImageView::displayOptions() const
{
    return {{QStringLiteral("autoscales"), m_autoscales}};
}

void OGImageView::setDisplayOptions(const QVariantMap& options)
{
    const auto autoscales = options.constFind(QStringLiteral("autoscales"));
    if (autoscales != options.constEnd())
        if (const auto value = UserDefaults::boolValue(*autoscales))
            setAutoscales(*value);
}

void OGImageView::scheduleDisplayOptionsSave()
{
    if (m_autosaveName.isEmpty() || m_isLoadingDisplayOptions)
        return;
    m_displayOptionsSave.schedule();
}

void OGImageView::saveDisplayOptions()
{
    if (!m_autosaveName.isEmpty())
        UserDefaults::standardUserDefaults().setObject(DisplayOptionsKeyFormat.arg(m_autosaveName), displayOptions());
}

// MARK: drawing

bool OGImageView::usesFastScaling() const
{
    // Enlarged images show their pixels as sharp squares even at rest; smooth scaling is kept for
    // a scale of 1 or less with nothing moving.
    return m_resizing || isZoomAnimationRunning() || m_scaleFactor > 1.0;
}

void OGImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawContents(painter, true);
}

void OGImageView::drawContents(QPainter& painter, bool toScreen)
{
    // The constructor sets WA_OpaquePaintEvent, so on the screen this fill has to cover the whole
    // view. In print the paper stays as it is.
    if (toScreen)
        painter.fillRect(rect(), m_backgroundColor);
    if (hasImage())
        drawImage(painter);
    else
        drawEmptyState(painter);
}

void OGImageView::drawImage(QPainter& painter)
{
    if (m_image.isNull())
        return;
    const QRectF target = imageRect();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !usesFastScaling());
    // The order is orientation and resolution, then the scale, then the move to the centred
    // origin, which is already in scaled points. Passing true combines this with the painter's
    // transform; replacing it would lose the device scale that print() sets.
    painter.setTransform(imageTransform() * QTransform::fromScale(m_scaleFactor, m_scaleFactor)
                             * QTransform::fromTranslate(target.x(), target.y()),
                         true);
    painter.drawImage(QPointF(0, 0), m_image);
    painter.restore();
}

QString OGImageView::errorText() const
{
    switch (m_imageError) {
    case ImageError::UnsupportedImageType:
        return ui::localizedString(QStringLiteral("Unsupported Image Type"));
    case ImageError::CannotDecodeImage:
        return ui::localizedString(QStringLiteral("Cannot Decode Image"));
    case ImageError::None:
        break;
    }
    return {};
}

void OGImageView::drawEmptyState(QPainter& painter)
{
    const QString text = errorText();
    if (text.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setPixelSize(18);
    const QFontMetricsF metrics(font);
    const QRectF inset = QRectF(rect()).adjusted(10, 0, -10, 0);
    const qreal lineHeight = metrics.height();
    const QRectF line(inset.left(), inset.top() + (inset.height() - lineHeight) / 2, inset.width(), lineHeight);
    painter.save();
    painter.setFont(font);
    painter.setPen(whiteColour(1.0, 0.9));
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, line.width())));
    painter.restore();
}

// MARK: events

void OGImageView::noteResizing()
{
    m_resizing = true;
    m_resizeEnded.scheduleAfter(ResizeSettleMs);
}

void OGImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In a scroll view the clip view's size decides; the view's own frame
    // changes are the result of that.
    if (!isEnclosedInScrollView()) {
        noteResizing();
        displayParametersDidChange();
    }
}

bool OGImageView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        followScrollArea();
        break;
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_allowsUserScaling && hasImage()) {
            // The gesture reports a difference, not a factor: a value of 0.1 takes a scale of 1.0
            // to 1.1. The call clamps the sum and turns autoscaling off.
            setScaleFactor(m_scaleFactor + gesture->value());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool OGImageView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_clipView && event->type() == QEvent::Resize) {
        // Scroll bars coming and going resize the clip view too, but only a
        // change of the scroll view itself is the window being resized.
        if (QScrollArea* area = enclosingScrollArea(); area && area->size() != m_scrollAreaSize) {
            m_scrollAreaSize = area->size();
            noteResizing();
        }
        // The layout follows even when just scroll bars changed the clip, but without the switch
        // to fast scaling. The event itself goes on to the viewport.
        displayParametersDidChange();
    }
    return QWidget::eventFilter(watched, event);
}

void OGImageView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Home:
        scrollToBeginningOfDocument();
        return;
    case Qt::Key_End:
        scrollToEndOfDocument();
        return;
    case Qt::Key_PageUp:
        scrollPageUp();
        return;
    case Qt::Key_PageDown:
        scrollPageDown();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool OGImageView::canDragImageFrom(const QPoint& position) const
{
    return hasImage() && imageRect().contains(position);
}

void OGImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && canDragImageFrom(event->position().toPoint())) {
        m_dragDetector.mousePress(event);
        // The press is kept for the drag's hot spot: by the time the detector decides on a drag,
        // the pointer has moved on.
        m_pressPosition = event->position().toPoint();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OGImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragDetector.mouseMove(event) != DragDetector::Decision::Drag) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    QMimeData* mimeData = createMimeData();
    if (!mimeData)
        return;
    double thumbnailScale = 1.0;
    const QImage thumbnail = dragThumbnail(&thumbnailScale);
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData);
    drag->setPixmap(QPixmap::fromImage(thumbnail));
    // The point of the image under the pointer stays under it, at the
    // thumbnail's scale.
    const QPointF inImage = (QPointF(m_pressPosition) - imageRect().topLeft()) / m_scaleFactor * thumbnailScale;
    // Pressed at (110, 70) with the image at (10, 20), a scale of 0.5 and a thumbnail scale of
    // 0.25, the spot is (100, 50) / 0.5 * 0.25 = (50, 25).
    drag->setHotSpot(inImage.toPoint());
    // The call returns when the drag is over; Qt then disposes of the QDrag, which owns the mime
    // data.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void OGImageView::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragDetector.mouseRelease(event);
    QWidget::mouseReleaseEvent(event);
}

QMenu* OGImageView::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto add = [menu](const char* key, const char* action) {
        QAction* item = menu->addAction(ui::localizedString(QString::fromLatin1(key), QStringLiteral("OGImageView")));
        // The items have no slots connected here; their names match those in registerActions(),
        // where the commands are performed and validated.
        ui::setActionName(item, QString::fromLatin1(action));
        return item;
    };
    add("ACTUAL_SIZE", "zoomToActualSize");
    add("ZOOM_TO_FIT", "zoomToFit");
    add("ZOOM_IN", "zoomIn");
    add("ZOOM_OUT", "zoomOut");
    menu->addSeparator();
    add("AUTOMATICALLY_RESIZE", "toggleAutoscales")->setCheckable(true);
    return menu;
}

void OGImageView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    QMenu* shown = menu;
    // Three answers: nothing keeps the standard menu, a null menu shows none, and another menu
    // takes its place. The standard menu is deleted here if it is not the one shown.
    if (m_delegate)
        if (const auto chosen = m_delegate->imageViewMenuForEvent(this, menu, event))
            shown = *chosen;
    if (shown != menu)
        delete menu;
    if (!shown)
        return;
    // popup() returns at once, so our own menu deletes itself when closed; a menu of the
    // delegate's is left to its owner.
    if (shown == menu)
        menu->setAttribute(Qt::WA_DeleteOnClose);
    ui::MenuMnemonics::manage(shown);
    shown->popup(event->globalPos());
    event->accept();
}

// MARK: pasteboard

QStringList OGImageView::writablePasteboardTypes() const
{
    if (!hasImage())
        return {};
    // An image that came as PNG is not listed twice; one that came as JPEG is listed as PNG and
    // JPEG. The delegate's types follow, minus those already there in whatever case.
    QStringList types{ImageType::PNG};
    if (!m_imageContentType.isEmpty() && !ImageType::conformsTo(m_imageContentType, ImageType::PNG))
        types.append(m_imageContentType);
    if (m_delegate)
        for (const QString& type : m_delegate->imageViewWritablePasteboardTypes(const_cast<OGImageView*>(this)))
            if (!types.contains(type, Qt::CaseInsensitive))
                types.append(type);
    return types;
}

bool OGImageView::writeImageToPasteboard(QMimeData* mimeData, const QString& type)
{
    if (!mimeData || !hasImage())
        return false;
    const OGImageIO& io = OGImageIO::sharedImageIO();
    if (type.compare(ImageType::PNG, Qt::CaseInsensitive) == 0) {
        // PNG records no orientation: the copy is written turned upright.
        ImageProperties upright = m_imageProperties;
        // The pixels in m_image are as stored, with the turning left to imageTransform().
        // orientedImage() turns the pixels themselves, and the properties must then say 1 or the
        // turn would count twice.
        upright.orientation = 1;
        const QImage image = ImageSource::Decoded{m_image, m_imageContentType, m_imageProperties}.orientedImage();
        const auto data = io.dataRepresentationOfType(ImageType::PNG, image, upright);
        if (!data)
            return false;
        mimeData->setData(ImagePasteboard::formatForType(ImageType::PNG), *data);
        return true;
    }
    if (!m_imageContentType.isEmpty() && type.compare(m_imageContentType, Qt::CaseInsensitive) == 0) {
        auto data = io.dataRepresentationOfType(type, m_image, m_imageProperties);
        if (!data)
            return false;
        if (ImageType::conformsTo(type, ImageType::PICT))
            *data = OGImageIO::pasteboardRepresentationFromPICTData(*data);
        mimeData->setData(ImagePasteboard::formatForType(type), *data);
        return true;
    }
    return m_delegate && m_delegate->imageViewWriteDataToPasteboard(this, mimeData, type);
}

QMimeData* OGImageView::createMimeData()
{
    const QStringList types = writablePasteboardTypes();
    if (types.isEmpty())
        return nullptr;
    auto* mimeData = new QMimeData;
    // A type that cannot be written is left out and the others still go through. The caller owns
    // the result until it hands it to the drag or the clipboard.
    for (const QString& type : types)
        writeImageToPasteboard(mimeData, type);
    return mimeData;
}

void OGImageView::copy()
{
    if (QMimeData* mimeData = createMimeData())
        QGuiApplication::clipboard()->setMimeData(mimeData);
}

// MARK: drag thumbnail

double OGImageView::dragThumbnailLimit()
{
    registerUserDefaults();
    const double limit = UserDefaults::standardUserDefaults().doubleForKey(DragThumbnailSizeUserDefaultsKey);
    // A value outside 32 to 512 falls back to 256 rather than to the nearer bound: 600 gives 256,
    // not 512.
    return (limit < 32 || limit > 512) ? 256.0 : limit;
}

QImage OGImageView::dragThumbnail(double* thumbnailScale) const
{
    if (!hasImage())
        return {};
    const double limit = dragThumbnailLimit();
    const QSizeF display = displaySize(1.0);
    const double larger = std::max(display.width(), display.height());
    // Reduced to the limit but not enlarged: 1024 x 512 with a limit of 256 gives 0.25 and a
    // thumbnail of 256 x 128. The size below is held to at least 1 pixel, as an image without area
    // cannot be painted on.
    const double scale = larger > limit ? limit / larger : 1.0;
    if (thumbnailScale)
        *thumbnailScale = scale;
    const QSize size(std::max(1, int(std::ceil(display.width() * scale))),
                     std::max(1, int(std::ceil(display.height() * scale))));
    QImage thumbnail(size, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(DragThumbnailOpacity);
    painter.setTransform(imageTransform() * QTransform::fromScale(scale, scale));
    painter.drawImage(QPointF(0, 0), m_image);
    return thumbnail;
}

// MARK: printing

bool OGImageView::print(const ui::PrintTarget& target, double scalingFactor)
{
    if (!target.device)
        return false;
    // A factor of 0 would divide the printable area by zero, and a negative
    // one turn it inside out: both print at full size, as every print does.
    scalingFactor = ui::PrintOperation::sanitizedScale(scalingFactor);
    // Without a parent the view takes the size of the page and fits its image there; with one it
    // prints at the frame it has. 540 x 720 printable points at a factor of 0.5 give a view of
    // 1080 x 1440, which the painter's scale below brings back to the page.
    if (!parentWidget()) {
        const QSizeF printable = target.pageLayout().paintRect(QPageLayout::Point).size() / scalingFactor;
        resize(std::max(1, int(std::floor(printable.width()))), std::max(1, int(std::floor(printable.height()))));
        // Assigned directly: setAutoscales() would also schedule a save, turning a print into a
        // stored preference.
        m_autoscales = true;
        displayParametersDidChange();
    }
    QPainter painter;
    if (!painter.begin(target.device))
        return false;
    // The view's points onto the printer's device pixels.
    const double deviceScale = target.resolution / 72.0 * scalingFactor;
    painter.scale(deviceScale, deviceScale);
    drawContents(painter, false);
    return painter.end();
}

// MARK: actions

void OGImageView::registerActions()
{
    using Check = bool (OGImageView::*)() const;
    const auto add = [this](const char* name, void (OGImageView::*perform)(), Check check) {
        // A null check leaves the command enabled at all times, as for the scrolling commands
        // below.
        handleAction(
            QString::fromLatin1(name), [this, perform](QObject*) { (this->*perform)(); },
            [this, check](ui::ValidatedItem& item) { item.enabled = !check || (this->*check)(); });
    };
    add("copy", &OGImageView::copy, &OGImageView::canCopy);
    add("zoomToActualSize", &OGImageView::zoomToActualSize, &OGImageView::canZoomToActualSize);
    add("zoomToFit", &OGImageView::zoomToFit, &OGImageView::canZoomToFit);
    add("zoomIn", &OGImageView::zoomIn, &OGImageView::canZoomIn);
    add("zoomOut", &OGImageView::zoomOut, &OGImageView::canZoomOut);
    add("scrollToBeginningOfDocument", &OGImageView::scrollToBeginningOfDocument, nullptr);
    add("scrollToEndOfDocument", &OGImageView::scrollToEndOfDocument, nullptr);
    add("scrollPageUp", &OGImageView::scrollPageUp, nullptr);
    add("scrollPageDown", &OGImageView::scrollPageDown, nullptr);
    // Registered apart from the rest because its validator sets the check mark as well.
    handleAction(
        QStringLiteral("toggleAutoscales"), [this](QObject*) { toggleAutoscales(); },
        [this](ui::ValidatedItem& item) {
            item.enabled = canToggleAutoscales();
            item.state = m_autoscales ? Qt::Checked : Qt::Unchecked;
        });
}
