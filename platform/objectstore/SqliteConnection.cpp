/*
 * Opens a SQLite database and runs SQL on it, turning Qt values into bound parameters and result
 * columns back into Qt values. scalar() runs on query(), and query() on queryRows(), which finds
 * or prepares a statement, binds, steps and then resets or finalizes it. Statements are shared
 * through a cache keyed by their SQL text, which kept() also fills for callers that drive bind()
 * and step() themselves. SQLite failures come back as Error values, with the message read before
 * another call on the connection can replace it.
 */
#include "platform/objectstore/SqliteConnection.h"

#include "platform/core/PrivateFiles.h"
#include "platform/core/SqliteProcess.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QVarLengthArray>

#include <sqlite3.h>

namespace objectstore {

SqliteConnection::~SqliteConnection()
{
    // Statements go before the handle: sqlite3_close_v2 keeps a connection alive in the background
    // while any of its statements is not finalized.
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    if (m_db)
        sqlite3_close_v2(m_db);
}

std::expected<std::unique_ptr<SqliteConnection>, Error> SqliteConnection::open(const QString& path, Mode mode)
{
    // NOMUTEX turns off SQLite's own locking for this connection, so callers have to keep it to
    // one thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        // SQLite would make the file with the umask's mode; its WAL and
        // shared memory take the mode of the file they belong to.
        if (!path.isEmpty() && !path.startsWith(QLatin1Char(':')))
            PrivateFiles::createIfMissing(path);
        break;
    }
    sqlite3* db = nullptr;
    configureSqliteForProcess();
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the message and
        // still has to be closed; it is null only when its memory could not be allocated.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        if (db)
            sqlite3_close_v2(db);
        return std::unexpected(ObjectStoreError::sqlite(rc, message, path));
    }
    // From here on errors carry the specific code, for example 2067 for a broken UNIQUE constraint
    // instead of the general 19.
    sqlite3_extended_result_codes(db, 1);
    // Readers wait briefly for a checkpoint or a schema change, never for the writer (WAL).
    sqlite3_busy_timeout(db, 10000);
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db, path));
}

Error SqliteConnection::lastError(int code) const
{
    // SQLite keeps one message per connection, that of the latest call, so this has to run before
    // a reset or any other call on the handle.
    return ObjectStoreError::sqlite(code, QString::fromUtf8(sqlite3_errmsg(m_db)), m_path);
}

qint64 SqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

// Runs all the semicolon-separated statements in the text, uncached and without parameters. Result
// rows are dropped, as no callback is given.
std::expected<void, Error> SqliteConnection::exec(const QString& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(m_db));
        // The message belongs to the caller of sqlite3_exec; freeing a null one does nothing.
        sqlite3_free(message);
        return std::unexpected(ObjectStoreError::sqlite(rc, text, m_path));
    }
    return {};
}

// With `keep` a cached statement comes back as its last user left it, old bindings included, and a
// new one enters the cache whatever its length or the cache's size.
std::expected<sqlite3_stmt*, Error> SqliteConnection::prepared(const QString& sql, bool keep)
{
    if (sqlite3_stmt* cached = m_statements.value(sql)) {
        if (!keep) {
            sqlite3_reset(cached);
            sqlite3_clear_bindings(cached);
        }
        return cached;
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(lastError(rc));
    // Statements with long IN lists are one-offs: do not let them fill the cache.
    if (keep || (m_statements.size() < 256 && sql.size() < 4096))
        m_statements.insert(sql, statement);
    // A statement that did not enter the cache belongs to the caller, who must finalize it;
    // queryRows() does so. That happens once 256 are held, or for a text of 4096 characters or
    // more.
    return statement;
}

qint64 SqliteConnection::Row::int64(int column) const
{
    // SQLite converts instead of failing: NULL reads as 0 and the text '12abc' as 12. Use isNull()
    // or type() to tell them apart.
    return sqlite3_column_int64(m_statement, column);
}

double SqliteConnection::Row::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString SqliteConnection::Row::text(int column) const
{
    // NULL comes as a null pointer of length 0 and gives a null QString.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
                             sqlite3_column_bytes(m_statement, column));
}

int SqliteConnection::Row::type(int column) const
{
    // Ask for the type before reading the column in another type: SQLite leaves it undefined after
    // a conversion.
    return sqlite3_column_type(m_statement, column);
}

bool SqliteConnection::Row::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int SqliteConnection::Row::count() const
{
    return sqlite3_column_count(m_statement);
}

QVariant sqliteValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(statement, column);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(statement, column));
    }
    default:
        return {};
    }
}

