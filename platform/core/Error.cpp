/*
 * Builds errors and reads them back. Texts, path and cause share one user information map under
 * fixed keys, and the getters look them up there on each call. The methods that add a value return
 * a changed copy and leave the original alone.
 */
#include "platform/core/Error.h"

#include <cstring>

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

Error Error::withDescription(const QString& domain, qint64 code, const QString& description,
                             const QString& failureReason)
{
    QVariantMap info;
    // An empty text is left out, so userInfo() has no entry for it.
    if (!description.isEmpty())
        info.insert(LocalizedDescriptionKey, description);
    if (!failureReason.isEmpty())
        info.insert(LocalizedFailureReasonKey, failureReason);
    return Error(domain, code, info);
}

Error Error::posix(int errnoValue, const QString& path)
{
    QVariantMap info{{LocalizedDescriptionKey, QString::fromLocal8Bit(std::strerror(errnoValue))}};
    if (!path.isEmpty())
        info.insert(FilePathKey, path);
    return Error(POSIXDomain, errnoValue, info);
}

QString Error::localizedDescription() const
{
    const QString description = m_userInfo.value(LocalizedDescriptionKey).toString();
    if (!description.isEmpty())
        return description;
    // Domain "D" with code 5 ends in "(D error 5.)".
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(LocalizedFailureReasonKey).toString();
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(LocalizedRecoverySuggestionKey).toString();
}

std::optional<Error> Error::underlyingError() const
{
    const QVariant value = m_userInfo.value(UnderlyingErrorKey);
    // The exact type is required, since canConvert() also accepts values that would merely convert
    // to an Error.
    if (value.canConvert<Error>() && value.metaType() == QMetaType::fromType<Error>())
        return value.value<Error>();
    return std::nullopt;
}

Error Error::withUnderlyingError(const Error& underlying) const
{
    return withUserInfoValue(UnderlyingErrorKey, QVariant::fromValue(underlying));
}

Error Error::withUserInfoValue(const QString& key, const QVariant& value) const
{
    Error copy = *this;
    // insert() replaces what the key held, so a second underlying error takes the place of the
    // first.
    copy.m_userInfo.insert(key, value);
    return copy;
}

bool Error::operator==(const Error& other) const
{
    return m_domain == other.m_domain && m_code == other.m_code && m_userInfo == other.m_userInfo;
}

QString Error::debugDescription() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}
