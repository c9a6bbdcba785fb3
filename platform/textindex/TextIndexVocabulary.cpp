#include "platform/textindex/TextIndexVocabulary.h"

#include "platform/textindex/TextIndexConnection.h"
#include "platform/textindex/TextIndexError.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Tokens are six base-36 digits of the word number, scrambled by a
// multiplication that is one-to-one below 36^6, with the number's higher
// digits after them should it ever grow that large. FTS5 hashes its pending
// terms with a function that spreads short keys of few distinct letters
// badly: plain "1", "2s", "a0" pile up in a handful of hash chains, and
// indexing spends its time walking them.
constexpr qint64 TokenRange = 36LL * 36 * 36 * 36 * 36 * 36;
constexpr int TokenDigits = 6;
// Coprime with 36 (and prime), with its inverse modulo TokenRange.
constexpr qint64 Scramble = 1000003;
constexpr qint64 Unscramble = [] {
    // Extended Euclid at compile time.
    qint64 t = 0, newT = 1, r = TokenRange, newR = Scramble;
    while (newR != 0) {
        const qint64 q = r / newR;
        t = std::exchange(newT, t - q * newT);
        r = std::exchange(newR, r - q * newR);
    }
    return t < 0 ? t + TokenRange : t;
}();
static_assert((Scramble * Unscramble) % TokenRange == 1);

qint64 digitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// 0 for text that is no token.
qint64 parseToken(const unsigned char* text, int size)
{
    if (size < TokenDigits)
        return 0;
    qint64 low = 0;
    for (int i = 0; i < TokenDigits; ++i) {
        const qint64 digit = digitValue(text[i]);
        if (digit < 0)
            return 0;
        low = low * 36 + digit;
    }
    qint64 high = 0;
    for (int i = TokenDigits; i < size; ++i) {
        const qint64 digit = digitValue(text[i]);
        if (digit < 0 || high > (std::numeric_limits<qint64>::max() / TokenRange - digit) / 36)
            return 0;
        high = high * 36 + digit;
    }
    const qint64 scrambled = qint64((unsigned __int128)low * Unscramble % TokenRange);
    return high * TokenRange + scrambled;
}

void bindView(sqlite3_stmt* statement, int index, std::string_view text)
{
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_STATIC);
}

// Steps a statement that returns no rows and resets it.
std::expected<void, Error> run(TextIndexConnection& connection, sqlite3_stmt* statement)
{
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));
    return {};
}

} // namespace

std::string_view TextIndexVocabulary::vocabularyForm(std::string_view word)
{
    auto isPunctuation = [](char c) {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    };
    while (!word.empty() && isPunctuation(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && isPunctuation(word.back()))
        word.remove_suffix(1);
    return word;
}

void TextIndexVocabulary::appendToken(QByteArray& out, qint64 termID)
{
    qint64 low = qint64((unsigned __int128)(termID % TokenRange) * Scramble % TokenRange);
    char buffer[TokenDigits];
    for (int i = TokenDigits - 1; i >= 0; --i) {
        buffer[i] = Digits[low % 36];
        low /= 36;
    }
    out.append(buffer, TokenDigits);
    qint64 high = termID / TokenRange;
    if (high == 0)
        return;
    char rest[16];
    int length = 0;
    while (high > 0) {
        rest[length++] = Digits[high % 36];
        high /= 36;
    }
    while (length > 0)
        out.append(rest[--length]);
}

QByteArray TextIndexVocabulary::token(qint64 termID)
{
    QByteArray out;
    appendToken(out, termID);
    return out;
}

void TextIndexVocabulary::invalidate()
{
    m_loaded = false;
    m_terms.clear();
}

std::expected<void, Error> TextIndexVocabulary::load(TextIndexConnection& connection)
{
    invalidate();
    auto terms = connection.statement(QStringLiteral("SELECT id, term FROM terms"));
    if (!terms)
        return std::unexpected(terms.error());
    std::unordered_map<qint64, quint32> byID;
    int rc;
    while ((rc = sqlite3_step(*terms)) == SQLITE_ROW) {
        const std::string_view term(reinterpret_cast<const char*>(sqlite3_column_text(*terms, 1)),
                                    size_t(sqlite3_column_bytes(*terms, 1)));
        if (m_terms.find(term) != TextIndexTermTable::None)
            continue;
        const qint64 id = sqlite3_column_int64(*terms, 0);
        byID.emplace(id, m_terms.insert(term, {id, 0, 0}));
    }
    sqlite3_reset(*terms);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));

    // The document counts come from the index of documents itself, so they
    // can never disagree with it.
    if (auto made = connection.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.word_documents"
                                    " USING fts5vocab(main, words, row)");
        !made)
        return made;
    auto counts = connection.statement(QStringLiteral("SELECT term, doc FROM temp.word_documents"));
    if (!counts)
        return std::unexpected(counts.error());
    while ((rc = sqlite3_step(*counts)) == SQLITE_ROW) {
        const qint64 id = parseToken(sqlite3_column_text(*counts, 0), sqlite3_column_bytes(*counts, 0));
        if (auto found = byID.find(id); found != byID.end())
            m_terms.entry(found->second).documents = sqlite3_column_int64(*counts, 1);
    }
    sqlite3_reset(*counts);
    if (rc != SQLITE_DONE)
        return std::unexpected(connection.error(rc));

    // Words no document holds (left by an interrupted write) go now.
    std::vector<quint32> unused;
    m_terms.forEach([&](quint32 record) {
        if (m_terms.entry(record).documents == 0)
            unused.push_back(record);
    });
    for (quint32 record : unused) {
        if (auto deleted = deleteTerm(connection, record); !deleted)
            return deleted;
    }
    m_loaded = true;
    return {};
}

