#pragma once

#include "platform/core/CoreLogging.h"

// Lines of the stored entities and their managers.
VARNOTH_LOGGING_CATEGORY(lcModel, "varnoth.model")
// The context listener's record of saves and merges; the run-time switch
// enableMOCListenerLogging() turns it on as well.
VARNOTH_LOGGING_CATEGORY(lcContextListener, "varnoth.model.contextlistener")
