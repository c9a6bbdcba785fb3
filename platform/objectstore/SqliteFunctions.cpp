/*
 * Lets SQLite call the in-memory comparison code while it filters and sorts rows. registerAll()
 * installs two functions and two collations on a connection. compareFunction() first tries
 * asciiCompare(), which works on SQLite's own bytes, and falls back to Comparison::compare() on
 * converted values when that gives no answer. The right-hand text prepared for the fast path is
 * kept by SQLite between rows.
 */
#include "platform/objectstore/SqliteFunctions.h"

#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/SortDescriptor.h"

#include <sqlite3.h>

#include <cstring>

namespace objectstore::SqliteFunctions {

namespace {

// Gives function arguments the same QVariant forms as sqliteValue() gives result columns; NULL
// becomes an invalid QVariant.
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
// is the common case and the hot path of CONTAINS[cd] searches. The right side
// is usually a bound constant, prepared once per statement (auxiliary data).
struct AsciiNeedle
{
    bool ascii = false;
    std::string bytes; // lower-cased when folding
};

inline char lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c);
}

// Returns the prepared right-hand text, or null if SQLite did not keep it. Slot 3 is the position
// of that argument, and SQLite holds the data only while the argument is constant. The folding is
// that of the first call, so the options argument has to be constant along with it.
const AsciiNeedle* needleFor(sqlite3_context* context, sqlite3_value* rhs, bool fold)
{
    if (auto* cached = static_cast<AsciiNeedle*>(sqlite3_get_auxdata(context, 3)))
        return cached;
    auto* needle = new AsciiNeedle;
    const auto* b = sqlite3_value_text(rhs);
    const int bl = sqlite3_value_bytes(rhs);
    needle->ascii = isAscii(b, bl);
    needle->bytes.assign(reinterpret_cast<const char*>(b), size_t(bl));
    if (fold) {
        for (char& c : needle->bytes)
            c = lowerAscii(static_cast<unsigned char>(c));
    }
    // SQLite owns the needle from here and may delete it before this call returns, so the pointer
    // is fetched again instead of reused.
    sqlite3_set_auxdata(context, 3, needle, [](void* p) { delete static_cast<AsciiNeedle*>(p); });
    // SQLite may drop the data at once (not a constant): then it is ours to use for this call only.
    return static_cast<AsciiNeedle*>(sqlite3_get_auxdata(context, 3));
}

// Gives nullopt when it cannot decide: another operator, a value that is not text, or a byte
// outside ASCII on either side. The caller then does the full comparison.
std::optional<bool> asciiCompare(sqlite3_context* context, Predicate::Operator op, int options, sqlite3_value* lhs,
                                 sqlite3_value* rhs)
{
    using Op = Predicate::Operator;
    if (op != Op::Equal && op != Op::NotEqual && op != Op::BeginsWith && op != Op::EndsWith && op != Op::Contains)
        return std::nullopt;
    if (sqlite3_value_type(lhs) != SQLITE_TEXT || sqlite3_value_type(rhs) != SQLITE_TEXT)
        return std::nullopt;
    const bool fold = options & Predicate::CaseInsensitive;
    const AsciiNeedle* needle = needleFor(context, rhs, fold);
    std::optional<AsciiNeedle> local;
    if (!needle) {
        // Not cacheable: work it out for this call.
        local.emplace();
        const auto* b = sqlite3_value_text(rhs);
        local->ascii = isAscii(b, sqlite3_value_bytes(rhs));
        local->bytes.assign(reinterpret_cast<const char*>(b), size_t(sqlite3_value_bytes(rhs)));
        if (fold) {
            for (char& c : local->bytes)
                c = lowerAscii(static_cast<unsigned char>(c));
        }
        needle = &*local;
    }
    // The flag is cached with the needle, so a right side beyond ASCII turns each later row away
    // without another scan.
    if (!needle->ascii)
        return std::nullopt;
    const auto* a = sqlite3_value_text(lhs);
    const int al = sqlite3_value_bytes(lhs);
    if (!isAscii(a, al))
        return std::nullopt;
    const char* b = needle->bytes.data();
    const int bl = int(needle->bytes.size());
    // Callers check first that offset + bl does not pass the end of the left text. The needle is
    // already lower case when folding, so only the left side is converted.
    auto equalAt = [&](int offset) {
        if (fold) {
            for (int i = 0; i < bl; ++i) {
                if (lowerAscii(a[offset + i]) != b[i])
                    return false;
            }
            return true;
        }
        return std::memcmp(a + offset, b, size_t(bl)) == 0;
    };
    switch (op) {
    case Op::Equal:
        return al == bl && equalAt(0);
    case Op::NotEqual:
        return !(al == bl && equalAt(0));
    case Op::BeginsWith:
        return bl <= al && equalAt(0);
    case Op::EndsWith:
        // For "notes.txt" and ".txt" the lengths are 9 and 4, so the comparison starts at offset
        // 5.
        return bl <= al && equalAt(al - bl);
    // Only Contains arrives here, the other operators having been handled above or turned away at
    // the top.
    default: {
        // An empty needle is contained in every text. Without this test the search would look for
        // the string's terminating zero byte.
        if (bl == 0)
            return true;
        const char first = b[0];
        // The last start is al - bl: a text of 5 and a needle of 3 try offsets 0 to 2. Testing the
        // first byte avoids most full comparisons.
        for (int i = 0; i + bl <= al; ++i) {
            if ((fold ? lowerAscii(a[i]) : char(a[i])) == first && equalAt(i))
                return true;
        }
        return false;
    }
    }
}

void compareFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    const auto op = static_cast<Predicate::Operator>(sqlite3_value_int(argv[0]));
    const int options = sqlite3_value_int(argv[1]);
    if (auto fast = asciiCompare(context, op, options, argv[2], argv[3])) {
        sqlite3_result_int(context, *fast ? 1 : 0);
        return;
    }
    // No exception may pass through SQLite's C code, so a failure becomes an SQL error that ends
    // the statement.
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
        // The selector comes first and names the registered comparison; the two operands follow.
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
    // SQLite passes lengths and does not promise a terminating zero, so both are needed to build
    // the strings.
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

// Registration holds for one connection and has to come before any statement naming these
// functions or collations is prepared. It stops at the first failure and returns that code.
int registerAll(sqlite3* db)
{
    // DETERMINISTIC lets SQLite reuse a result for equal arguments, so a custom comparison must
    // not depend on changing state.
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
