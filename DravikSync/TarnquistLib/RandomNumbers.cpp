/*
 * Seeds the shared generator from the clock and maps its draws onto an integer range by remainder.
 */
#include "DravikSync/TarnquistLib/RandomNumbers.h"

#include "DravikSync/TarnquistLib/MersenneTwister.h"
#include "platform/core/OGException.h"

#include <QDateTime>

namespace Tarnquist {

void seedRandomNumberGenerator()
{
    init_genrand(quint32(QDateTime::currentSecsSinceEpoch()));
}

long numberWithRandomValueBetweenStart(int start, int end)
{
    if (end <= start)
        throw OGException(
            OGException::InvalidArgumentException,
            QStringLiteral("numberWithRandomValueBetweenStart: end %1 is not above start %2").arg(end).arg(start));
    // Subtracting in 64 bits avoids int overflow: from -2000000000 to 2000000000 the span is
    // 4000000000, which fits quint32.
    const quint32 span = quint32(qint64(end) - qint64(start));
    return long(start) + long(genrand_int32() % span);
}

} // namespace Tarnquist
