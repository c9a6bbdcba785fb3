#pragma once

// Assertions on operations that answer std::expected: a failure prints the
// error it carried (domain, code, description), not only "returned FALSE".
//
//   QVERIFY_OK(store.save());
//   QCOMPARE_OK(PropertyList::fromData(bytes), expectedValue);

#include "platform/core/Error.h"

#include <QByteArray>
#include <QTest>
#include <expected>
#include <type_traits>

namespace QTest {

// For QCOMPARE of two errors, and for the messages below.
inline char* toString(const Error& error)
{
    QString text = error.debugDescription();
    if (const QString reason = error.localizedFailureReason(); !reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    if (const std::optional<Error> underlying = error.underlyingError()) {
        char* inner = toString(*underlying);
        text += QStringLiteral(", underlying: %1").arg(QString::fromUtf8(inner));
        delete[] inner;
    }
    return qstrdup(text.toUtf8().constData());
}

} // namespace QTest

namespace VarnothTest {

template <typename> inline constexpr bool isExpected = false;
template <typename T, typename E> inline constexpr bool isExpected<std::expected<T, E>> = true;

inline QByteArray describeError(const Error& error)
{
    char* text = QTest::toString(error);
    QByteArray described(text);
    delete[] text;
    return described;
}

// The scripting errors: a number and a message.
template <typename E>
requires requires(const E& error)
{
    error.errorNumber;
    error.message;
}
QByteArray describeError(const E& error)
{
    return "error " + QByteArray::number(error.errorNumber) + " \"" + error.message.toUtf8() + '"';
}

// The scripting layer's error: its number and message.
template <typename E>
requires requires(const E& error)
{
    error.number();
    error.message();
}
QByteArray describeError(const E& error)
{
    return "error " + error.message().toUtf8();
}

// Empty for a value; built only for a failure, as QVERIFY2 would build it always.
template <typename T, typename E> QByteArray failureText(const std::expected<T, E>& result)
{
    return result ? QByteArray() : "failed with " + describeError(result.error());
}

} // namespace VarnothTest

// Verifies that a std::expected holds a value; otherwise fails with its error.
#define QVERIFY_OK(...)                                                                                                \
    do {                                                                                                               \
        const auto& varnothResult_ = (__VA_ARGS__);                                                                    \
        static_assert(VarnothTest::isExpected<std::remove_cvref_t<decltype(varnothResult_)>>,                          \
                      "QVERIFY_OK takes a std::expected");                                                             \
        if (!QTest::qVerify(varnothResult_.has_value(), #__VA_ARGS__,                                                  \
                            VarnothTest::failureText(varnothResult_).constData(), __FILE__, __LINE__))                 \
            return;                                                                                                    \
    } while (false)

// Verifies that a std::expected holds a value and compares that value with
// `expectedValue`, as QCOMPARE does.
#define QCOMPARE_OK(expression, expectedValue)                                                                         \
    do {                                                                                                               \
        const auto& varnothResult_ = (expression);                                                                     \
        static_assert(VarnothTest::isExpected<std::remove_cvref_t<decltype(varnothResult_)>>,                          \
                      "QCOMPARE_OK takes a std::expected");                                                            \
        if (!QTest::qVerify(varnothResult_.has_value(), #expression,                                                   \
                            VarnothTest::failureText(varnothResult_).constData(), __FILE__, __LINE__))                 \
            return;                                                                                                    \
        if (!QTest::qCompare(*varnothResult_, expectedValue, #expression, #expectedValue, __FILE__, __LINE__))         \
            return;                                                                                                    \
    } while (false)
