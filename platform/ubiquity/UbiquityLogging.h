#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the shared folder: logs skipped, files that could not be written.
VARNOTH_LOGGING_CATEGORY(lcUbiquity, "varnoth.ubiquity")
