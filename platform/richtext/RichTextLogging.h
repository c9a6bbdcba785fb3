#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the rich text codecs and documents.
VARNOTH_LOGGING_CATEGORY(lcRichText, "varnoth.richtext")
