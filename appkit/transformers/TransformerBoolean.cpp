/*
 * Reads a value as a boolean, leaving all but the missing value to the preferences' own reading.
 */
#include "appkit/transformers/TransformerBoolean.h"

#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"

bool transformerBooleanValue(const QVariant& value)
{
    // Tested first, so that a missing value cannot reach the throw below.
    if (!value.isValid() || value.isNull())
        return false;
    if (const auto reading = UserDefaults::boolValue(value))
        return *reading;
    throw OGException(
        OGException::InternalInconsistencyException,
        QStringLiteral("Value (%1) does not respond to -boolValue.").arg(QString::fromLatin1(value.metaType().name())));
}
