/*
 * Paints a one-line message over a filled background. The setters store a value and schedule a
 * repaint; painting then measures the stored font afresh, so no layout is cached.
 */
#include "appkit/views/OGPlaceholderView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr qreal HorizontalInset = 10;

QFont defaultPlaceholderFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(18);
    return font;
}

} // namespace

OGPlaceholderView::OGPlaceholderView(QWidget* parent)
    : QWidget(parent), m_font(defaultPlaceholderFont()), m_textColor(Qt::lightGray), m_backgroundColor(Qt::white)
{
    // Qt no longer clears the background before painting, so paintEvent() must cover every pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OGPlaceholderView::setText(const QString& text)
{
    m_text = text;
    update();
}

void OGPlaceholderView::setFont(const QFont& font)
{
    m_font = font;
    update();
}

void OGPlaceholderView::setTextColor(const QColor& colour)
{
    m_textColor = colour;
    update();
}

void OGPlaceholderView::setBackgroundColor(const QColor& colour)
{
    m_backgroundColor = colour;
    update();
}

QRectF OGPlaceholderView::textRect() const
{
    const qreal textHeight = QFontMetricsF(m_font).height();
    const qreal inset = (height() - textHeight) / 2;
    // A line taller than the view is not drawn at all, rather than clipped.
    if (inset < 0)
        return {};
    const QRectF rect = QRectF(this->rect()).adjusted(HorizontalInset, inset, -HorizontalInset, -inset);
    return rect.height() > 0 && rect.width() > 0 ? rect : QRectF();
}

void OGPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Must precede the early return, or an empty message would leave stale pixels.
    painter.fillRect(rect(), m_backgroundColor);
    const QRectF where = textRect();
    if (m_text.isEmpty() || where.isEmpty())
        return;
    painter.setFont(m_font);
    painter.setPen(m_textColor);
    // Measured with the same font the painter uses, so the shortened text fits.
    const QString shown = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, where.width());
    painter.drawText(where, Qt::AlignCenter | Qt::TextSingleLine, shown);
}
