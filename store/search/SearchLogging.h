#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the search index of the library.
VARNOTH_LOGGING_CATEGORY(lcSearch, "varnoth.search")
