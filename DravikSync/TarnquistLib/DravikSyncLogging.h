#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the sync engine; its levelled log, DAZOva, writes under it too.
VARNOTH_LOGGING_CATEGORY(lcDravikSync, "varnoth.sync")
