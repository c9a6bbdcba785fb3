#pragma once

namespace objectstore {
class ManagedObjectContext;
}

namespace ui {

// Commits every pending edit of the context's fields before work that reads
// the objects (a save, a sync). Committing moves focus away from a field, so
// each window's focus widget is noted first and given focus again when the
// commit succeeds; after a refusal focus stays where the error left it.
bool commitEditingAndRestoreFirstResponder(objectstore::ManagedObjectContext& context);

} // namespace ui
