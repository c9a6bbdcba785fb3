/*
 * Stands between scripts and the Quick Input panel: it builds and recognises the reference that
 * names the panel, and passes reads and writes of its visibility to the shared application
 * controller, keeping no state itself.
 */
#include "shell/scripting/OGQuickInputPanelScriptingProxy.h"

#include "shell/OGApplicationController.h"

QString OGQuickInputPanelScriptingProxy::referencePath()
{
    return scripting::ScriptObjectReference::RootPath + QLatin1Char('/') + ScriptingKey;
}

scripting::ScriptObjectReference OGQuickInputPanelScriptingProxy::objectSpecifier() const
{
    return scripting::ScriptObjectReference{nullptr, referencePath()};
}

bool OGQuickInputPanelScriptingProxy::isNamedBy(const scripting::ScriptValue& value)
{
    // A list recurses, so a list of one within a list of one still names the panel; an empty list
    // does not.
    if (value.type() == scripting::ScriptValue::Type::List)
        return value.list().size() == 1 && isNamedBy(value.list().constFirst());
    return value.type() == scripting::ScriptValue::Type::Object && !value.reference().object
           && value.reference().path == referencePath();
}

bool OGQuickInputPanelScriptingProxy::isVisible() const
{
    const OGApplicationController* controller = OGApplicationController::sharedController();
    // Without a controller the panel counts as hidden.
    return controller && controller->isQuickInputPanelVisible();
}

void OGQuickInputPanelScriptingProxy::setVisible(bool visible)
{
    if (OGApplicationController* controller = OGApplicationController::sharedController())
        controller->setQuickInputPanelVisible(visible);
}
