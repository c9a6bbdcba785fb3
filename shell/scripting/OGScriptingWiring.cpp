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
//             scripting::registerStandardScriptCommands(m_dispatcher);
//             registerScriptCommands(m_dispatcher);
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
// with the shell library linking platform_scripting_bus. Until then this
// copy runs without scripting, as it would without a session bus.
std::unique_ptr<OGScriptingService::Bus> makeScriptingBus(scripting::ScriptingEnvironment& environment)
{
    Q_UNUSED(environment);
    return nullptr;
}
