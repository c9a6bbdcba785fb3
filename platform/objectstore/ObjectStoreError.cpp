/*
 * Builds the errors of this layer in one of two domains, with combine() and sqlite() resting on
 * cocoa() and adding a user info entry to its result.
 */
#include "platform/objectstore/ObjectStoreError.h"

namespace objectstore::ObjectStoreError {

Error cocoa(Code code, const QString& description, const QString& path)
{
    Error error = Error::withDescription(Error::CocoaDomain, code, description);
    if (!path.isEmpty())
        error = error.withUserInfoValue(Error::FilePathKey, path);
    return error;
}

Error own(Code code, const QString& description)
{
    return Error::withDescription(Domain, code, description);
}

Error combine(const QList<Error>& errors)
{
    // Expects at least one error: an empty list would still give a 1560.
    if (errors.size() == 1)
        return errors.first();
    QVariantList details;
    for (const Error& error : errors)
        details.append(QVariant::fromValue(error));
    return cocoa(ValidationMultipleErrors, QStringLiteral("Multiple validation errors occurred."))
        .withUserInfoValue(DetailedErrorsKey, details);
}

Error sqlite(int sqliteCode, const QString& message, const QString& path)
{
    Error error = cocoa(SQLiteFailure, QStringLiteral("The store could not be read or written: %1").arg(message), path);
    // SQLite's own code travels in the user info; the error's code stays 134180.
    return error.withUserInfoValue(QStringLiteral("NSSQLiteErrorDomain"), sqliteCode);
}

} // namespace objectstore::ObjectStoreError
