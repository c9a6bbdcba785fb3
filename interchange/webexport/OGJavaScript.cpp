/*
 * Runs one script in a private Qt engine and moves plain values between QVariant and QJSValue. The
 * factories build the engine, install a `crypto` global and the call trampoline, and only then
 * evaluate the script, so its top-level code can already use `crypto`. Later calls look a function
 * up on the global object, convert the arguments, run it through the trampoline and convert the
 * result back. Global state the script sets up stays in the engine from one call to the next.
 * Failures of these steps travel as Error values.
 */
#include "interchange/webexport/OGJavaScript.h"

#include <QFile>
#include <QJSEngine>
#include <QObject>
#include <QRandomGenerator>
#include <QStringConverter>
#include <QStringDecoder>
#include <QThread>
#include <cmath>
#include <limits>
#include <openssl/evp.h>

namespace {

// What the engine's `crypto` object calls into. The JavaScript side (made in
// installGlobals) checks and reshapes arguments, so these take plain values.
class NativeCrypto : public QObject
{
    Q_OBJECT

public:
    explicit NativeCrypto(QJSEngine* engine) : m_engine(engine) {}

    // Fills the buffer four bytes at a time and drops what is left of the last word. For length 6
    // the second round starts at i = 4, writes bytes 4 and 5 and ignores the upper half of its
    // word; length 0 gives an empty array. The script receives the QByteArray as an ArrayBuffer,
    // which the shim wraps in a Uint8Array.
    Q_INVOKABLE QByteArray randomBytes(int length)
    {
        QByteArray bytes(length, Qt::Uninitialized);
        auto* words = reinterpret_cast<unsigned char*>(bytes.data());
        // QRandomGenerator::system() reads the kernel's random source.
        for (int i = 0; i < length; i += 4) {
            const quint32 word = QRandomGenerator::system()->generate();
            for (int j = 0; j < 4 && i + j < length; ++j)
                words[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
        return bytes;
    }

    // The counts come in as doubles so that a NaN, a fraction or a huge number from the script
    // arrives unchanged and can be refused.
    Q_INVOKABLE QByteArray pbkdf2(const QString& password, const QByteArray& salt, double iterations, double length)
    {
        // Written as a negated condition because NaN fails every comparison and so lands in the
        // refusal. The floor tests turn down a value such as 1000.5. The bounds must hold before
        // the casts to int below, which are undefined for a double out of range.
        if (!(iterations >= 1 && iterations <= std::numeric_limits<int>::max() && length >= 1 && length <= 1024)
            || iterations != std::floor(iterations) || length != std::floor(length)) {
            // throwError leaves an exception pending in the engine, which the script sees once
            // this method returns; the empty array only ends the method.
            m_engine->throwError(QJSValue::RangeError,
                                 QStringLiteral("pbkdf2HmacSha256Sync: bad iterations or length"));
            return {};
        }
        // Held in a variable because its bytes must outlive the OpenSSL call, and measured in
        // bytes, not characters: "é" counts as 2.
        const QByteArray passwordBytes = password.toUtf8();
        QByteArray key(static_cast<int>(length), Qt::Uninitialized);
        if (PKCS5_PBKDF2_HMAC(passwordBytes.constData(), static_cast<int>(passwordBytes.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                              static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                              reinterpret_cast<unsigned char*>(key.data()))
            != 1) {
            m_engine->throwError(QJSValue::GenericError, QStringLiteral("pbkdf2HmacSha256Sync: derivation failed"));
            return {};
        }
        return key;
    }

private:
    // Not owned; used only to throw exceptions into the running script.
    QJSEngine* m_engine;
};

// Typed arrays reach C++ only as ArrayBuffers, and getRandomValues must
// fill the caller's array in place, so the public functions are JavaScript
// around the native ones.
const char* const cryptoShim = R"JS(
(function (native) {
    function bytesOf(value) {
        if (value instanceof ArrayBuffer)
            return value;
        if (ArrayBuffer.isView(value))
            return value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength);
        throw new TypeError("expected an ArrayBuffer or a typed array");
    }
    return {
        getRandomValues: function (array) {
            if (!ArrayBuffer.isView(array) || array instanceof Float32Array || array instanceof Float64Array)
                throw new TypeError("getRandomValues expects an integer typed array");
            if (array.byteLength > 65536)
                throw new RangeError("getRandomValues: more than 65536 bytes requested");
            var random = new Uint8Array(native.randomBytes(array.byteLength));
            new Uint8Array(array.buffer, array.byteOffset, array.byteLength).set(random);
            return array;
        },
        pbkdf2HmacSha256Sync: function (password, salt, iterations, length) {
            return new Uint8Array(native.pbkdf2(String(password), bytesOf(salt), Number(iterations), Number(length)));
        }
    };
})
)JS";

// QJSValue::call hides what Qt 6.4 should report: a thrown value that is not
// an Error comes back as if returned. The try/catch here tells them apart.
const char* const callTrampoline = R"JS(
(function (f, args) {
    try {
        return [true, f.apply(undefined, args)];
    } catch (e) {
        return [false, e];
    }
})
)JS";

Error javaScriptError(qint64 code, const QString& reason)
{
    QVariantMap info;
    if (!reason.isEmpty())
        info.insert(Error::LocalizedFailureReasonKey, reason);
    return Error(OGJavaScript::ErrorDomain, code, info);
}

// Tries a byte-order mark first, then strict UTF-8, then Latin-1. The last step accepts any bytes,
// so decoding itself cannot fail.
QString decodeScript(const QByteArray& data)
{
    if (const auto bom = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(data);
    }
    // Stateless makes a sequence cut off at the end of the data an error instead of a remainder
    // kept for a next chunk. A file ending in the single byte E9 thus falls through to Latin-1 and
    // reads as "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

} // namespace

OGJavaScript::OGJavaScript() : m_engine(std::make_unique<QJSEngine>()) {}

// Lets go of the trampoline while the engine still lives, so that its handle no longer keeps the
// function reachable when the collection runs.
OGJavaScript::~OGJavaScript()
{
    if (m_engine) {
        m_trampoline = QJSValue();
        m_engine->collectGarbage();
    }
}

// Must run before the caller's script. The trampoline is kept as a handle and not as a global, so
// a script cannot replace it by assigning to a name.
std::expected<void, Error> OGJavaScript::installGlobals()
{
    m_nativeCrypto = std::make_unique<NativeCrypto>(m_engine.get());
    QJSValue shim = m_engine->evaluate(QString::fromLatin1(cryptoShim));
    m_trampoline = m_engine->evaluate(QString::fromLatin1(callTrampoline));
    // Both sources are parenthesised function expressions, so evaluating them yields the function
    // itself; a failed evaluation yields an error object, which is not callable.
    if (!shim.isCallable() || !m_trampoline.isCallable())
        return std::unexpected(
            javaScriptError(ContextCreationError, QStringLiteral("The JavaScript context could not be prepared.")));
    // The native object is handed over as an argument and stays in the closure; the script sees
    // only the two functions of the returned object.
    const QJSValue crypto = shim.call({m_engine->newQObject(m_nativeCrypto.get())});
    if (!crypto.isObject())
        return std::unexpected(
            javaScriptError(ContextCreationError, QStringLiteral("The JavaScript context could not be prepared.")));
    m_engine->globalObject().setProperty(QStringLiteral("crypto"), crypto);
    return {};
}

// When evaluation fails the whole object is dropped, so a caller never holds a runner whose script
// stopped halfway.
std::expected<std::unique_ptr<OGJavaScript>, Error> OGJavaScript::fromString(const QString& script,
                                                                             const QUrl& sourceURL)
{
    std::unique_ptr<OGJavaScript> js(new OGJavaScript());
    if (auto installed = js->installGlobals(); !installed)
        return std::unexpected(installed.error());
    js->m_scriptString = script;
    if (auto evaluated = js->evaluateJavaScriptString(script, sourceURL); !evaluated)
        return std::unexpected(evaluated.error());
    return js;
}

std::expected<std::unique_ptr<OGJavaScript>, Error> OGJavaScript::fromFile(const QString& path)
{
    QFile file(path);
    // Only a missing file is reported as ENOENT; every other failure to open becomes EACCES.
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            Error::posix(file.error() == QFileDevice::OpenError && !file.exists() ? ENOENT : EACCES, path));
    const QString text = decodeScript(file.readAll());
    auto js = fromString(text);
    if (js)
        (*js)->m_scriptURL = QUrl::fromLocalFile(path);
    return js;
}

