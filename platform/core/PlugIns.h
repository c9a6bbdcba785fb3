#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <expected>

// Parts of the program that only some windows need (the browser engine that
// shows saved pages, the movie player) are built as plug-ins: shared objects
// in the program's plug-in folder, loaded the first time something asks for
// them, so that a start that never shows such a window never maps the large
// libraries behind them.
//
// A plug-in holds only its own code and resolves the rest of the program's
// from the running program, which exports its symbols: there is one copy of
// every registry and default, whichever side calls it. It names one start
// function, `extern "C" void varnoth_plugin_<name>_start()`, which registers
// what it offers with the program (an editor class, a window opener).
//
// Programs that link a plug-in's code directly (the tests, the benchmarks)
// register it themselves and never come here.
namespace PlugIns {

inline const QString ErrorDomain = QStringLiteral("OGPlugInErrorDomain");
enum ErrorCode : qint64 {
    NotFoundError = 1,
    LoadError = 2,
    NoStartError = 3,
    // Loaded and started, but it registered nothing with the face that asked.
    NoEngineError = 4,
};

// Where the program's plug-ins are: the folder the build and the installed
// copy both put them in, relative to the program.
QString folder();
// The file of the plug-in `name` (lower case letters and digits only).
QString pathOf(const QString& name);

// Loads the plug-in once and runs its start function; later calls answer what
// the first found. Safe from any thread; the start function runs on the
// thread of the first call, under a lock.
std::expected<void, Error> load(const QString& name);

// Whether `name` was loaded (and started) in this process.
bool isLoaded(const QString& name);

// What a face answers when the plug-in `name` started but registered nothing.
Error noEngineError(const QString& name);

// The engine of a face that the plug-in `name` registers as it starts: what
// `registered` answers, loading the plug-in first while it answers nothing.
// Fails with the loader's error, or NoEngineError when the plug-in registered
// nothing.
template <class Engine> std::expected<Engine, Error> registeredEngine(const QString& name, Engine (*registered)())
{
    if (Engine engine = registered())
        return engine;
    if (auto loaded = load(name); !loaded)
        return std::unexpected(loaded.error());
    if (Engine engine = registered())
        return engine;
    return std::unexpected(noEngineError(name));
}

} // namespace PlugIns
