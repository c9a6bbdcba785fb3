#pragma once

#include "platform/scripting/OGManagedScriptContainerDescription.h"
#include "platform/scripting/OGManagedScriptElementDescription.h"

#include "platform/objectstore/SortDescriptor.h"

#include <QList>
#include <memory>

// The element descriptions the library's scriptable classes share, each set
// built on first use and kept for the life of the process. Main thread only,
// as scripting is.
namespace ManagedScriptElementDescriptionExtensions {

using ElementList = QList<std::shared_ptr<OGManagedScriptElementDescription>>;

// Items by creation date.
const QList<objectstore::SortDescriptor>& itemSortDescriptors();
// Built-in collections first (by their priority), then by name as people read numbers.
const QList<objectstore::SortDescriptor>& collectionSortDescriptors();

// Every item and each kind of item, fetched from the context.
const ElementList& fetchedItemElementDescriptions();
const ElementList& fetchedLabelElementDescriptions();
const ElementList& fetchedTagElementDescriptions();
// The collections the collections list shows: hidden ones never.
const ElementList& fetchedCollectionElementDescriptions();
// The same item keys over an owner's "items", and its tags over "tags".
const ElementList& dataSourceItemElementDescriptions();
const ElementList& dataSourceTagElementDescriptions();

// The container descriptions of the scriptable owners. Each is one shared
// object, frozen once the first container takes it.
std::shared_ptr<OGManagedScriptContainerDescription> applicationScriptContainerDescription();
std::shared_ptr<OGManagedScriptContainerDescription> itemScriptContainerDescription();
std::shared_ptr<OGManagedScriptContainerDescription> collectionScriptContainerDescription();
std::shared_ptr<OGManagedScriptContainerDescription> tagCollectionScriptContainerDescription();

} // namespace ManagedScriptElementDescriptionExtensions
