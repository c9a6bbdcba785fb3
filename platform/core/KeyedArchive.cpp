#include "platform/core/KeyedArchive.h"
