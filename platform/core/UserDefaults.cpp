#include "platform/core/UserDefaults.h"
