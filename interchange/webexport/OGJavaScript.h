#pragma once

#include "interchange/webexport/OGJavaScriptErrors.h"
#include "platform/core/Error.h"

#include <QJSValue>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <expected>
#include <memory>
#include <optional>

class QJSEngine;
class QObject;

// Runs a script in an engine of its own and calls its global functions by
// name with plain values; the engine's exceptions come back as errors.
//
// An OGJavaScript is made and used on one thread: its engine belongs to the
// thread that made it.
//
// Values cross in both directions as the table below says; everything else
// is refused with an error instead of being guessed at.
//   to the engine: an invalid QVariant or a null one -> null; a string ->
//   string; a bool -> boolean; any other number -> double; anything else
//   -> error 6304.
//   back: undefined or null -> a null QVariant (std::nullptr_t); a string
//   -> QString; a number within 1e-6 of a whole number -> qint64 (truncated
//   toward zero); any other number -> double; a boolean -> bool; objects,
//   arrays and functions -> error 6303.
//
// Besides the language's own globals the engine offers the two things a
// password page's script needs to run in time here: `crypto.getRandomValues`
// from the system's random source, and a synchronous
// `crypto.pbkdf2HmacSha256Sync(password, salt, iterations, length)` (the
// password as a string, encoded as UTF-8; the salt as an ArrayBuffer or a
// typed array; the derived key as a Uint8Array).
class OGJavaScript
{
public:
    static inline const QString ErrorDomain = OGJavaScriptErrors::Domain;
    using ErrorCode = OGJavaScriptErrors::Code;
    static constexpr ErrorCode ContextCreationError = OGJavaScriptErrors::ContextCreationError;
    static constexpr ErrorCode ExceptionError = OGJavaScriptErrors::ExceptionError;
    static constexpr ErrorCode NoSuchFunctionError = OGJavaScriptErrors::NoSuchFunctionError;
    static constexpr ErrorCode ResultConversionError = OGJavaScriptErrors::ResultConversionError;
    static constexpr ErrorCode ArgumentConversionError = OGJavaScriptErrors::ArgumentConversionError;
    static inline const QString LineNumberKey = QStringLiteral("lineNumber");
    static inline const QString SourceURLKey = QStringLiteral("sourceURL");

    // Reads the file (a byte-order mark decides its encoding, else UTF-8),
    // remembers its URL and evaluates it, without a source URL.
    static std::expected<std::unique_ptr<OGJavaScript>, Error> fromFile(const QString& path);
    // A file URL goes to fromFile; any other URL is refused (Cocoa 262).
    static std::expected<std::unique_ptr<OGJavaScript>, Error> fromURL(const QUrl& url);
    // A script given as text.
    static std::expected<std::unique_ptr<OGJavaScript>, Error> fromString(const QString& script,
                                                                          const QUrl& sourceURL = {});

    ~OGJavaScript();
    OGJavaScript(const OGJavaScript&) = delete;
    OGJavaScript& operator=(const OGJavaScript&) = delete;

    QJSEngine* ctx() const { return m_engine.get(); }
    const QString& scriptString() const { return m_scriptString; }
    const QUrl& scriptURL() const { return m_scriptURL; }

    // Calls the global function with the global object as receiver.
    std::expected<QVariant, Error> executeFunctionNamed(const QString& name, const QVariantList& arguments);
    // Evaluates the text with the global object as receiver, from line 1.
    std::expected<void, Error> evaluateJavaScriptString(const QString& text, const QUrl& sourceURL = {});

    // The global object's property of that name, when it is an object.
    std::optional<QJSValue> JSFunctionNamed(const QString& name) const;

    // Error 6301 for a thrown value: its string form as the failure reason,
    // and its "lineNumber" and "fileName" when it has them.
    static Error errorWithJSException(const QJSValue& exception);
    static Error errorWithJSException(const QJSValue& exception, const QStringList& stackTrace);

    std::expected<QJSValue, Error> convertObject(const QVariant& object) const;
    static std::expected<QVariant, Error> convertJSValue(const QJSValue& value);
    std::expected<QJSValueList, Error> createJSValueArrayFromObjectArray(const QVariantList& objects) const;

private:
    OGJavaScript();
    std::expected<void, Error> installGlobals();

    std::unique_ptr<QJSEngine> m_engine;
    std::unique_ptr<QObject> m_nativeCrypto;
    QJSValue m_trampoline;
    QString m_scriptString;
    QUrl m_scriptURL;
};
