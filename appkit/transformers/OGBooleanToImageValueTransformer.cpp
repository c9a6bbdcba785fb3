#include "appkit/transformers/OGBooleanToImageValueTransformer.h"

#include "appkit/transformers/TransformerBoolean.h"

#include "platform/ui/Images.h"

OGBooleanToImageValueTransformer::OGBooleanToImageValueTransformer(QIcon falseImage, QIcon trueImage)
    : m_falseImage(std::move(falseImage)), m_trueImage(std::move(trueImage))
{
}

std::shared_ptr<OGBooleanToImageValueTransformer>
OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(const QString& falseImageName,
                                                                              const QString& trueImageName)
{
    return std::make_shared<OGBooleanToImageValueTransformer>(ui::Images::named(falseImageName),
                                                              ui::Images::named(trueImageName));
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
