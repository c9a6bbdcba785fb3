/*
 * Opens an SQLite database, keeps its prepared statements for reuse and turns failed calls into
 * errors carrying the file's path. A connection exists only once open() has got through every
 * step, so the other methods can rely on a live handle. Parameterised writes go from statement()
 * through bind() to run(), while exec() and integer() take plain SQL and bypass the cache. The
 * handle and the cache have no lock of their own, so callers must keep to one thread at a time.
 */
#include "platform/textindex/TextIndexConnection.h"

#include "platform/core/PrivateFiles.h"
#include "platform/core/SqliteProcess.h"
#include "platform/textindex/TextIndexError.h"
#include "platform/textindex/TextIndexPostings.h"

#include <sqlite3.h>

TextIndexConnection::~TextIndexConnection()
{
    // Statements go before the handle: sqlite3_close_v2() would otherwise keep the database open
    // until the last of them was finalized.
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

std::expected<std::unique_ptr<TextIndexConnection>, Error> TextIndexConnection::open(const QString& path, Mode mode)
{
    // NOMUTEX drops SQLite's own locking of the connection, which is why two threads must not use
    // it at once.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        // Its WAL and shared memory take the mode of the file: owner only.
        PrivateFiles::createIfMissing(path);
        break;
    }
    sqlite3* db = nullptr;
    configureSqliteForProcess();
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the fuller message and has to
        // be closed. Without memory for one it is null, and closing null does nothing.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        const int primary = rc & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            return std::unexpected(TextIndexError::fromSQLite(rc, message, path));
        return std::unexpected(
            TextIndexError::make(TextIndexError::CannotOpen,
                                 QStringLiteral("The search index \"%1\" could not be opened (%2).").arg(path, message),
                                 path)
                .withUserInfoValue(TextIndexError::SQLiteCodeKey, rc));
    }
    // From here on result codes carry their detail in the higher bits, so comparing one with a
    // primary code needs the low byte masked out first.
    sqlite3_extended_result_codes(db, 1);
    // Readers never wait for the writer under WAL; this covers checkpoints
    // and the moment another connection recovers the log.
    sqlite3_busy_timeout(db, 5000);
    if (!TextIndexPostings::registerFunction(db)) {
        sqlite3_close_v2(db);
        return std::unexpected(TextIndexError::make(
            TextIndexError::CannotOpen,
            QStringLiteral("This SQLite has no full-text search (FTS5) for \"%1\".").arg(path), path));
    }
    return std::unique_ptr<TextIndexConnection>(new TextIndexConnection(db, path));
}

std::expected<void, Error> TextIndexConnection::exec(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return std::unexpected(TextIndexError::fromSQLite(rc, text, m_path));
}

// The pointer stays owned by the cache. Asking for the same SQL again resets it, even part-way
// through its rows, and a call with other SQL may finalize it if it is not being stepped, so bind
// and step it before asking for another.
std::expected<sqlite3_stmt*, Error> TextIndexConnection::statement(const QString& sql)
{
    auto found = m_statements.constFind(sql);
    if (found != m_statements.constEnd()) {
        sqlite3_reset(*found);
        sqlite3_clear_bindings(*found);
        return *found;
    }
    // Queries differ in shape as the user types; keep the cache bounded.
    if (m_statements.size() >= 64) {
        // At 64 statements every idle one is dropped, not just the oldest. Busy ones stay, so the
        // cache can exceed 64 while many are mid-way.
        for (auto it = m_statements.begin(); it != m_statements.end();) {
            // A search's own statement may be part-way through its rows.
            if (sqlite3_stmt_busy(*it)) {
                ++it;
                continue;
            }
            sqlite3_finalize(*it);
            it = m_statements.erase(it);
        }
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    m_statements.insert(sql, statement);
    return statement;
}

std::expected<qint64, Error> TextIndexConnection::integer(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    rc = sqlite3_step(statement);
    qint64 value = 0;
    if (rc == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    else if (rc != SQLITE_DONE) {
        // Built before finalizing, because error() reads the connection's most recent message.
        Error failure = error(rc);
        sqlite3_finalize(statement);
        return std::unexpected(failure);
    }
    sqlite3_finalize(statement);
    return value;
}

Error TextIndexConnection::error(int resultCode) const
{
    return TextIndexError::fromSQLite(resultCode, QString::fromUtf8(sqlite3_errmsg(m_db)), m_path);
}

// A statement that yields a row fails here too, since only SQLITE_DONE counts as success.
std::expected<void, Error> TextIndexConnection::run(sqlite3_stmt* statement)
{
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE)
        return std::unexpected(error(rc));
    return {};
}

void TextIndexConnection::bind(sqlite3_stmt* statement, int index, qint64 value)
{
    sqlite3_bind_int64(statement, index, value);
}

void TextIndexConnection::bind(sqlite3_stmt* statement, int index, std::string_view text)
{
    // SQLITE_STATIC makes no copy: the bytes must stay alive and unchanged until the statement has
    // run. execute() meets this, as its arguments outlive its call to run().
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_STATIC);
}

void TextIndexConnection::bind(sqlite3_stmt* statement, int index, const QByteArray& text)
{
    bind(statement, index, std::string_view(text.constData(), size_t(text.size())));
}
