// The start of the "javascript" plug-in: Qt's script engine, which the
// password pages of a website export run their script in (see
// platform/core/PlugIns.h). A program that links this code itself registers
// it as it starts.

#include "interchange/webexport/OGJavaScript.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

namespace {

std::expected<QVariant, Error> callScriptFunction(const QString& scriptPath, const QString& function,
                                                  const QVariantList& arguments)
{
    auto script = OGJavaScript::fromFile(scriptPath);
    if (!script)
        return std::unexpected(script.error());
    return (*script)->executeFunctionNamed(function, arguments);
}

const bool registered = [] {
    OGWebsiteExporterSetScriptFunctionCaller(&callScriptFunction);
    return true;
}();

} // namespace

extern "C" Q_DECL_EXPORT void varnoth_plugin_javascript_start()
{
    Q_UNUSED(registered);
    OGWebsiteExporterSetScriptFunctionCaller(&callScriptFunction);
}
