#include "platform/objectstore/SqliteFunctions.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/SortDescriptor.h"

#include <sqlite3.h>

#include <cstring>

namespace objectstore::SqliteFunctions {

namespace {

QVariant argumentValue(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return sqlite3_value_double(value);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_value_blob(value)), sqlite3_value_bytes(value));
    default:
        return {};
    }
}

bool isAscii(const unsigned char* text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (text[i] >= 0x80)
            return false;
    }
    return true;
}

// Case folding and diacritic removal leave ASCII text as ASCII lower case (or
// unchanged without [c]), so plain ASCII needs no trip through QString. This
// is the common case and the hot path of CONTAINS[cd] searches.
std::optional<bool> asciiCompare(Predicate::Operator op, int options, sqlite3_value* lhs, sqlite3_value* rhs)
{
    if (sqlite3_value_type(lhs) != SQLITE_TEXT || sqlite3_value_type(rhs) != SQLITE_TEXT)
        return std::nullopt;
    const auto* a = sqlite3_value_text(lhs);
    const int al = sqlite3_value_bytes(lhs);
    const auto* b = sqlite3_value_text(rhs);
    const int bl = sqlite3_value_bytes(rhs);
    if (!isAscii(a, al) || !isAscii(b, bl))
        return std::nullopt;
    const bool fold = options & Predicate::CaseInsensitive;
    auto lower = [fold](unsigned char c) { return fold && c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    auto equalAt = [&](int offset) {
        for (int i = 0; i < bl; ++i) {
            if (lower(a[offset + i]) != lower(b[i]))
                return false;
        }
        return true;
    };
    using Op = Predicate::Operator;
    switch (op) {
    case Op::Equal:
        return al == bl && equalAt(0);
    case Op::NotEqual:
        return !(al == bl && equalAt(0));
    case Op::BeginsWith:
        return bl <= al && equalAt(0);
    case Op::EndsWith:
        return bl <= al && equalAt(al - bl);
    case Op::Contains: {
        if (bl == 0)
            return true;
        const char first = lower(b[0]);
        for (int i = 0; i + bl <= al; ++i) {
            if (lower(a[i]) == first && equalAt(i))
                return true;
        }
        return false;
    }
    default:
        return std::nullopt;
    }
}

void compareFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    const auto op = static_cast<Predicate::Operator>(sqlite3_value_int(argv[0]));
    const int options = sqlite3_value_int(argv[1]);
    if (auto fast = asciiCompare(op, options, argv[2], argv[3])) {
        sqlite3_result_int(context, *fast ? 1 : 0);
        return;
    }
    try {
        const bool result = Comparison::compare(op, options, argumentValue(argv[2]), argumentValue(argv[3]));
        sqlite3_result_int(context, result ? 1 : 0);
    } catch (...) {
        sqlite3_result_error(context, "comparison failed", -1);
    }
}

void customFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    try {
        const QString selector = argumentValue(argv[0]).toString();
        const bool result = Comparison::compare(Predicate::Operator::Custom, 0, argumentValue(argv[1]),
                                                argumentValue(argv[2]), selector);
        sqlite3_result_int(context, result ? 1 : 0);
    } catch (...) {
        sqlite3_result_error(context, "custom comparison failed", -1);
    }
}

int caseInsensitiveCollation(void*, int al, const void* a, int bl, const void* b)
{
    const QString x = QString::fromUtf8(static_cast<const char*>(a), al);
    const QString y = QString::fromUtf8(static_cast<const char*>(b), bl);
    return Comparison::order(x, y, Predicate::CaseInsensitive);
}

int naturalCollation(void*, int al, const void* a, int bl, const void* b)
{
    return SortDescriptor::naturalCompare(QString::fromUtf8(static_cast<const char*>(a), al),
                                          QString::fromUtf8(static_cast<const char*>(b), bl));
}

} // namespace

int registerAll(sqlite3* db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function_v2(db, "vn_cmp", 4, flags, nullptr, compareFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "vn_custom", 3, flags, nullptr, customFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(db, "vn_ci", SQLITE_UTF8, nullptr, caseInsensitiveCollation, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(db, "vn_natural", SQLITE_UTF8, nullptr, naturalCollation, nullptr);
    return rc;
}

} // namespace objectstore::SqliteFunctions
