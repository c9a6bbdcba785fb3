#pragma once

#include "platform/core/Error.h"

#include <functional>

namespace objectstore {
class ManagedObjectContext;
}

// What the item model asks of the user interface above it: whether a token
// field is editing a value, committing pending edits before a save, and
// showing an error. The application installs the real answers at start-up;
// until then no field is editing, edits commit, and errors go to the log.
class OGInterfaceServices
{
public:
    using EditingQuery = std::function<bool(const objectstore::ManagedObjectContext* context)>;
    using EditingCommitter = std::function<bool(objectstore::ManagedObjectContext& context)>;
    using ErrorPresenter = std::function<void(const Error& error)>;

    // With no context: whether any token field of the application is editing.
    static bool isTokenFieldEditingValueInManagedObjectContext(const objectstore::ManagedObjectContext* context);
    // Commits pending edits bound to the context and restores the first
    // responder; false when an edit cannot be committed.
    static bool commitEditing(objectstore::ManagedObjectContext& context);
    // The application's standard presentation of an error.
    static void presentError(const Error& error);

    static void setTokenFieldEditingQuery(EditingQuery query);
    static void setEditingCommitter(EditingCommitter committer);
    static void setErrorPresenter(ErrorPresenter presenter);
};
