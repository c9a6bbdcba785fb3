/*
 * Looks the preference up afresh on each call and replaces an out-of-range value with the default.
 */
#include "appkit/extensions/AnimationExtensions.h"

#include "platform/core/UserDefaults.h"

double windowResizeAnimationTime()
{
    const double time = UserDefaults::standardUserDefaults().doubleForKey(QStringLiteral("NSWindowResizeTime"));
    return time <= 0 || time >= 0.5 ? 0.2 : time;
}
