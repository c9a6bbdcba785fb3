/*
 * Edits one TLS setting at a time; an empty map means none.
 */
#include "BLIP/Network/TCP/TCPEndpoint.h"

void TCPEndpoint::setSSLProperty(const QVariant& value, const QString& key)
{
    if (value.isValid())
        m_sslProperties.insert(key, value);
    else
        m_sslProperties.remove(key);
}
