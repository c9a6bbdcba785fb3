#pragma once

#include "foundation/FoundationLogging.h"

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QVariant>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

// The platform log: one information line under the caller's category, written
// unless a logging rule silences it ("varnoth.store.info=false"). Qt's message
// handler writes it, on standard error unless the program installed another;
// once the debug runtime is up, lines are stamped with the date, the process
// name and the process and thread ids, the way the system's own log lines
// look (see OGLogUsePlatformLineFormat()), and land in the run log when it
// took standard error.
void OGLog(const QLoggingCategory& category, const QString& message);
// The same under "varnoth.foundation", for callers that name no category.
void OGLog(const QString& message);

// Makes Qt's message handler stamp every line as the platform log does:
// "2026-12-12 07:45:24.123 name[pid:tid] message". QT_MESSAGE_PATTERN, when
// set, still wins, as in any Qt program.
void OGLogUsePlatformLineFormat();

// One log argument as text.
template <typename T> QString OGLogArgument(const T& value)
{
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, QString>)
        return value;
    else if constexpr (std::is_same_v<V, bool>)
        return value ? QStringLiteral("YES") : QStringLiteral("NO");
    else if constexpr (std::is_same_v<V, char>)
        return QString(QChar::fromLatin1(value));
    else if constexpr (std::is_enum_v<V>)
        return QString::number(static_cast<std::underlying_type_t<V>>(value));
    else if constexpr (std::is_arithmetic_v<V>)
        return QString::number(value);
    else if constexpr (std::is_convertible_v<const V&, const char*>)
        return QString::fromUtf8(static_cast<const char*>(value));
    else if constexpr (std::is_same_v<V, QByteArray>)
        return QString::fromUtf8(value);
    else if constexpr (std::is_same_v<V, std::string>)
        return QString::fromStdString(value);
    else if constexpr (std::is_same_v<V, QVariant>)
        return value.toString();
    else if constexpr (std::is_convertible_v<const V&, QString>)
        return QString(value);
    else if constexpr (requires(const V& v) { v.debugDescription(); })
        return value.debugDescription();
    else {
        QString text;
        QDebug(&text).noquote().nospace() << value;
        return text;
    }
}

// A Qt format string with %1, %2, ... filled in one pass, so that an
// argument that itself contains "%1" is left alone.
template <typename... Args> QString OGFormat(const QString& format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0)
        return format;
    else
        return format.arg(OGLogArgument(args)...);
}

template <typename... Args>
requires(sizeof...(Args) > 0) void OGLog(const QLoggingCategory& category, const QString& format, const Args&... args)
{
    if (category.isInfoEnabled())
        OGLog(category, OGFormat(format, args...));
}

template <typename... Args>
requires(sizeof...(Args) > 0) void OGLog(const QString& format, const Args&... args)
{
    OGLog(lcFoundation(), format, args...);
}