std::expected<quint32, Error> TextIndexVocabulary::insertTerm(TextIndexConnection& connection, std::string_view word)
{
    auto insert = connection.statement(QStringLiteral("INSERT INTO terms (term) VALUES (?1)"));
    if (!insert)
        return std::unexpected(insert.error());
    bindView(*insert, 1, word);
    if (auto inserted = run(connection, *insert); !inserted)
        return std::unexpected(inserted.error());
    const qint64 id = sqlite3_last_insert_rowid(connection.handle());
    auto index = connection.statement(QStringLiteral("INSERT INTO vocabulary (rowid, term) VALUES (?1, ?2)"));
    if (!index)
        return std::unexpected(index.error());
    sqlite3_bind_int64(*index, 1, id);
    bindView(*index, 2, word);
    if (auto indexed = run(connection, *index); !indexed)
        return std::unexpected(indexed.error());
    return m_terms.insert(word, {id, 0, 0});
}

std::expected<void, Error> TextIndexVocabulary::deleteTerm(TextIndexConnection& connection, quint32 record)
{
    const qint64 id = m_terms.entry(record).id;
    // The trigram index keeps no copy of the words: it is told.
    auto unindex = connection.statement(
        QStringLiteral("INSERT INTO vocabulary (vocabulary, rowid, term) VALUES ('delete', ?1, ?2)"));
    if (!unindex)
        return std::unexpected(unindex.error());
    sqlite3_bind_int64(*unindex, 1, id);
    bindView(*unindex, 2, m_terms.word(record));
    if (auto done = run(connection, *unindex); !done)
        return done;
    auto remove = connection.statement(QStringLiteral("DELETE FROM terms WHERE id = ?1"));
    if (!remove)
        return std::unexpected(remove.error());
    sqlite3_bind_int64(*remove, 1, id);
    if (auto done = run(connection, *remove); !done)
        return done;
    m_terms.erase(record);
    return {};
}

template <typename Visit>
std::expected<void, Error> TextIndexVocabulary::forEachDistinctWord(const QByteArray& folded, const Visit& visit)
{
    const quint64 stamp = ++m_stamp;
    const char* data = folded.constData();
    const qsizetype size = folded.size();
    qsizetype start = 0;
    while (start < size) {
        const char* end = static_cast<const char*>(std::memchr(data + start, ' ', size_t(size - start)));
        const qsizetype stop = end ? end - data : size;
        const std::string_view word = vocabularyForm(std::string_view(data + start, size_t(stop - start)));
        start = stop + 1;
        if (word.empty())
            continue;
        const quint32 record = m_terms.find(word);
        if (record != TextIndexTermTable::None) {
            TextIndexTermTable::Entry& entry = m_terms.entry(record);
            if (entry.stamp == stamp)
                continue;
            entry.stamp = stamp;
        }
        if (auto visited = visit(record, word); !visited)
            return visited;
    }
    return {};
}

std::expected<QByteArray, Error> TextIndexVocabulary::addText(TextIndexConnection& connection, const QByteArray& folded)
{
    QByteArray tokens;
    tokens.reserve(folded.size() / 2 + 16);
    auto added = forEachDistinctWord(folded, [&](quint32 record, std::string_view word) -> std::expected<void, Error> {
        if (record == TextIndexTermTable::None) {
            auto inserted = insertTerm(connection, word);
            if (!inserted)
                return std::unexpected(inserted.error());
            record = *inserted;
            m_terms.entry(record).stamp = m_stamp;
        }
        TextIndexTermTable::Entry& entry = m_terms.entry(record);
        ++entry.documents;
        if (!tokens.isEmpty())
            tokens.append(' ');
        appendToken(tokens, entry.id);
        return {};
    });
    if (!added)
        return std::unexpected(added.error());
    return tokens;
}

std::expected<TextIndexVocabulary::Held, Error> TextIndexVocabulary::hold(const QByteArray& folded)
{
    Held held;
    held.tokens.reserve(folded.size() / 2 + 16);
    auto found = forEachDistinctWord(folded, [&](quint32 record, std::string_view) -> std::expected<void, Error> {
        if (record == TextIndexTermTable::None)
            return std::unexpected(TextIndexError::make(
                TextIndexError::Damaged,
                QStringLiteral("The search index holds a text with a word missing from its vocabulary.")));
        held.records.push_back(record);
        if (!held.tokens.isEmpty())
            held.tokens.append(' ');
        appendToken(held.tokens, m_terms.entry(record).id);
        return {};
    });
    if (!found)
        return std::unexpected(found.error());
    return held;
}

std::expected<void, Error> TextIndexVocabulary::release(TextIndexConnection& connection, const Held& held)
{
    for (quint32 record : held.records) {
        if (--m_terms.entry(record).documents > 0)
            continue;
        if (auto deleted = deleteTerm(connection, record); !deleted)
            return deleted;
    }
    return {};
}
