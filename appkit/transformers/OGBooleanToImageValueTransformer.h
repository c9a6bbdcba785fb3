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
    // Images by name: the desktop theme's icon of the name, else ours,
    // looked up when first shown (the theme may still be being read when the
    // transformer is made, at start). An empty name is no image.
    static std::shared_ptr<OGBooleanToImageValueTransformer>
    booleanToImageTransformerWithFalseImageName(const QString& falseImageName, const QString& trueImageName);
    static std::shared_ptr<OGBooleanToImageValueTransformer>
    booleanToImageTransformerWithFalseImage(const QIcon& falseImage, const QIcon& trueImage);

    QIcon falseImage() const;
    void setFalseImage(const QIcon& image);
    QIcon trueImage() const;
    void setTrueImage(const QIcon& image);

    // A QIcon; throws OGException for a value without a boolean reading.
    QVariant transformedValue(const QVariant& value) const override;

private:
    // The images named and not yet looked up.
    void lookUpNamedImages() const;

    mutable QIcon m_falseImage;
    mutable QIcon m_trueImage;
    mutable QString m_falseImageName;
    mutable QString m_trueImageName;
};
