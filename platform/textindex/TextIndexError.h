#pragma once

#include "platform/core/Error.h"

// The errors of the text index. The index above this layer turns them into
// its own codes; what matters to it is whether rebuilding the file helps
// (Damaged, IncompatibleFormat) or not.
namespace TextIndexError {

inline const QString Domain = QStringLiteral("VarnothTextIndexErrorDomain");

// Key of the user information holding SQLite's own result code, when one caused the error.
inline const QString SQLiteCodeKey = QStringLiteral("VarnothSQLiteResultCode");

enum Code : qint64 {
    // The file cannot be opened or created (missing, no permission, already exists on create).
    CannotOpen = 1,
    // The file is not a readable SQLite database or its pages are corrupt: delete and rebuild it.
    Damaged = 2,
    // A sound SQLite file, but not a text index of a format this code reads: delete and rebuild it.
    IncompatibleFormat = 3,
    // The query string has a syntax error or nothing to search for.
    InvalidQuery = 4,
    // The search was cancelled before it finished.
    Cancelled = 5,
    // The index was opened read-only and cannot be changed.
    ReadOnly = 6,
    // Any other failure of SQLite (disk full, I/O error, busy beyond the time-out).
    StorageFailure = 7,
};

Error make(Code code, const QString& description, const QString& path = {});
// Classifies a failed SQLite call: corruption and "not a database" give
// Damaged, everything else StorageFailure.
Error fromSQLite(int resultCode, const QString& message, const QString& path = {});

// Whether deleting the index file and building it again is the remedy.
bool needsRebuild(const Error& error);
// Whether the same write may pass later unchanged: the disk was full, a
// write or the file's size limit failed it, the file was busy.
bool mayPassLater(const Error& error);

} // namespace TextIndexError
