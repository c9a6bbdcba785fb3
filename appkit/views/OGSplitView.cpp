/*
 * Adds a custom divider look and saved pane positions to the platform's splitter. The handles made
 * by createHandle call back into drawDividerInRect to paint, and into the drag flag, the resize
 * signals and saveDividerPositions while the mouse is at work. Positions travel as one text per
 * pane through the user defaults; restoreDividerPositions reads them back at once if the view is
 * visible when it gets its name, else on the next show.
 */
#include "appkit/views/OGSplitView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"
#include "appkit/views/OGSplitViewDivider.h"
#include "platform/core/UserDefaults.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double GradientDividerThickness = 10;

// "OGSplitViewSmallKnob": a small dimple in the middle of a gradient divider.
const QImage& smallKnob()
{
    static const QImage knob = [] {
        QImage image(6, 6, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The light disc lies a little right and down of the dark one drawn over it, so a bright
        // rim shows along the lower right edge.
        painter.setBrush(whiteColour(1.0, 0.9));
        painter.drawEllipse(QRectF(1, 1, 5, 5));
        painter.setBrush(whiteColour(0.45));
        painter.drawEllipse(QRectF(0.5, 0.5, 4.5, 4.5));
        return image;
    }();
    return knob;
}

} // namespace

OGSplitView::OGSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    connect(this, &QSplitter::splitterMoved, this, [this] {
        // A drag saves once, when it ends.
        if (!m_handlingMouseDownEvent)
            saveDividerPositions();
    });
}

OGSplitView::OGSplitView(QWidget* parent) : OGSplitView(Qt::Horizontal, parent) {}

QSplitterHandle* OGSplitView::createHandle()
{
    return new OGSplitViewDivider(orientation(), this);
}

double OGSplitView::dividerThickness() const
{
    return m_customThickness.value_or(handleWidth());
}

void OGSplitView::setDividerThickness(double thickness)
{
    if (m_customThickness && *m_customThickness == thickness)
        return;
    m_customThickness = thickness;
    // The handle takes whole pixels while the exact value is kept: 2.5 is laid out as 3, and
    // dividerThickness() still answers 2.5.
    setHandleWidth(int(std::lround(thickness)));
    update();
}

void OGSplitView::setDrawsDividerUsingGradient(bool draws)
{
    m_drawsDividerUsingGradient = draws;
    // A thickness set earlier wins. The one given here counts as custom from then on, and stays
    // when the gradient is switched off.
    if (draws && !m_customThickness)
        setDividerThickness(GradientDividerThickness);
    for (int index = 0; index < count(); ++index)
        handle(index)->update();
}

void OGSplitView::setDividerColor(const QColor& colour)
{
    m_dividerColor = colour;
    for (int index = 0; index < count(); ++index)
        handle(index)->update();
}

void OGSplitView::drawDividerInRect(QPainter& painter, const QRect& rect, bool& drawnByPlatform) const
{
    // Set on each call, so the caller can rely on it to decide whether the platform must paint the
    // divider instead.
    drawnByPlatform = false;
    if (!m_drawsDividerUsingGradient) {
        if (m_dividerColor.isValid())
            painter.fillRect(rect, m_dividerColor);
        else
            drawnByPlatform = true;
        return;
    }
    painter.fillRect(rect, topDownGradient(twoColourGradient(whiteColour(0.99), whiteColour(0.87)), QRectF(rect)));
    const QImage& knob = smallKnob();
    painter.drawImage(
        QPointF(rect.x() + (rect.width() - knob.width()) / 2.0, rect.y() + (rect.height() - knob.height()) / 2.0),
        knob);
    if (isVertical()) {
        painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), darkGrayBorderColor());
        painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), darkGrayBorderColor());
    } else {
        painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), darkGrayBorderColor());
        painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), darkGrayBorderColor());
    }
}

QString OGSplitView::autosaveKey(const QString& name)
{
    return QStringLiteral("NSSplitView Subview Frames ") + name;
}

void OGSplitView::setAutosaveName(const QString& name)
{
    m_autosaveName = name;
    if (name.isEmpty())
        return;
    // Panes may still be missing at this point, so a restore that fails, or would come before the
    // view is visible, is left for showEvent.
    if (!isVisible() || !restoreDividerPositions())
        m_restorePending = true;
}

void OGSplitView::saveDividerPositions() const
{
    if (m_autosaveName.isEmpty() || count() == 0)
        return;
    QStringList frames;
    for (int index = 0; index < count(); ++index) {
        const QWidget* pane = widget(index);
        const QRect frame = pane->geometry();
        frames << QString::asprintf("%f, %f, %f, %f, %s, NO", double(frame.x()), double(frame.y()),
                                    double(frame.width()), double(frame.height()), pane->isHidden() ? "YES" : "NO");
    }
    UserDefaults::standardUserDefaults().setObject(autosaveKey(m_autosaveName), frames);
}

bool OGSplitView::restoreDividerPositions()
{
    if (m_autosaveName.isEmpty())
        return false;
    const QStringList frames = UserDefaults::standardUserDefaults().stringArrayForKey(autosaveKey(m_autosaveName));
    if (frames.isEmpty() || frames.size() != count())
        return false;
    // Everything is parsed before any pane is touched, so a malformed text leaves the view as it
    // is. With panes side by side, "0, 0, 120, 300, NO, NO" yields size 120 and a shown pane; with
    // panes one above the other it yields 300.
    QList<int> sizes;
    QList<bool> hidden;
    for (const QString& frame : frames) {
        const QStringList parts = frame.split(QLatin1Char(','));
        if (parts.size() < 4)
            return false;
        bool widthOK = false;
        bool heightOK = false;
        const double width = parts[2].trimmed().toDouble(&widthOK);
        const double height = parts[3].trimmed().toDouble(&heightOK);
        if (!widthOK || !heightOK || width < 0 || height < 0)
            return false;
        sizes << int(std::lround(isVertical() ? width : height));
        hidden << (parts.size() > 4 && parts[4].trimmed() == QLatin1String("YES"));
    }
    // Visibility comes first, because the splitter shares its room among the panes that are not
    // hidden.
    for (int index = 0; index < count(); ++index)
        widget(index)->setHidden(hidden[index]);
    setSizes(sizes);
    return true;
}

void OGSplitView::resizeEvent(QResizeEvent* event)
{
    emit willResizeSubviews();
    QSplitter::resizeEvent(event);
    emit didResizeSubviews();
}

void OGSplitView::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    if (m_restorePending) {
        // Cleared before the attempt, so a failed restore is not repeated on later shows.
        m_restorePending = false;
        restoreDividerPositions();
    }
}
