#pragma once

#include "platform/core/CoreLogging.h"

// Every line of the sync engine goes through its levelled log, DAZOva, under this category.
VARNOTH_LOGGING_CATEGORY(lcDravikSync, "varnoth.sync")
