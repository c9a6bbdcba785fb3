#pragma once

#include "platform/ui/Responder.h"

// The application's commands that open the metadata window: the Window
// menu's two toggles ("Show Tags"/"Hide Tags", "Show Labels"/"Hide
// Labels") and "Edit Labels..." of every label menu. It answers after the
// application responder, in every window's chain.
class OGMetadataWindowCommands : public ui::Responder
{
public:
    static inline const QString ToggleTagsPanelShownAction = QStringLiteral("toggleTagsPanelShown:");
    static inline const QString ToggleLabelsPanelShownAction = QStringLiteral("toggleLabelsPanelShown:");
    static inline const QString CustomizeLabelMenuAction = QStringLiteral("customizeLabelMenu");

    // Puts the one instance right after `application` in the chain (the
    // responders that followed it follow this one).
    static void install(ui::Responder* application);
    static OGMetadataWindowCommands& shared();

    void toggleTagsPanelShown();
    void toggleLabelsPanelShown();
    void customizeLabelMenu();

private:
    OGMetadataWindowCommands();
};
