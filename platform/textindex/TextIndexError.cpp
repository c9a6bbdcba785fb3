/*
 * Builds the text index's errors and sorts them by remedy: rebuild the file, try the write again,
 * or neither. fromSQLite() stores the full result code in the user information, and mayPassLater()
 * reads it back from there.
 */
#include "platform/textindex/TextIndexError.h"

#include <sqlite3.h>

namespace TextIndexError {

Error make(Code code, const QString& description, const QString& path)
{
    Error error = Error::withDescription(Domain, code, description);
    if (!path.isEmpty())
        error = error.withUserInfoValue(Error::FilePathKey, path);
    return error;
}

Error fromSQLite(int resultCode, const QString& message, const QString& path)
{
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 10, which is SQLITE_IOERR.
    // Every extended form is thus classified like its primary one.
    const int primary = resultCode & 0xff;
    const bool damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    const QString description =
        damaged ? QStringLiteral("The search index file is damaged (%1).").arg(message)
                : QStringLiteral("The search index could not be read or written (%1).").arg(message);
    return make(damaged ? Damaged : StorageFailure, description, path).withUserInfoValue(SQLiteCodeKey, resultCode);
}

bool needsRebuild(const Error& error)
{
    return error.domain() == Domain && (error.code() == Damaged || error.code() == IncompatibleFormat);
}

bool mayPassLater(const Error& error)
{
    if (error.domain() != Domain || error.code() != StorageFailure)
        return false;
    // An error without a numeric SQLite code leaves this false and is not reported as passing.
    bool known = false;
    const int primary = error.userInfo().value(SQLiteCodeKey).toInt(&known) & 0xff;
    return known
           && (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_BUSY || primary == SQLITE_LOCKED
               || primary == SQLITE_NOMEM);
}

} // namespace TextIndexError
