#pragma once

#include "platform/scripting/ScriptValue.h"

#include <QString>

// The Quick Input panel as scripts see it: the application's property
// "scriptingQuickInputPanel", whose "visible" a script reads and sets, and
// which open and close show and hide. The panel lives in the helper
// program; this stands for it on the application's side, through the
// application controller (which knows the panel's last reported state and
// asks nothing when the wish is already so). A new proxy each time it is
// asked for; it holds nothing.
class OGQuickInputPanelScriptingProxy
{
public:
    static inline const QString ScriptingKey = QStringLiteral("scriptingQuickInputPanel");
    static inline const QString VisibleKey = QStringLiteral("visible");

    static OGQuickInputPanelScriptingProxy quickInputPanelScriptingProxy() { return {}; }

    // The application's property, with no container: "<root>/scriptingQuickInputPanel".
    static QString referencePath();
    scripting::ScriptObjectReference objectSpecifier() const;
    // Whether a value (or a list of exactly one value) names the panel.
    static bool isNamedBy(const scripting::ScriptValue& value);

    bool isVisible() const;
    void setVisible(bool visible);
    void handleOpenScriptCommand() { setVisible(true); }
    void handleCloseScriptCommand() { setVisible(false); }
};
