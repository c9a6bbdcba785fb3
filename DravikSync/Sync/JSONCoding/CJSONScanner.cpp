/*
 * Reads JSON by recursive descent: scanValue() looks at the first byte and picks the reader, and
 * the object and array readers call it again for their members. The depth passed along bounds that
 * recursion. Readers share the current position of the base scanner and move it forward as they
 * accept bytes. A reader that fails goes through fail(), which moves back to where that reader
 * began and wraps the inner error, so the caller gets a chain from the outermost container down to
 * the cause.
 */
#include "DravikSync/Sync/JSONCoding/CJSONScanner.h"

#include <cstring>

namespace {

// Deeper nesting than any reply of ours needs; past it the text is refused
// rather than exhausting the stack.
constexpr int maximumDepth = 512;

// Gives 0 to 15, or -1 for a byte that is no hex digit, so the caller can refuse the escape. For
// example, 'b' gives 'b' - 'a' + 10 = 11.
int hexDigit(quint8 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Error CJSONScanner::errorAt(int code, const QString& message) const
{
    // The position details go in first; the message is then added under its own key and replaces
    // an entry already there.
    QVariantMap userInfo = userInfoForScanLocation();
    userInfo.insert(Error::LocalizedDescriptionKey, message);
    return Error(ErrorDomain, code, userInfo);
}

bool CJSONScanner::fail(qsizetype start, int code, const char* message, Error* error, const Error* inner)
{
    // The rewind comes before errorAt(), which reads the current position: the error then points
    // at the start of the construct, not at the byte where reading stopped.
    setScanLocation(start);
    if (error) {
        *error = errorAt(code, QString::fromLatin1(message));
        // The inner error stays null when scanValue() returned Nothing; then there is no cause to
        // attach.
        if (inner && !inner->isNull())
            *error = error->withUnderlyingError(*inner);
    }
    return false;
}

CJSONScanner::Result CJSONScanner::scanJSONObject(QVariant* value, Error* error)
{
    // A container found by scanValue() starts at depth 1, so 512 nested levels pass here. The
    // dictionary and array entry points below start their own container at depth 0 and so allow
    // 513.
    return scanValue(value, error, 0);
}

bool CJSONScanner::scanJSONDictionary(QVariantMap* dictionary, Error* error)
{
    return scanDictionary(dictionary, error, 0);
}

bool CJSONScanner::scanJSONArray(QVariantList* array, Error* error)
{
    return scanArray(array, error, 0);
}

CJSONScanner::Result CJSONScanner::scanValue(QVariant* value, Error* error, int depth)
{
    skipWhitespace();
    switch (currentCharacter()) {
    case '{': {
        QVariantMap dictionary;
        if (!scanDictionary(&dictionary, error, depth + 1))
            return Result::Failed;
        *value = std::move(dictionary);
        return Result::Value;
    }
    case '[': {
        QVariantList array;
        if (!scanArray(&array, error, depth + 1))
            return Result::Failed;
        *value = std::move(array);
        return Result::Value;
    }
    // A single quote is sent to the string reader only to fail there, since that reader accepts
    // nothing but a double quote. The caller gets Failed with code -11 instead of Nothing.
    case '"':
    case '\'': {
        QString string;
        if (!scanJSONStringConstant(&string, error))
            return Result::Failed;
        *value = std::move(string);
        return Result::Value;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    // Integers become doubles too, so they are exact only up to 2^53: 9007199254740993 cannot be
    // held as such.
    case '9': {
        double number = 0;
        if (!scanJSONNumberConstant(&number, error))
            return Result::Failed;
        *value = number;
        return Result::Value;
    }
    // A word that merely begins like a literal, such as "tru", is Nothing, and the error is not
    // written. The caller decides what that means.
    case 't':
        if (scanUTF8String("true")) {
            *value = true;
            return Result::Value;
        }
        return Result::Nothing;
    case 'f':
        if (scanUTF8String("false")) {
            *value = false;
            return Result::Value;
        }
        return Result::Nothing;
    case 'n':
        if (scanUTF8String("null")) {
            *value = QVariant::fromValue(nullptr);
            return Result::Value;
        }
        return Result::Nothing;
    default:
        return Result::Nothing;
    }
}

bool CJSONScanner::scanDictionary(QVariantMap* dictionary, Error* error, int depth)
{
    // Taken before the white space is skipped, so a failure puts the scanner back exactly where
    // the caller had it.
    const qsizetype start = scanLocation();
    skipWhitespace();
    if (!scanCharacter('{'))
        return fail(start, DictionaryNotStarted,
                    "Could not scan dictionary. Dictionary that does not start with '{' character.", error);
    // Checked before any member is read, so recursion stops here however deep the text goes on.
    if (depth > maximumDepth)
        return fail(start, DictionaryValueFailed, "Could not scan dictionary. Failed to scan a value.", error);
    while (true) {
        skipWhitespace();
        if (scanCharacter('}'))
            return true; // also the "," directly before "}" that we accept
        QString key;
        Error inner;
        if (!scanJSONStringConstant(&key, &inner))
            return fail(start, DictionaryKeyFailed, "Could not scan dictionary. Failed to scan a key.", error, &inner);
        skipWhitespace();
        if (!scanCharacter(':'))
            return fail(start, DictionaryKeyNotTerminated,
                        "Could not scan dictionary. Key was not terminated with a ':' character.", error);
        // The depth is passed unchanged because scanValue() adds one when it meets a nested
        // container.
        QVariant value;
        // A value we cannot read fails the object: dropping the member silently
        // would lose data without a word.
        if (scanValue(&value, &inner, depth) != Result::Value)
            return fail(start, DictionaryValueFailed, "Could not scan dictionary. Failed to scan a value.", error,
                        &inner);
        // A repeated key replaces the earlier value: {"a":1,"a":2} gives a = 2.
        dictionary->insert(key, std::move(value));
        skipWhitespace();
        if (scanCharacter(','))
            continue;
        if (scanCharacter('}'))
            return true;
        // Separates text that was cut off from a wrong byte: {"a":1 fails with -6, while {"a":1
        // "b":2} fails with -5.
        if (isAtEnd())
            return fail(start, DictionaryNotTerminated,
                        "Could not scan dictionary. Dictionary not terminated by a '}' character.", error);
        return fail(start, DictionaryNotDelimited,
                    "Could not scan dictionary. Key value pairs not delimited with a ',' character.", error);
    }
}

bool CJSONScanner::scanArray(QVariantList* array, Error* error, int depth)
{
    const qsizetype start = scanLocation();
    skipWhitespace();
    if (!scanCharacter('['))
        return fail(start, ArrayNotStarted, "Could not scan array. Array not started by a '{' character.", error);
    if (depth > maximumDepth)
        return fail(start, ArrayValueFailed, "Could not scan array. Could not scan a value.", error);
    while (true) {
        // The test for the bracket at the top of the loop serves both "[]" and a comma before the
        // end: in "[1,]" the comma leads back here and the list keeps one element.
        skipWhitespace();
        if (scanCharacter(']'))
            return true;
        QVariant value;
        Error inner;
        switch (scanValue(&value, &inner, depth)) {
        case Result::Failed:
            return fail(start, ArrayValueFailed, "Could not scan array. Could not scan a value.", error, &inner);
        // Reached for bytes that start no value, as in [x]. A JSON null is a Value and is appended
        // like the others.
        case Result::Nothing:
            return fail(start, ArrayValueNull, "Could not scan array. Value is NULL.", error);
        case Result::Value:
            break;
        }
        array->append(std::move(value));
        skipWhitespace();
        if (scanCharacter(','))
            continue;
        if (scanCharacter(']'))
            return true;
        if (isAtEnd())
            return fail(start, ArrayValueNull, "Could not scan array. Array not terminated by a ']' character.", error);
        return fail(start, ArrayNotTerminated, "Could not scan array. Array not terminated by a ']' character.", error);
    }
}

bool CJSONScanner::scanJSONStringConstant(QString* string, Error* error)
{
    const qsizetype start = scanLocation();
    skipWhitespace();
    if (!scanCharacter('"'))
        return fail(start, StringNotStarted, "Could not scan string constant. String not started by a '\"' character.",
                    error);

    // Fast path: most strings hold no escape, and become one UTF-8 conversion.
    const char* runStart = m_current;
    const char* p = runStart;
    // Comparing single bytes is enough, because no byte of a multi-byte UTF-8 sequence equals a
    // quote or a backslash. For "abc" the loop stops at the closing quote with p - runStart = 3.
    while (p < m_end && *p != '"' && *p != '\\')
        ++p;
    if (p < m_end && *p == '"') {
        *string = QString::fromUtf8(runStart, p - runStart);
        m_current = p + 1;
        return true;
    }

    QByteArray bytes; // UTF-8 of the plain runs; \u escapes gather as UTF-16
    QString result;
    // Converts the gathered bytes in one go, so a character whose bytes were appended in separate
    // steps is still decoded whole.
    auto flushBytes = [&] {
        if (!bytes.isEmpty()) {
            result += QString::fromUtf8(bytes);
            bytes.clear();
        }
    };
    m_current = runStart;
    while (true) {
        p = m_current;
        while (p < m_end && *p != '"' && *p != '\\')
            ++p;
        bytes.append(m_current, p - m_current);
        m_current = p;
        if (isAtEnd())
            return fail(start, StringNotTerminated,
                        "Could not scan string constant. No terminating double quote character.", error);
        if (scanCharacter('"'))
            break;
        // The run ended neither at the end of the text nor at a quote, so a backslash is the only
        // byte left.
        ++m_current; // the backslash
        if (isAtEnd())
            return fail(start, StringNotTerminated,
                        "Could not scan string constant. No terminating double quote character.", error);
        const quint8 escaped = scanCharacter();
        switch (escaped) {
        case '"':
            bytes += '"';
            break;
        case '\\':
            bytes += '\\';
            break;
        case '/':
            bytes += '/';
            break;
        case 'b':
            bytes += '\b';
            break;
        case 'f':
            bytes += '\f';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'u': {
            // Makes sure four bytes remain, so the loop below cannot read past m_end.
            if (m_end - m_current < 4)
                return fail(start, StringUnicodeNotDecoded,
                            "Could not scan string constant. Unicode character could not be decoded.", error);
            int unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigit(quint8(m_current[i]));
                if (digit < 0)
                    return fail(start, StringUnicodeNotDecoded,
                                "Could not scan string constant. Unicode character could not be decoded.", error);
                unit = unit * 16 + digit;
            }
            m_current += 4;
            // Earlier plain text must reach the result before this unit, or the characters would
            // change order.
            flushBytes();
            // One UTF-16 unit: a pair written as two escapes becomes one character.
            result += QChar(char16_t(unit));
            break;
        }
        default:
            if (m_strictEscapeCodes)
                return fail(start, StringUnknownEscape, "Could not scan string constant. Unknown escape code.", error);
            // Without strict mode the backslash is dropped and the byte kept, so \q gives q. If it
            // is the first byte of a longer UTF-8 character, the next run appends the rest right
            // behind it.
            bytes += char(escaped);
            break;
        }
    }
    flushBytes();
    *string = std::move(result);
    return true;
}

bool CJSONScanner::scanJSONNumberConstant(double* number, Error* error)
{
    const qsizetype start = scanLocation();
    skipWhitespace();
    if (!scanNumber(number))
        return fail(start, StringNotTerminated, "Could not scan number constant.", error);
    return true;
}
