/*
 * Builds errors of the BLIP domain, logging each one when it is made, whether or not the caller
 * reports it.
 */
#include "BLIP/Network/BLIP/BLIPError.h"

#include "BLIP/Network/MYUtilities/MYLogging.h"

Error BLIPMakeError(int code, const QString& message)
{
    MYLOG_TO("BLIP", QStringLiteral("BLIPError #%1: %2").arg(code).arg(message));
    return Error::withDescription(BLIPErrorDomain, code, message);
}
