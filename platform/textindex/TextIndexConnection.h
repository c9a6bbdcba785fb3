#pragma once

#include "platform/core/Error.h"

#include <QHash>
#include <QString>
#include <expected>
#include <memory>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection to an index file with its prepared statements.
// Used by one thread at a time: the index's writer behind its lock, or a
// search that borrowed it from the pool of readers.
class TextIndexConnection
{
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    ~TextIndexConnection();
    TextIndexConnection(const TextIndexConnection&) = delete;
    TextIndexConnection& operator=(const TextIndexConnection&) = delete;

    static std::expected<std::unique_ptr<TextIndexConnection>, Error> open(const QString& path, Mode mode);

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

    std::expected<void, Error> exec(const char* sql);
    // A cached statement, reset and with its bindings cleared.
    std::expected<sqlite3_stmt*, Error> statement(const QString& sql);
    // Steps a statement that returns no rows and resets it.
    std::expected<void, Error> run(sqlite3_stmt* statement);
    // Runs a statement that returns no rows with the values bound as ?1, ?2, ...
    // (integers, or text in UTF-8).
    template <typename... Values> std::expected<void, Error> execute(const QString& sql, const Values&... values)
    {
        auto prepared = statement(sql);
        if (!prepared)
            return std::unexpected(prepared.error());
        int index = 0;
        (bind(*prepared, ++index, values), ...);
        return run(*prepared);
    }
    // The first column of the first row as an integer (0 when there is no row).
    std::expected<qint64, Error> integer(const char* sql);

    // The error for a failed call that returned `resultCode`.
    Error error(int resultCode) const;

private:
    static void bind(sqlite3_stmt* statement, int index, qint64 value);
    static void bind(sqlite3_stmt* statement, int index, std::string_view text);
    static void bind(sqlite3_stmt* statement, int index, const QByteArray& text);

    TextIndexConnection(sqlite3* db, QString path) : m_db(db), m_path(std::move(path)) {}

    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, sqlite3_stmt*> m_statements;
};
