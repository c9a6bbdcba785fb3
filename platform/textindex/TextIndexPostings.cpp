/*
 * Adds the SQL function vn_mark_documents to FTS5, which sets a bit for the documents that hold
 * any phrase of a full-text expression, until few enough are left unmarked. The function must be
 * registered on a connection before a query there can use it. The caller binds its Marks as a
 * pointer; they are filled in place, and SQL gets only the number 1 back.
 */
#include "platform/textindex/TextIndexPostings.h"

#include <sqlite3.h>

namespace {

constexpr char PointerType[] = "VarnothTextIndexMarks";

int markRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* context)
{
    auto* marks = static_cast<TextIndexPostings::Marks*>(context);
    const sqlite3_int64 id = api->xRowid(fts);
    const size_t word = size_t(id / 64);
    // IDs beyond the bitmap are skipped, since a bit for them would be written outside it.
    if (id < 0 || word >= marks->bitmap.size())
        return SQLITE_OK;
    const quint64 bit = quint64(1) << (id % 64);
    // Counted only on the first mark: a document with several of the phrases must not lower
    // unmarked twice.
    if (!(marks->bitmap[word] & bit)) {
        marks->bitmap[word] |= bit;
        --marks->unmarked;
    }
    return SQLITE_OK;
}

void markDocuments(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argumentCount,
                   sqlite3_value** arguments)
{
    auto* marks = argumentCount == 1
                      ? static_cast<TextIndexPostings::Marks*>(sqlite3_value_pointer(arguments[0], PointerType))
                      : nullptr;
    if (!marks) {
        sqlite3_result_error(context, "vn_mark_documents needs its marks", -1);
        return;
    }
    const int phrases = api->xPhraseCount(fts);
    for (int phrase = 0; phrase < phrases; ++phrase) {
        if (marks->cancelled && marks->cancelled->load(std::memory_order_relaxed)) {
            sqlite3_result_error_code(context, SQLITE_INTERRUPT);
            return;
        }
        const int rc = api->xQueryPhrase(fts, phrase, marks, markRow);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        // With 10 words left in all and a limit of 2 per word, marking stops at 20 unmarked
        // documents or fewer.
        const qint64 remaining = phrases - phrase - 1 + marks->wordsAfter;
        if (remaining > 0 && marks->unmarkedLimitPerWord > 0
            && marks->unmarked <= remaining * marks->unmarkedLimitPerWord) {
            marks->stoppedEarly = true;
            break;
        }
    }
    sqlite3_result_int(context, 1);
}

fts5_api* fts5Interface(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        // FTS5 hands out its interface by writing through the pointer bound here; api stays null
        // if that fails.
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

} // namespace

bool TextIndexPostings::registerFunction(sqlite3* db)
{
    fts5_api* api = fts5Interface(db);
    if (!api || api->iVersion < 2)
        return false;
    return api->xCreateFunction(api, "vn_mark_documents", nullptr, markDocuments, nullptr) == SQLITE_OK;
}

void TextIndexPostings::bind(sqlite3_stmt* statement, int index, Marks* marks)
{
    sqlite3_bind_pointer(statement, index, marks, PointerType, nullptr);
}
