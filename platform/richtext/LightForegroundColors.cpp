/*
 * Finds text whose colour is nearly white and clears that colour, with the limit and two switches
 * read from the user defaults. The switches are only reported here: the removal functions do not
 * consult them, so callers that want to honour them must ask first. Each query registers the
 * built-in values if the current defaults object lacks them.
 */
#include "platform/richtext/LightForegroundColors.h"

#include "platform/core/UserDefaults.h"

namespace {

UserDefaults& registeredDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Registered once per defaults object (tests make new ones).
    if (!defaults.registeredDefaults().contains(LightColorThresholdKey)) {
        defaults.registerDefaults({{ShouldRemoveLightForegroundColorsWhenImportingKey, true},
                                   {ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey, true},
                                   {LightColorThresholdKey, 0.9}});
    }
    return defaults;
}

bool hasTooLightColorWithoutBackground(const TextAttributes& attributes, double threshold)
{
    return attributes.foregroundColor.isValid() && whiteComponent(attributes.foregroundColor) >= threshold
           && !attributes.backgroundColor.isValid();
}

} // namespace

bool shouldRemoveLightForegroundColorAttributesWhenImporting()
{
    return registeredDefaults().boolForKey(ShouldRemoveLightForegroundColorsWhenImportingKey);
}

bool shouldRemoveLightForegroundColorAttributesWhenReadingFromPasteboard()
{
    return registeredDefaults().boolForKey(ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey);
}

double lightColorThreshold()
{
    return registeredDefaults().doubleForKey(LightColorThresholdKey);
}

double whiteComponent(const QColor& color)
{
    // Colours of other models are converted first. The weights add up to 1, so white gives 1 and
    // pure yellow 0.886, just under the registered limit of 0.9.
    const QColor rgb = color.toRgb();
    // A grey colour space keeps the luminance of the colour.
    return 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
}

bool isTooLightForegroundColor(const QColor& color)
{
    return color.isValid() && whiteComponent(color) >= lightColorThreshold();
}

void removeLightForegroundColorAttributes(AttributedString& text)
{
    const double threshold = lightColorThreshold();
    // Ranges are collected first because modifyAttributes() rebuilds the run list that the loop
    // walks. They stay valid, since changing attributes moves no characters.
    QList<TextRange> ranges;
    for (const AttributedString::Run& run : text.runs()) {
        if (hasTooLightColorWithoutBackground(run.attributes(), threshold))
            ranges.append(run.range());
    }
    for (const TextRange& range : ranges)
        text.modifyAttributes(range, [](TextAttributes& attributes) { attributes.foregroundColor = QColor(); });
}

AttributedString attributedStringByRemovingLightForegroundColorAttributes(const AttributedString& text)
{
    AttributedString copy = text;
    removeLightForegroundColorAttributes(copy);
    return copy;
}
