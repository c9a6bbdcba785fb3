#pragma once

#include "appkit/controls/OGSquareGradientButtonStyle.h"
#include "appkit/views/OGShadowContainerView.h"

#include <optional>

// The strip above an encryptable item's content that holds its name and tags.
// It lifts whichever field is being edited (a shadow container) and paints a
// grey gradient: a light one when the editor is embedded under the items
// list, a darker one in an edit window of its own, where it meets the
// window's toolbar. The square gradient buttons inside it follow the
// background, since a border that reads well on one grey vanishes on the
// other.
class OGItemHeaderView : public OGShadowContainerView
{
    Q_OBJECT

public:
    enum BackgroundStyle { LightBackgroundStyle = 0, DarkBackgroundStyle = 1 };

    explicit OGItemHeaderView(QWidget* parent = nullptr);

    int backgroundStyle() const { return m_backgroundStyle; }
    // Installs the gradient of the style and restyles every square gradient
    // button inside the header; nothing when the style does not change.
    void setBackgroundStyle(int style);

    // Made once and shared by every header.
    static QGradientStops lightBackgroundGradient();
    static QGradientStops darkBackgroundGradient();
    static const OGSquareGradientButtonStyle& lightBackgroundGradientButtonStyle();
    static const OGSquareGradientButtonStyle& darkBackgroundGradientButtonStyle();
    // The button style for a background style; none for an unknown style.
    static std::optional<OGSquareGradientButtonStyle> buttonStyleForBackgroundStyle(int style);
    // Gives `style` to every OGSquareGradientButton among the descendants of
    // `view` (a button's own children are not searched).
    static void setButtonStyleOfSquareGradientButtonsTo(const OGSquareGradientButtonStyle& style, QWidget* view);

private:
    int m_backgroundStyle = LightBackgroundStyle;
};
