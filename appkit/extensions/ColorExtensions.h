#pragma once

#include <QColor>
#include <QString>
#include <optional>

// The colours the application's own controls draw with, and the colour forms
// other code stores.

// Calibrated white of the given brightness, opaque unless told otherwise.
inline QColor whiteColour(qreal white, qreal alpha = 1.0)
{
    return QColor::fromRgbF(white, white, white, alpha);
}

QColor lightGrayBorderColor();
QColor darkGrayBorderColor();
QColor encryptionBannerBackgroundColor();
QColor quickInputAutofillControlsBackgroundColor();
QColor quickInputNameBannerBackgroundColor();
QColor highlightedMatchBackgroundColor();
QColor tokenFillColor();
QColor tokenBorderColor();
QColor highLightedTokenFillColor();
QColor highLightedTokenBorderColor();
QColor pressedTokenFillColor();
QColor pressedTokenBorderColor();

// "rgba(r,g,b,a)" with six decimals per component, the form labels store.
QString rgbaString(const QColor& color);
// None for the empty string and for text that is not of that form.
std::optional<QColor> colorWithRGBAString(const QString& text);

// Whether text drawn on a background of the colour should be light (on a
// dark background) or dark (on a light one).
enum class BackgroundStyle { Light, Dark };
BackgroundStyle backgroundStyleForBackgroundColor(const QColor& color);
