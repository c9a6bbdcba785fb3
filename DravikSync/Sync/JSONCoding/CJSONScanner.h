#pragma once

#include "DravikSync/Sync/JSONCoding/CDataScanner.h"
#include "platform/core/Error.h"

#include <QVariant>

// The recursive-descent JSON reader over a CDataScanner. Values become
// QVariantMap, QVariantList, QString, double (every number), bool and
// QVariant::fromValue(nullptr) for null.
class CJSONScanner : public CDataScanner
{
public:
    static inline const QString ErrorDomain = QStringLiteral("CJSONScannerErrorDomain");

    enum Code {
        DictionaryNotStarted = -1,
        DictionaryKeyFailed = -2,
        DictionaryKeyNotTerminated = -3,
        DictionaryValueFailed = -4,
        DictionaryNotDelimited = -5,
        DictionaryNotTerminated = -6,
        ArrayNotStarted = -7,
        ArrayValueFailed = -8,
        ArrayValueNull = -9, // also: the closing bracket is missing at the end
        ArrayNotTerminated = -10,
        StringNotStarted = -11,
        StringUnicodeNotDecoded = -12,
        StringUnknownEscape = -13,
        StringNotTerminated = -14, // also: a number that cannot be read
        ValueNotRecognised = -15,
    };

    // The outcome of scanning one value: a value, nothing (the bytes start no
    // value), or a failure described by the error.
    enum class Result { Value, Nothing, Failed };

    using CDataScanner::CDataScanner;

    // Unknown escapes fail with -13 instead of standing for themselves.
    bool strictEscapeCodes() const { return m_strictEscapeCodes; }
    void setStrictEscapeCodes(bool strict) { m_strictEscapeCodes = strict; }

    // The value that starts here (after white space).
    Result scanJSONObject(QVariant* value, Error* error);
    bool scanJSONDictionary(QVariantMap* dictionary, Error* error);
    bool scanJSONArray(QVariantList* array, Error* error);
    bool scanJSONStringConstant(QString* string, Error* error);
    bool scanJSONNumberConstant(double* number, Error* error);

    // An error of this scanner's domain at the current position.
    Error errorAt(int code, const QString& message) const;

private:
    Result scanValue(QVariant* value, Error* error, int depth);
    bool scanDictionary(QVariantMap* dictionary, Error* error, int depth);
    bool scanArray(QVariantList* array, Error* error, int depth);
    bool fail(qsizetype start, int code, const char* message, Error* error, const Error* inner = nullptr);

    bool m_strictEscapeCodes = false;
};
