#pragma once

#include "platform/core/Error.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <expected>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace objectstore {

// One SQLite connection with a cache of prepared statements. Not thread-safe:
// the store hands each connection to one thread at a time.
class SqliteConnection
{
public:
    enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate };

    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    static std::expected<std::unique_ptr<SqliteConnection>, Error> open(const QString& path, Mode mode);

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

    std::expected<void, Error> exec(const QString& sql);
    // Runs one statement, calling `row` for each result row (values as
    // qint64, double, QString, QByteArray or null).
    using RowHandler = std::function<void(const QVariantList&)>;
    std::expected<void, Error> query(const QString& sql, const QVariantList& bindings, const RowHandler& row = {});
    // As query(), the handler reading the columns it needs from the row in
    // place (the loads of many rows: no list of values is made per row).
    class Row;
    using RowReader = std::function<void(const Row&)>;
    std::expected<void, Error> queryRows(const QString& sql, const QVariantList& bindings, const RowReader& row);
    // The first column of the first row, or an invalid QVariant.
    std::expected<QVariant, Error> scalar(const QString& sql, const QVariantList& bindings = {});

    // For statements run many times in a row (the rows of a save): the
    // prepared statement of `sql`, kept by the connection for its lifetime;
    // bind with bind(), run with step(), which also resets it.
    std::expected<sqlite3_stmt*, Error> kept(const QString& sql);
    std::expected<void, Error> bind(sqlite3_stmt* statement, int index, const QVariant& value);
    std::expected<void, Error> step(sqlite3_stmt* statement);

    Error lastError(int code) const;
    qint64 changes() const;

private:
    SqliteConnection(sqlite3* db, QString path) : m_db(db), m_path(std::move(path)) {}
    std::expected<sqlite3_stmt*, Error> prepared(const QString& sql, bool keep = false);

    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, sqlite3_stmt*> m_statements;
    // The statement queryRows() ran last, by its text: a fetch repeated with
    // other values brings the same shared string from the store's cache, and
    // holding it here keeps its buffer, so the same address is the same text.
    QString m_lastSql;
    sqlite3_stmt* m_lastStatement = nullptr;
};

// Values of SQLite in QVariant form, for functions and results.
QVariant sqliteValue(sqlite3_stmt* statement, int column);

// The current result row of a statement, valid during the handler's call.
class SqliteConnection::Row
{
public:
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}
    QVariant value(int column) const { return sqliteValue(m_statement, column); }
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int column) const;
    bool isNull(int column) const;
    int count() const;

private:
    sqlite3_stmt* m_statement;
};

} // namespace objectstore
