#pragma once

#include "platform/ui/ValueTransformer.h"

#include <QFont>
#include <optional>

class QWidget;

// Turns a stored font preference into a font and back. The stored form is the
// text of QFont::toString(), which begins "Family,points" (the short form is
// read too), held as data or as a string.
class OGFontFromFontDescriptorDataValueTransformer : public ui::ValueTransformer
{
public:
    // "OGFontFromFontDescriptorDataValueTransformer".
    static QString transformerName();
    // Registers one shared instance under transformerName(); later calls do nothing.
    static void registerTransformerName();
    // Binds `widget`'s font to the font preference `defaultsKey`: the
    // application's font where the preference is unset or names no font.
    static void bindFontPreference(QWidget* widget, const QString& defaultsKey);

    // The font given for a stored form that names no available font.
    std::optional<QFont> fallbackFont() const { return m_fallbackFont; }
    void setFallbackFont(std::optional<QFont> font) { m_fallbackFont = std::move(font); }

    // Data or a string: the QFont it describes, or the fallback font (nothing
    // without one); any other value gives nothing.
    QVariant transformedValue(const QVariant& value) const override;
    // A QFont gives its stored form as data; anything else nothing.
    QVariant reverseTransformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return true; }

private:
    std::optional<QFont> m_fallbackFont;
};
