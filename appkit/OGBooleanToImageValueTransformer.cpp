/*
 * Maps a boolean value to one of two icons fixed at construction. The factories differ only in
 * where the icons come from: one looks them up by name, the other takes them ready made.
 */
#include "appkit/OGBooleanToImageValueTransformer.h"

#include "appkit/TransformerBoolean.h"

namespace {

// Until the shared image lookup by name is at hand here: the theme's icon,
// else the one compiled into the resources.
QIcon imageNamed(const QString& name)
{
    // The resource icon is built first and passed as the fallback, which fromTheme returns when
    // the theme has no such name; "gear" would fall back to ":/images/gear.png".
    return QIcon::fromTheme(name, QIcon(QStringLiteral(":/images/%1.png").arg(name)));
}

} // namespace

OGBooleanToImageValueTransformer::OGBooleanToImageValueTransformer(QIcon falseImage, QIcon trueImage)
    : m_falseImage(std::move(falseImage)), m_trueImage(std::move(trueImage))
{
}

std::shared_ptr<OGBooleanToImageValueTransformer>
OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(const QString& falseImageName,
                                                                              const QString& trueImageName)
{
    // The false image comes first throughout; both parameters have the same type, so the compiler
    // cannot catch a swap.
    return std::make_shared<OGBooleanToImageValueTransformer>(imageNamed(falseImageName), imageNamed(trueImageName));
}

std::shared_ptr<OGBooleanToImageValueTransformer>
OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImage(const QIcon& falseImage,
                                                                          const QIcon& trueImage)
{
    return std::make_shared<OGBooleanToImageValueTransformer>(falseImage, trueImage);
}

QVariant OGBooleanToImageValueTransformer::transformedValue(const QVariant& value) const
{
    return QVariant::fromValue(transformerBooleanValue(value) ? m_trueImage : m_falseImage);
}
