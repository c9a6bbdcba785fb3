#pragma once

#include "BLIP/Network/MYUtilities/MYExceptionReporting.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The common base of TCPConnection and TCPListener: the TLS settings handed to
// the streams, and the delivery of delegate callbacks.
class TCPEndpoint : public QObject
{
    Q_OBJECT
public:
    // Keys of the TLS settings, spelt as the settings dictionaries spell them.
    static inline const QString SSLLevelKey = QStringLiteral("kCFStreamSSLLevel");
    static inline const QString SSLIsServerKey = QStringLiteral("kCFStreamSSLIsServer");
    static inline const QString SSLClientSideAuthenticationKey =
        QStringLiteral("kTCPPropertySSLClientSideAuthentication");

    explicit TCPEndpoint(QObject* parent = nullptr) : QObject(parent) {}

    // Empty until set. No TLS layer is built into the streams (nothing in the
    // application asks for one): a connection given any settings fails to
    // open with NSStreamSocketSSLErrorDomain -9800 instead of going on in the
    // clear.
    QVariantMap SSLProperties() const { return m_sslProperties; }
    void setSSLProperties(const QVariantMap& properties) { m_sslProperties = properties; }
    // An invalid value removes the key.
    void setSSLProperty(const QVariant& value, const QString& key);
    QVariant securityLevel() const { return m_sslProperties.value(SSLLevelKey); }
    void setSecurityLevel(const QVariant& level) { setSSLProperty(level, SSLLevelKey); }

    QString className() const { return QString::fromUtf8(metaObject()->className()); }
    virtual QString description() const { return className(); }

protected:
    // Runs a delegate call; an exception it raises is reported as
    // "<class> delegate" and never reaches the caller.
    template <class Call> void tellDelegate(Call&& call) noexcept
    {
        MYCatchAndReport(QStringLiteral("%1 delegate").arg(className()), std::forward<Call>(call));
    }

private:
    QVariantMap m_sslProperties;
};
