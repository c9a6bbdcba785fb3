#pragma once

#include "platform/ui/ValueTransformer.h"

#include <QIcon>
#include <memory>

// Shows a boolean as one of two images (a service's stopped and running
// status, for example). Made per use and registered by its maker under a name
// of its own.
class OGBooleanToImageValueTransformer : public ui::ValueTransformer
{
public:
    OGBooleanToImageValueTransformer(QIcon falseImage, QIcon trueImage);
    // Images by name: the desktop theme's icon of the name, else ours.
    static std::shared_ptr<OGBooleanToImageValueTransformer>
    booleanToImageTransformerWithFalseImageName(const QString& falseImageName, const QString& trueImageName);
    static std::shared_ptr<OGBooleanToImageValueTransformer>
    booleanToImageTransformerWithFalseImage(const QIcon& falseImage, const QIcon& trueImage);

    QIcon falseImage() const { return m_falseImage; }
    void setFalseImage(const QIcon& image) { m_falseImage = image; }
    QIcon trueImage() const { return m_trueImage; }
    void setTrueImage(const QIcon& image) { m_trueImage = image; }

    // A QIcon; throws OGException for a value without a boolean reading.
    QVariant transformedValue(const QVariant& value) const override;

private:
    QIcon m_falseImage;
    QIcon m_trueImage;
};