std::expected<void, Error> SqliteConnection::bind(sqlite3_stmt* s, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // A bool is stored as 0 or 1, since SQLite has no boolean type.
        rc = sqlite3_bind_int64(s, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        rc = sqlite3_bind_double(s, index, value.toDouble());
        break;
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, because `utf8` is gone before the statement
        // is stepped.
        rc =
            sqlite3_bind_text64(s, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob64(s, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        // Other types are stored as their QVariant string. NULL is bound only here: a null QString
        // or QByteArray is taken by its own case above.
        if (value.isValid() && !value.isNull()) {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text64(s, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(s, index);
        }
    }
    if (rc != SQLITE_OK)
        return std::unexpected(lastError(rc));
    return {};
}

std::expected<sqlite3_stmt*, Error> SqliteConnection::kept(const QString& sql)
{
    return prepared(sql, true);
}

// Runs the statement to its end, passing over any rows, and resets it so that it can be bound
// again. The reset leaves the bindings, so a parameter not bound anew keeps its value in the next
// run.
std::expected<void, Error> SqliteConnection::step(sqlite3_stmt* statement)
{
    int rc;
    do
        rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(statement);
        return {};
    }
    Error error = lastError(rc);
    sqlite3_reset(statement);
    return std::unexpected(error);
}

std::expected<void, Error> SqliteConnection::queryRows(const QString& sql, const QVariantList& bindings,
                                                       const RowReader& row)
{
    // A kept statement is reset after each use; every parameter is bound below.
    sqlite3_stmt* s = nullptr;
    if (m_lastStatement && sql.constData() == m_lastSql.constData() && sql.size() == m_lastSql.size())
        s = m_lastStatement;
    else
        s = m_statements.value(sql);
    bool cached = s != nullptr;
    if (!cached) {
        auto statement = prepared(sql);
        if (!statement)
            return std::unexpected(statement.error());
        s = *statement;
        // prepared() may have declined to cache the statement. Looking it up again tells whether
        // the cache owns it or this call does.
        cached = m_statements.value(sql) == s;
    }
    // Only a cached statement may be remembered: one finalized below would leave a dangling
    // pointer for the next call.
    if (cached) {
        m_lastSql = sql;
        m_lastStatement = s;
    }
    // Texts are bound in place from these, alive until the statement is
    // reset and its bindings cleared, rather than copied by SQLite.
    QVarLengthArray<QByteArray, 4> texts;
    bool boundInPlace = false;
    auto finish = [&] {
        if (cached) {
            // The reset also matters for the next use, as SQLite refuses to bind a statement still
            // in mid-run. Only texts bound in place need clearing, since their buffers die with
            // this call.
            sqlite3_reset(s);
            if (boundInPlace)
                sqlite3_clear_bindings(s);
        } else {
            sqlite3_finalize(s);
        }
    };
    // With equal counts each old value is overwritten. With fewer values, say 2 for 3 parameters,
    // the third would keep its value from the last run; cleared, it is NULL. A surplus value fails
    // in the binding below.
    if (cached && bindings.size() != sqlite3_bind_parameter_count(s))
        sqlite3_clear_bindings(s);
    for (int i = 0; i < bindings.size(); ++i) {
        const QVariant& value = bindings.at(i);
        if (value.typeId() == QMetaType::QString) {
            // If the array outgrows its four inline places, the QByteArray objects move but their
            // character buffers do not, so pointers already bound stay valid.
            texts.append(static_cast<const QString*>(value.constData())->toUtf8());
            const QByteArray& utf8 = texts.last();
            boundInPlace = true;
            const int rc = sqlite3_bind_text64(s, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                                               SQLITE_UTF8);
            if (rc != SQLITE_OK) {
                Error error = lastError(rc);
                finish();
                return std::unexpected(error);
            }
            continue;
        }
        if (auto bound = bind(s, i + 1, value); !bound) {
            finish();
            return bound;
        }
    }
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            Error error = lastError(rc);
            finish();
            return std::unexpected(error);
        }
        if (row)
            row(Row(s));
    }
    finish();
    return {};
}

std::expected<void, Error> SqliteConnection::query(const QString& sql, const QVariantList& bindings,
                                                   const RowHandler& row)
{
    // One list serves all rows and is overwritten for each, so a handler that needs it later has
    // to copy it.
    QVariantList values;
    return queryRows(sql, bindings, [&](const Row& current) {
        if (!row)
            return;
        if (values.isEmpty())
            values.resize(current.count());
        for (int c = 0; c < values.size(); ++c)
            values[c] = current.value(c);
        row(values);
    });
}

// The remaining rows are still stepped through, so a LIMIT in the SQL saves work. A NULL in the
// first row gives an invalid QVariant, just as no row does.
std::expected<QVariant, Error> SqliteConnection::scalar(const QString& sql, const QVariantList& bindings)
{
    QVariant result;
    bool first = true;
    auto done = query(sql, bindings, [&](const QVariantList& row) {
        if (first && !row.isEmpty())
            result = row.first();
        first = false;
    });
    if (!done)
        return std::unexpected(done.error());
    return result;
}

} // namespace objectstore
