#include "appkit/views/OGGlassView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"

#include <QHash>
#include <QPainter>

namespace {

constexpr int CapWidth = 2;

// The gloss: a bright upper half over a slightly darker lower half, edged
// by a light line on top and a grey one at the bottom.
void paintGlass(QPainter& painter, const QRect& area)
{
    const int half = area.height() / 2;
    const QRect upper(area.left(), area.top(), area.width(), half);
    const QRect lower(area.left(), area.top() + half, area.width(), area.height() - half);
    painter.fillRect(upper, topDownGradient(twoColourGradient(whiteColour(0.99), whiteColour(0.93)), upper));
    painter.fillRect(lower, topDownGradient(twoColourGradient(whiteColour(0.87), whiteColour(0.91)), lower));
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), whiteColour(0.62));
    painter.fillRect(QRect(area.left(), area.top() + 1, area.width(), 1), whiteColour(1.0));
    painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), whiteColour(0.55));
}

} // namespace

OGGlassView::OGGlassView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QImage OGGlassView::glassImage(const QString& name, int height)
{
    // Made once per part and height, as bars of one window share them.
    static QHash<QString, QImage> images;
    const QString key = name + QLatin1Char('/') + QString::number(height);
    if (const auto found = images.constFind(key); found != images.constEnd())
        return *found;

    const bool cap = name != QLatin1String("GlassMiddle");
    QImage image(cap ? CapWidth : 1, std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintGlass(painter, image.rect());
    if (cap) {
        // The caps close the bar with a grey edge line.
        const int x = name == QLatin1String("GlassLeft") ? 0 : CapWidth - 1;
        painter.fillRect(QRect(x, 0, 1, image.height()), whiteColour(0.6));
    }
    painter.end();
    images.insert(key, image);
    return image;
}

void OGGlassView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const int h = height();
    const QImage left = glassImage(QStringLiteral("GlassLeft"), h);
    const QImage middle = glassImage(QStringLiteral("GlassMiddle"), h);
    const QImage right = glassImage(QStringLiteral("GlassRight"), h);
    painter.drawImage(0, 0, left);
    painter.drawImage(QRect(left.width(), 0, std::max(0, width() - left.width() - right.width()), h), middle);
    painter.drawImage(width() - right.width(), 0, right);
}
