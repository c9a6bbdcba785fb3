#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the application's start, quit and menus.
VARNOTH_LOGGING_CATEGORY(lcShell, "varnoth.shell")
