#pragma once

#include "platform/core/CoreLogging.h"

// Lines of import, export, drops, downloads and the website export.
VARNOTH_LOGGING_CATEGORY(lcInterchange, "varnoth.interchange")
