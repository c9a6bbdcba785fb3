#include "appkit/extensions/LineEditExtensions.h"

#include <QFontMetricsF>
#include <QLineEdit>

namespace {

// A line edit keeps its text this far from either side.
constexpr qreal TextPadding = 2;

} // namespace

QSizeF contentSizeForShadow(const QLineEdit& field)
{
    const QFontMetricsF metrics(field.font());
    const QString text = field.text();
    if (field.hasFocus())
        return QSizeF(metrics.horizontalAdvance(text) + 2 * TextPadding, metrics.height());
    if (text.isEmpty())
        return QSizeF(2 * TextPadding, field.height());
    return QSizeF(metrics.horizontalAdvance(text) + 2 * TextPadding, metrics.height());
}
