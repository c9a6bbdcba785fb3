#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the library on disk: store manager, lock, keychain, state, sample data.
VARNOTH_LOGGING_CATEGORY(lcStore, "varnoth.store")
