#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace scripting {
class ScriptingEnvironment;
}

// The library on the session bus while the application runs: started once
// start-up has finished, stopped at quit before the library closes. A bus
// that cannot be had is logged, and the application runs on without
// scripting.
class OGScriptingService
{
public:
    // What carries commands between the bus and the environment.
    class Bus
    {
    public:
        virtual ~Bus() = default;
        // Takes the library's names; false (the reason logged) when it cannot.
        virtual bool start(const QString& dataFolder) = 0;
        virtual void stop() = 0;
    };
    // Makes the bus over an environment; none when this build has no bus.
    using BusFactory = std::function<std::unique_ptr<Bus>(scripting::ScriptingEnvironment& environment)>;
    // For tests; an empty factory restores the real one.
    static void setBusFactory(BusFactory factory);

    OGScriptingService(scripting::ScriptingEnvironment& environment, QString dataFolder);
    ~OGScriptingService();
    OGScriptingService(const OGScriptingService&) = delete;
    OGScriptingService& operator=(const OGScriptingService&) = delete;

    // Once; later calls answer whether the first one succeeded.
    bool start();
    void stop();
    bool isRunning() const { return m_running; }

private:
    scripting::ScriptingEnvironment& m_environment;
    QString m_dataFolder;
    std::unique_ptr<Bus> m_bus;
    bool m_started = false;
    bool m_running = false;
};

// The real bus over the environment: the command dispatcher with every
// command registered, on the library's names.
std::unique_ptr<OGScriptingService::Bus> makeScriptingBus(scripting::ScriptingEnvironment& environment);
