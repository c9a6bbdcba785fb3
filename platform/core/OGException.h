#pragma once

#include <QString>
#include <QVariantMap>
#include <exception>
#include <string>

// A programming error: raised, never returned. Name and reason as the code
// that raises it gives them (for example "NSInternalInconsistencyException").
class OGException : public std::exception
{
public:
    static inline const QString InternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");
    static inline const QString InvalidArgumentException = QStringLiteral("NSInvalidArgumentException");
    static inline const QString RangeException = QStringLiteral("NSRangeException");
    static inline const QString GenericException = QStringLiteral("NSGenericException");

    OGException(QString name, QString reason, QVariantMap userInfo = {});

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // Raises an exception for an operation a subclass must override:
    // "Error: %s must be overriden by subclasses."
    [[noreturn]] static void raiseAbstract(const char* function);

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
    std::string m_what;
};
