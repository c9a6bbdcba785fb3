#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the image readers, writers and scanners.
VARNOTH_LOGGING_CATEGORY(lcImaging, "varnoth.imaging")
