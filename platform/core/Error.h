#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

// A failure a user can meet: a domain, a numeric code and user information,
// from which the localised description and failure reason are read.
// Operations that can fail return std::expected<T, Error>.
class Error
{
public:
    // Keys of the user information, spelt as peers and stored files spell them.
    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString LocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString LocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
    static inline const QString FilePathKey = QStringLiteral("NSFilePath");
    static inline const QString URLKey = QStringLiteral("NSURL");

    // Domains of the platform itself.
    static inline const QString CocoaDomain = QStringLiteral("NSCocoaErrorDomain");
    static inline const QString POSIXDomain = QStringLiteral("NSPOSIXErrorDomain");

    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});
    // Shorthand for the common case of a domain, a code and a description.
    static Error withDescription(const QString& domain, qint64 code, const QString& description,
                                 const QString& failureReason = {});
    // An error of the POSIX domain for errno value `errnoValue`, described by strerror.
    static Error posix(int errnoValue, const QString& path = {});

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QVariant userInfoValue(const QString& key) const { return m_userInfo.value(key); }

    // The description from the user information, else one made of the domain and code.
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;

    // The error stored under UnderlyingErrorKey, if any.
    std::optional<Error> underlyingError() const;
    Error withUnderlyingError(const Error& underlying) const;
    Error withUserInfoValue(const QString& key, const QVariant& value) const;

    bool isNull() const { return m_domain.isEmpty(); }
    bool is(const QString& domain, qint64 code) const { return m_domain == domain && m_code == code; }
    bool operator==(const Error& other) const;

    // "Error Domain=<domain> Code=<code> "<description>"" for logs.
    QString debugDescription() const;

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

Q_DECLARE_METATYPE(Error)
