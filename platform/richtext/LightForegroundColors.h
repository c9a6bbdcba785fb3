#pragma once

#include "platform/richtext/AttributedString.h"

#include <QColor>

// Text coloured near white reads well only on the dark page it came from:
// importers and pasting drop such colours, unless the text has a background
// of its own. The three defaults are registered (never written) on the first
// query.
inline const QString ShouldRemoveLightForegroundColorsWhenImportingKey =
    QStringLiteral("OGAttributedStringShouldRemoveLightForegroundColorAttributesWhenImporting");
inline const QString ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey =
    QStringLiteral("OGAttributedStringShouldRemoveLightForegroundColorAttributesWhenReadingFromPasteboard");
inline const QString LightColorThresholdKey = QStringLiteral("OGAttributedStringLightColorThreshold");

bool shouldRemoveLightForegroundColorAttributesWhenImporting();
bool shouldRemoveLightForegroundColorAttributesWhenReadingFromPasteboard();
// The grey level (0 black, 1 white) at and above which a text colour is too light.
double lightColorThreshold();

// The grey level of a colour as a grey colour space sees it.
double whiteComponent(const QColor& color);
bool isTooLightForegroundColor(const QColor& color);

// Removes the foreground colour of each run whose colour is too light and
// that has no background colour.
void removeLightForegroundColorAttributes(AttributedString& text);
// A copy of `text` with those colours removed (the same text when there is none).
AttributedString attributedStringByRemovingLightForegroundColorAttributes(const AttributedString& text);
