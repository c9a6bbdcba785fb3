/*
 * Owns the scripting bus for one run of the application: start() makes it through the installed
 * factory, or the real one when none is set, and stop(), which the destructor also calls, takes it
 * down.
 */
#include "shell/scripting/OGScriptingService.h"

#include "shell/ShellLogging.h"

#include "foundation/OGLog.h"

namespace {
OGScriptingService::BusFactory& busFactory()
{
    static OGScriptingService::BusFactory factory;
    return factory;
}
} // namespace

void OGScriptingService::setBusFactory(BusFactory factory)
{
    busFactory() = std::move(factory);
}

OGScriptingService::OGScriptingService(scripting::ScriptingEnvironment& environment, QString dataFolder)
    : m_environment(environment), m_dataFolder(std::move(dataFolder))
{
}

OGScriptingService::~OGScriptingService()
{
    stop();
}

bool OGScriptingService::start()
{
    if (m_started)
        return m_running;
    // Stays set after a failure and after stop(), so the bus is made at most once per object and
    // later calls answer from m_running.
    m_started = true;
    m_bus = busFactory() ? busFactory()(m_environment) : makeScriptingBus(m_environment);
    if (!m_bus) {
        OGLog(lcShell(), QStringLiteral("Scripting is not available in this copy of Varnoth."));
        return false;
    }
    m_running = m_bus->start(m_dataFolder);
    if (!m_running) {
        OGLog(lcShell(), QStringLiteral("Scripting could not start on the session bus; Varnoth runs without it."));
        m_bus.reset();
    }
    return m_running;
}

void OGScriptingService::stop()
{
    // Null before start(), after a failed one and after an earlier stop(), so repeated calls do
    // nothing.
    if (!m_bus)
        return;
    m_running = false;
    m_bus->stop();
    m_bus.reset();
}
