#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the object store: faults, loads and merges that went wrong.
VARNOTH_LOGGING_CATEGORY(lcObjectStore, "varnoth.objectstore")
