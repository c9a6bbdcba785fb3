#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the text index: opening, closing, rebuilding.
VARNOTH_LOGGING_CATEGORY(lcTextIndex, "varnoth.textindex")
