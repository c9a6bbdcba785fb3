#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the user-interface substrate: unknown keys, refused values,
// exceptions caught at a binding, dialogs nobody answered.
VARNOTH_LOGGING_CATEGORY(lcUi, "varnoth.ui")
