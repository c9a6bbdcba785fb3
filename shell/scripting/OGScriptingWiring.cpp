#include "shell/scripting/OGScriptingService.h"

// STUB, to be replaced when the bus bridge and the commands are merged: the
// body is, in full,
//
//     class DispatcherBus : public OGScriptingService::Bus {
//     public:
//         explicit DispatcherBus(scripting::ScriptingEnvironment& environment)
//             : m_dispatcher(environment, QString::fromUtf8(OGScriptingDictionary::sharedDictionary().json())),
//               m_bus(m_dispatcher)
//         {
//             registerScriptCommands(m_dispatcher); // the standard commands included
//         }
//         bool start(const QString& dataFolder) override
//         {
//             return m_bus.start(scripting::ScriptingBus::busNameForDataFolder(dataFolder));
//         }
//         void stop() override { m_bus.stop(); }
//     private:
//         scripting::ScriptCommandDispatcher m_dispatcher;
//         scripting::ScriptingBus m_bus;
//     };
//     return std::make_unique<DispatcherBus>(environment);
//
// with the shell library linking platform_scripting_bus, and including
// "shell/scripting/OGScriptCommands.h", "platform/scripting/ScriptCommandDispatcher.h",
// "platform/scripting/bus/ScriptingBus.h" and "model/OGScriptingDictionary.h". Until then this
// copy runs without scripting, as it would without a session bus.
std::unique_ptr<OGScriptingService::Bus> makeScriptingBus(scripting::ScriptingEnvironment& environment)
{
    Q_UNUSED(environment);
    return nullptr;
}
