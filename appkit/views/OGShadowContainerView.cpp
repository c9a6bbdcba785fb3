/*
 * Remembers which direct subview is being edited and paints a blurred shadow, a white field and a
 * frame behind it. Focus changes, window activation and the fields' own reports lead to
 * updateFocusedSubview, which finds the candidate with computeFocusedSubview and hands it to
 * setFocusedSubview; that one moves the event filter and asks for a repaint. Painting works the
 * field out afresh from the subview's current geometry, so no rectangle is stored. A class has to
 * be registered before its subviews can take part.
 */
#include "appkit/views/OGShadowContainerView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/views/OGShadowContentSizing.h"

#include <QApplication>
#include <QChildEvent>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// A static inside the function is built on the first call, so a class can be registered even while
// other files' globals are still being initialised. All containers share the set.
QSet<const QMetaObject*>& shadowViewClasses()
{
    static QSet<const QMetaObject*> classes;
    return classes;
}

constexpr qreal FieldOutset = 2;

// One pass of a running-average blur over the alpha of a single-colour
// image, along rows or columns.
void boxBlurAlpha(std::vector<int>& alpha, int width, int height, int radius, bool horizontal)
{
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const auto at = [&](int line, int i) -> int& {
        return horizontal ? alpha[size_t(line * width + i)] : alpha[size_t(i * width + line)];
    };
    // The line is copied because the averages are written over pixels that the sliding sum still
    // has to subtract.
    std::vector<int> source(static_cast<size_t>(length));
    const int span = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i)
            source[size_t(i)] = at(line, i);
        int sum = 0;
        // The first window is centred on pixel 0, and positions outside the line count as
        // transparent but still divide the sum. With radius 2 the span is 5, so the first of a
        // long run of 255s after a transparent stretch gets 3 * 255 / 5 = 153.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? source[size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(line, i) = sum / span;
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            if (leaving >= 0)
                sum -= source[size_t(leaving)];
            if (entering < length)
                sum += source[size_t(entering)];
        }
    }
}

// A soft shadow of a rectangle: the rectangle in the colour, blurred with
// two box passes of half the radius each way (close to a Gaussian of it).
QImage shadowImage(const QSize& size, int radius, const QColor& colour)
{
    // The margin gives the blur room to spread: radius 4 makes passes of 2, and two rounds reach 4
    // pixels out on each side.
    const int width = size.width() + 2 * radius;
    const int height = size.height() + 2 * radius;
    std::vector<int> alpha(size_t(width * height), 0);
    for (int y = radius; y < radius + size.height(); ++y)
        std::fill_n(alpha.begin() + y * width + radius, size.width(), 255);
    const int pass = std::max(1, radius / 2);
    for (int round = 0; round < 2; ++round) {
        boxBlurAlpha(alpha, width, height, pass, true);
        boxBlurAlpha(alpha, width, height, pass, false);
    }
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] =
                qRgba(colour.red(), colour.green(), colour.blue(), alpha[size_t(y * width + x)] * colour.alpha() / 255);
    }
    return image;
}

} // namespace

OGShadowContainerView::OGShadowContainerView(QWidget* parent) : OGColorBackgroundView(parent)
{
    connect(qApp, &QApplication::focusChanged, this, [this] { updateFocusedSubview(); });
}

OGShadowContainerView::~OGShadowContainerView() = default;

void OGShadowContainerView::registerShadowViewClass(const QMetaObject& viewClass)
{
    shadowViewClasses().insert(&viewClass);
}

bool OGShadowContainerView::isShadowViewClass(const QMetaObject* viewClass)
{
    for (const QMetaObject* meta = viewClass; meta; meta = meta->superClass())
        if (shadowViewClasses().contains(meta))
            return true;
    return false;
}

QColor OGShadowContainerView::shadowColor()
{
    return whiteColour(0.5);
}

QColor OGShadowContainerView::fieldBorderColor(bool windowIsActive)
{
    return windowIsActive ? whiteColour(0.6) : lightGrayBorderColor();
}

QWidget* OGShadowContainerView::computeFocusedSubview() const
{
    // The window's focus widget stays when the window is deactivated: the
    // field is still the one being edited, only drawn without its shadow.
    QWidget* focus = window()->focusWidget();
    // Climbs to the direct child that holds the focus widget; when the focus lies elsewhere, or on
    // the container itself, the climb runs out at null. A window parented to the container is
    // ruled out, since it is not drawn inside it.
    while (focus && focus->parentWidget() != this)
        focus = focus->parentWidget();
    if (!focus || focus->isWindow() || !isShadowViewClass(focus->metaObject()))
        return nullptr;
    return focus;
}

