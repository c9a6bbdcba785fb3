#include "platform/core/EventLoop.h"
