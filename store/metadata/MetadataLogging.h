#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the metadata files written for every item.
VARNOTH_LOGGING_CATEGORY(lcMetadata, "varnoth.metadata")