std::expected<std::unique_ptr<OGJavaScript>, Error> OGJavaScript::fromURL(const QUrl& url)
{
    if (!url.isLocalFile()) {
        QVariantMap info{{Error::URLKey, url}};
        return std::unexpected(Error(Error::CocoaDomain, 262, info));
    }
    return fromFile(url.toLocalFile());
}

std::expected<void, Error> OGJavaScript::evaluateJavaScriptString(const QString& text, const QUrl& sourceURL)
{
    Q_ASSERT(m_engine->thread() == QThread::currentThread());
    QStringList stackTrace;
    // Local files go in as plain paths, other URLs in full. errorWithJSException turns either form
    // back into a URL.
    const QString fileName = sourceURL.isEmpty()       ? QString()
                             : sourceURL.isLocalFile() ? sourceURL.toLocalFile()
                                                       : sourceURL.toString();
    const QJSValue result = m_engine->evaluate(text, fileName, 1, &stackTrace);
    // Qt reports an uncaught exception only through the stack trace: the
    // result alone cannot tell a thrown Error from one the script ends with.
    if (!stackTrace.isEmpty())
        return std::unexpected(errorWithJSException(result, stackTrace));
    return {};
}

// Returns any global value except undefined and null, so a number comes back too;
// executeFunctionNamed tests whether it can be called.
std::optional<QJSValue> OGJavaScript::JSFunctionNamed(const QString& name) const
{
    QJSValue global = m_engine->globalObject();
    if (!global.hasProperty(name))
        return std::nullopt;
    QJSValue value = global.property(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

// Checks in a fixed order before anything runs: an unknown name gives 6302 even with bad
// arguments, and a bad argument gives 6304 even when the name holds no function.
std::expected<QVariant, Error> OGJavaScript::executeFunctionNamed(const QString& name, const QVariantList& arguments)
{
    Q_ASSERT(m_engine->thread() == QThread::currentThread());
    const auto function = JSFunctionNamed(name);
    if (!function)
        return std::unexpected(
            javaScriptError(NoSuchFunctionError, QStringLiteral("No global function named \"%1\".").arg(name)));
    auto converted = createJSValueArrayFromObjectArray(arguments);
    if (!converted)
        return std::unexpected(converted.error());
    // Qt 6.4 answers undefined, without an exception, for a call of
    // something that is not a function.
    if (!function->isCallable())
        return std::unexpected(
            javaScriptError(ExceptionError, QStringLiteral("TypeError: %1 is not a function").arg(name)));

    QJSValue argumentArray = m_engine->newArray(static_cast<uint>(converted->size()));
    for (qsizetype i = 0; i < converted->size(); ++i)
        argumentArray.setProperty(static_cast<quint32>(i), converted->at(i));
    // The outcome is a pair. A function returning "x" gives [true, "x"] and one throwing "x" gives
    // [false, "x"], which call() alone would not tell apart.
    const QJSValue outcome = m_trampoline.call({*function, argumentArray});
    // Anything but the pair means that the trampoline itself did not finish.
    if (!outcome.isArray())
        return std::unexpected(errorWithJSException(outcome));
    const QJSValue value = outcome.property(1);
    if (!outcome.property(0).toBool())
        return std::unexpected(errorWithJSException(value));
    return convertJSValue(value);
}

// Without a trace, a thrown string or number gets no line number; this is the path for exceptions
// from executeFunctionNamed.
Error OGJavaScript::errorWithJSException(const QJSValue& exception)
{
    return errorWithJSException(exception, {});
}

Error OGJavaScript::errorWithJSException(const QJSValue& exception, const QStringList& stackTrace)
{
    const QString reason =
        exception.isUndefined() ? QStringLiteral("JavaScript exception: (null)") : exception.toString();
    Error error = javaScriptError(ExceptionError, reason);
    if (!exception.isObject()) {
        // A thrown string or number has no properties; an evaluation's trace
        // still says where: "function:line:file" per frame.
        if (!stackTrace.isEmpty()) {
            const QStringList frame = stackTrace.first().split(u':');
            bool ok = false;
            const int line = frame.value(1).toInt(&ok);
            if (ok)
                error = error.withUserInfoValue(LineNumberKey, line);
        }
        return error;
    }
    // Goes by the property, not the type, so a thrown plain object with its own lineNumber is
    // reported with it too.
    if (exception.hasProperty(QStringLiteral("lineNumber")))
        error = error.withUserInfoValue(LineNumberKey, exception.property(QStringLiteral("lineNumber")).toInt());
    if (exception.hasProperty(QStringLiteral("fileName"))) {
        QString fileName = exception.property(QStringLiteral("fileName")).toString();
        // The engine files every source under "file:", also one named by a
        // URL of another scheme; a real file URL goes on with "/".
        if (fileName.startsWith(QLatin1String("file:")) && !fileName.startsWith(QLatin1String("file:/")))
            fileName = fileName.mid(5);
        QUrl url;
        if (fileName.startsWith(u'/'))
            url = QUrl::fromLocalFile(fileName);
        else if (!fileName.isEmpty())
            url = QUrl(fileName, QUrl::StrictMode);
        // A name without a scheme, such as "a.js", is left out because it does not say where the
        // script is.
        if (url.isValid() && !url.isEmpty() && !url.scheme().isEmpty())
            error = error.withUserInfoValue(SourceURLKey, url);
    }
    return error;
}

std::expected<QJSValue, Error> OGJavaScript::convertObject(const QVariant& object) const
{
    // In Qt 6 a variant holding a null QString is not itself null, so it reaches the string case
    // and arrives as "".
    if (!object.isValid() || object.isNull())
        return QJSValue(QJSValue::NullValue);
    switch (object.metaType().id()) {
    case QMetaType::QString:
        return QJSValue(object.toString());
    case QMetaType::Bool:
        return QJSValue(object.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        // Integers beyond 2^53 lose precision here: 9007199254740993 arrives as 9007199254740992.
        return QJSValue(object.toDouble());
    default:
        return std::unexpected(javaScriptError(ArgumentConversionError,
                                               QStringLiteral("A value of type %1 cannot be passed to JavaScript.")
                                                   .arg(QString::fromLatin1(object.metaType().name()))));
    }
}

std::expected<QVariant, Error> OGJavaScript::convertJSValue(const QJSValue& value)
{
    if (value.isUndefined() || value.isNull())
        return QVariant::fromValue(nullptr);
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool();
    if (value.isNumber()) {
        const double number = value.toNumber();
        const double whole = std::round(number);
        // The limit 9.2e18 lies below 2^63, so the cast to qint64 cannot overflow; NaN, infinities
        // and larger numbers stay doubles. The tolerance is absolute: 3.00001 stays a double, but
        // 1e-7 becomes 0. Callers must therefore expect either type for a number.
        if (std::isfinite(number) && std::fabs(number - whole) < 1e-6 && std::fabs(number) < 9.2e18)
            // Rounded, not truncated: 2.9999999 is the 3 that arithmetic
            // missed, never 2.
            return QVariant::fromValue(static_cast<qint64>(whole));
        return number;
    }
    return std::unexpected(javaScriptError(
        ResultConversionError, QStringLiteral("The JavaScript value %1 cannot be converted.").arg(value.toString())));
}

// Keeps the order of the arguments and stops at the first one that cannot be converted, so no
// partial list is returned.
std::expected<QJSValueList, Error> OGJavaScript::createJSValueArrayFromObjectArray(const QVariantList& objects) const
{
    QJSValueList values;
    values.reserve(objects.size());
    for (const QVariant& object : objects) {
        auto value = convertObject(object);
        if (!value)
            return std::unexpected(value.error());
        values.append(*value);
    }
    return values;
}

#include "OGJavaScript.moc"
