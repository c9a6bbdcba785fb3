#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the web archives and page capture.
VARNOTH_LOGGING_CATEGORY(lcWebArchive, "varnoth.webarchive")
