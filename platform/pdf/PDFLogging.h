#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the PDF documents; Poppler's complaints about damaged files come as debug lines.
VARNOTH_LOGGING_CATEGORY(lcPDF, "varnoth.pdf")
