#pragma once

#include "platform/core/Error.h"
#include "platform/keychain/KeychainBackend.h"

#include <expected>
#include <memory>

// The face of the Secret Service back-end. The back-end talks to the service
// through libsecret and GIO, which a start of the program never needs, so it
// lives in a library of its own (KeychainSecretServiceBackend): in the
// program it is the "secretservice" plug-in, loaded the first time a keychain
// is opened that may use it; programs that link it directly register it as
// they start.
namespace KeychainSecretService {

// What the back-end's library offers.
struct Engine
{
    // Whether a session bus is there and a Secret Service runs on it or can
    // be started by it. Starts nothing itself and never launches a bus.
    bool (*isReachable)();
    // A back-end on the Secret Service; it connects on first use.
    std::unique_ptr<KeychainBackend> (*makeBackend)();
};

// The engine every keychain is opened with from now on (null: none). Safe
// from any thread; registering the same engine again changes nothing.
void setEngine(const Engine* engine);
// The registered engine, or null while there is none.
const Engine* registeredEngine();
// The registered engine, loading the plug-in that brings it the first time.
std::expected<const Engine*, Error> engine();

// Whether a session bus may be there at all, from the environment alone: an
// address, or the bus socket in XDG_RUNTIME_DIR. Without either GDBus would
// try to autolaunch a bus through X11, leaving a daemon behind.
bool sessionBusMayBeThere();

// Whether the Secret Service is reachable (Engine::isReachable); false
// without a session bus, without asking the engine, and false when the
// engine cannot be loaded.
bool isReachable();
// A back-end on the Secret Service; without the engine, one that fails every
// call with BackendFailure, saying why.
std::unique_ptr<KeychainBackend> makeBackend();

} // namespace KeychainSecretService
