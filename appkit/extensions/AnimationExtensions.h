#pragma once

// Seconds a window's animated resize takes: the "NSWindowResizeTime"
// preference, or 0.2 when that is not positive or 0.5 and more (a slow
// resize feels broken).
double windowResizeAnimationTime();
