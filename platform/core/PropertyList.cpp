#include "platform/core/PropertyList.h"
