#include "platform/core/NotificationCenter.h"
