#pragma once

#include "platform/core/CoreLogging.h"

#include <QString>

// Lines of the networking library that belong to no domain: warnings, the
// start-up line, Log() and AlwaysLog().
VARNOTH_LOGGING_CATEGORY(lcBLIP, "varnoth.blip")

// The category of a logging domain: "varnoth.blip." and the domain in lower
// case ("TCP" is "varnoth.blip.tcp", "BLIPVerbose" "varnoth.blip.blipverbose");
// lcBLIP() for no domain. Categories live as long as the process.
const QLoggingCategory& MYLogCategory(const QString& domain);
