#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the keychain and its back-ends.
VARNOTH_LOGGING_CATEGORY(lcKeychain, "varnoth.keychain")
