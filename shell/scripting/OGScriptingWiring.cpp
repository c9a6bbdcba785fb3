/*
 * Joins the service's abstract bus to the real one: a dispatcher over the scripting environment
 * gets its commands registered in the constructor, before start() puts it on the bus name derived
 * from the data folder. While it exists, it also supplies the close command with its way to find
 * edit windows.
 */
#include "shell/scripting/OGScriptingService.h"

#include "editors/OGEditWindowController.h"
#include "editors/OGEditorWindow.h"
#include "model/OGScriptingDictionary.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/bus/ScriptingBus.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGScriptCommands.h"
#include "shell/scripting/OGServiceCommands.h"

namespace {

// The commands on the session bus: every command and service registered in
// one dispatcher over the application's scripting environment.
class DispatcherBus : public OGScriptingService::Bus
{
public:
    explicit DispatcherBus(scripting::ScriptingEnvironment& environment)
        : m_dispatcher(environment, QString::fromUtf8(OGScriptingDictionary::sharedDictionary().json())),
          m_bus(m_dispatcher)
    {
        registerScriptCommands(m_dispatcher);
        registerServiceCommands(m_dispatcher);
        // With another kind of environment no resolver is installed. A reference to no window, or
        // to one that is not an OGEditorWindow, resolves to null.
        if (auto* application = dynamic_cast<OGApplicationScripting*>(&environment)) {
            OGCloseCommand::setWindowResolver([application](const QString& path) -> OGEditWindowController* {
                auto* editor = qobject_cast<OGEditorWindow*>(application->windowForReference(path));
                return editor ? editor->windowController() : nullptr;
            });
        }
    }
    // The resolver is static and captures a bare pointer to the environment, so it must not
    // outlive this object.
    ~DispatcherBus() override { OGCloseCommand::setWindowResolver({}); }

    bool start(const QString& dataFolder) override
    {
        return m_bus.start(scripting::ScriptingBus::busNameForDataFolder(dataFolder));
    }
    void stop() override { m_bus.stop(); }

private:
    // Must stay declared before m_bus, whose constructor takes it: members are built in this order
    // and destroyed in reverse.
    scripting::ScriptCommandDispatcher m_dispatcher;
    scripting::ScriptingBus m_bus;
};

} // namespace

std::unique_ptr<OGScriptingService::Bus> makeScriptingBus(scripting::ScriptingEnvironment& environment)
{
    return std::make_unique<DispatcherBus>(environment);
}
