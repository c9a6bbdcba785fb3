#pragma once

#include "platform/core/Error.h"

namespace objectstore {

// The errors of this layer. Where callers test a Core Data code, the Cocoa
// domain and that code are kept; the rest have a domain of their own.
namespace ObjectStoreError {

inline const QString Domain = QStringLiteral("VarnothObjectStoreErrorDomain");

enum Code : qint64 {
    // Cocoa domain
    FileReadCorruptFile = 259,
    FileReadNoSuchFile = 260,
    FileWriteNoPermission = 513,
    ManagedObjectValidation = 1550,
    ValidationMultipleErrors = 1560,
    ValidationMissingMandatoryProperty = 1570,
    ValidationRelationshipLacksMinimumCount = 1580,
    ValidationRelationshipExceedsMaximumCount = 1590,
    ObjectNotFound = 133000,
    ManagedObjectMerge = 133020,
    PersistentStoreOpen = 134080,
    // Cocoa's general object-store code: a save with no store to go to.
    CoreData = 134060,
    IncompatibleVersionHash = 134100,
    SQLiteFailure = 134180,
    // own domain
    InvalidModel = 1,
    InvalidPredicate = 2,
    InvalidFetchRequest = 3,
    InvalidStoredForm = 4,
    // A store cannot evaluate a request itself (the context then filters in memory).
    NotEvaluatedInStore = 5,
};

Error cocoa(Code code, const QString& description, const QString& path = {});
Error own(Code code, const QString& description);
// One error as it is; several as 1560 with the list under DetailedErrorsKey.
Error combine(const QList<Error>& errors);
inline const QString DetailedErrorsKey = QStringLiteral("NSDetailedErrors");
inline const QString AffectedObjectsKey = QStringLiteral("NSAffectedObjectsErrorKey");
inline const QString ConflictListKey = QStringLiteral("conflictList");

Error sqlite(int sqliteCode, const QString& message, const QString& path = {});

} // namespace ObjectStoreError
} // namespace objectstore