void OGShadowContainerView::updateFocusedSubview()
{
    setFocusedSubview(computeFocusedSubview());
}

void OGShadowContainerView::setFocusedSubview(QWidget* subview)
{
    if (subview == m_focusedSubview)
        return;
    if (m_focusedSubview)
        m_focusedSubview->removeEventFilter(this);
    m_focusedSubview = subview;
    // Its moves and resizes move the field.
    if (subview)
        subview->installEventFilter(this);
    update();
}

void OGShadowContainerView::subviewDidBecomeFirstResponder(QWidget*)
{
    updateFocusedSubview();
}

void OGShadowContainerView::subviewDidResignFirstResponder(QWidget* subview)
{
    // A late resign from a field that has already lost its place changes nothing.
    if (subview == m_focusedSubview)
        updateFocusedSubview();
}

void OGShadowContainerView::subviewDidChangeContentSizeForShadow(QWidget* subview)
{
    if (subview == m_focusedSubview)
        update();
}

QRectF OGShadowContainerView::shadowFieldRect() const
{
    QWidget* subview = m_focusedSubview;
    if (!subview || subview->isHidden())
        return {};
    // A frame of 200 by 30 at (10, 10) with content of 80 by 20 gives height 20 and top 10 + (30 -
    // 20) / 2 = 15; the outset then makes it 84 by 24 at (8, 13). Content larger than the frame is
    // cut to the frame.
    QRectF frame = subview->geometry();
    if (const auto* sizing = dynamic_cast<const OGShadowContentSizing*>(subview)) {
        const QSizeF content = sizing->contentSizeForShadow();
        // The text of a line edit is centred vertically, so a lower field stays on it.
        const qreal height = std::min(frame.height(), content.height());
        frame = QRectF(frame.left(), frame.top() + (frame.height() - height) / 2,
                       std::min(frame.width(), content.width()), height);
    }
    return frame.adjusted(-FieldOutset, -FieldOutset, FieldOutset, FieldOutset);
}

bool OGShadowContainerView::drawsShadow() const
{
    return m_focusedSubview && isActiveWindow();
}

void OGShadowContainerView::drawField(QPainter& painter)
{
    const QRectF field = shadowFieldRect();
    if (field.isEmpty())
        return;
    const bool active = isActiveWindow();
    if (active) {
        const QRect whole = field.toAlignedRect();
        const QImage shadow = shadowImage(whole.size(), ShadowBlurRadius, shadowColor());
        // The image is larger than the field by the blur radius on each side, so it starts that
        // much further left and up before the downward offset.
        painter.drawImage(QPointF(whole.left() - ShadowBlurRadius, whole.top() - ShadowBlurRadius + ShadowOffsetY),
                          shadow);
    }
    // Whole pixels, so that the one-point frame is one crisp line.
    const QRect whole = field.toAlignedRect();
    painter.fillRect(whole, Qt::white);
    const QColor border = fieldBorderColor(active);
    painter.fillRect(QRect(whole.left(), whole.top(), whole.width(), 1), border);
    // QRect's bottom() and right() are the last row and column inside the rectangle, so these
    // lines stay on the white.
    painter.fillRect(QRect(whole.left(), whole.bottom(), whole.width(), 1), border);
    painter.fillRect(QRect(whole.left(), whole.top(), 1, whole.height()), border);
    painter.fillRect(QRect(whole.right(), whole.top(), 1, whole.height()), border);
}

void OGShadowContainerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The field goes over the background but under the border and bevel, which it would otherwise
    // cover where they meet.
    drawBackground(painter);
    drawField(painter);
    drawBorder(painter);
    drawBevel(painter);
}

void OGShadowContainerView::changeEvent(QEvent* event)
{
    OGColorBackgroundView::changeEvent(event);
    // Shadow and frame colour depend on activation, so the field is repainted even when the same
    // subview stays focused.
    if (event->type() == QEvent::ActivationChange) {
        updateFocusedSubview();
        if (m_focusedSubview)
            update();
    }
}

void OGShadowContainerView::childEvent(QChildEvent* event)
{
    OGColorBackgroundView::childEvent(event);
    // A subview that leaves for another parent must give up the filter, or its moves would go on
    // repainting this container.
    if (event->type() == QEvent::ChildRemoved && event->child() == m_focusedSubview)
        setFocusedSubview(nullptr);
}

bool OGShadowContainerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_focusedSubview) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            update();
            break;
        default:
            break;
        }
    }
    return OGColorBackgroundView::eventFilter(watched, event);
}

OGShadowContainerView* enclosingShadowContainerView(const QWidget* view)
{
    return view ? qobject_cast<OGShadowContainerView*>(view->parentWidget()) : nullptr;
}
