#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the Quick Input helper: its link, its owner, its panel.
VARNOTH_LOGGING_CATEGORY(lcHelper, "varnoth.helper")
