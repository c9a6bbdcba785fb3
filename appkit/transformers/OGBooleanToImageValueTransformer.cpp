/*
 * Turns a boolean into one of two icons, given either as icons or as names. Names wait in their
 * own members until an icon is first asked for; the lookup then stores the icon and empties the
 * name. An empty name therefore means that the icon member is final, and whatever reads an icon
 * must run the lookup first.
 */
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
    auto transformer = std::make_shared<OGBooleanToImageValueTransformer>(QIcon(), QIcon());
    transformer->m_falseImageName = falseImageName;
    transformer->m_trueImageName = trueImageName;
    return transformer;
}

std::shared_ptr<OGBooleanToImageValueTransformer>
OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImage(const QIcon& falseImage,
                                                                          const QIcon& trueImage)
{
    return std::make_shared<OGBooleanToImageValueTransformer>(falseImage, trueImage);
}

void OGBooleanToImageValueTransformer::lookUpNamedImages() const
{
    // The exchange empties the name as it is passed on, so each name is looked up once, and its
    // result is kept whatever it is.
    for (auto [name, image] :
         {std::pair{&m_falseImageName, &m_falseImage}, std::pair{&m_trueImageName, &m_trueImage}}) {
        if (!name->isEmpty())
            *image = ui::Images::named(std::exchange(*name, QString()));
    }
}

QIcon OGBooleanToImageValueTransformer::falseImage() const
{
    lookUpNamedImages();
    return m_falseImage;
}

void OGBooleanToImageValueTransformer::setFalseImage(const QIcon& image)
{
    // A name still waiting would otherwise replace this image at the next lookup.
    m_falseImageName.clear();
    m_falseImage = image;
}

QIcon OGBooleanToImageValueTransformer::trueImage() const
{
    lookUpNamedImages();
    return m_trueImage;
}

void OGBooleanToImageValueTransformer::setTrueImage(const QIcon& image)
{
    m_trueImageName.clear();
    m_trueImage = image;
}

QVariant OGBooleanToImageValueTransformer::transformedValue(const QVariant& value) const
{
    // The boolean is read first, so a value that throws leaves the names waiting.
    const bool truth = transformerBooleanValue(value);
    lookUpNamedImages();
    return QVariant::fromValue(truth ? m_trueImage : m_falseImage);
}
