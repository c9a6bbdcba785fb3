/*
 * Holds one find string with its options for the whole process and translates match types to
 * substring values.
 */
#include "appkit/text/OGFindBuffer.h"

OGFindBuffer& OGFindBuffer::shared()
{
    static OGFindBuffer buffer;
    return buffer;
}

void OGFindBuffer::write(const QString& string, const QVariant& options)
{
    m_string = string;
    m_options = options;
    // Emitted after both values are stored, even if neither differs.
    emit changed();
}

void OGFindBuffer::clear()
{
    write(QString(), QVariant());
}

unsigned OGFindBuffer::substringMatchForMatchType(int matchType)
{
    switch (matchType) {
    case 2:
        return 1;
    case 4:
        return 3;
    case 8:
        return 2;
    default:
        return 0;
    }
}

// Type 8 becomes 2 and returns as 8; an unknown type returns as 1.
int OGFindBuffer::matchTypeForSubstringMatch(unsigned substringMatch)
{
    switch (substringMatch) {
    case 1:
        return 2;
    case 2:
        return 8;
    case 3:
        return 4;
    default:
        return 1;
    }
}
