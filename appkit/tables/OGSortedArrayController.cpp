#include "appkit/tables/OGSortedArrayController.h"

#include <QScopedValueRollback>

using objectstore::SortDescriptor;

OGSortedArrayController::OGSortedArrayController(QList<objectstore::ObjectRef> content, QObject* parent)
    : OGArrayController(std::move(content), parent)
{
}

void OGSortedArrayController::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    m_observedKeyPaths.clear();
    for (const SortDescriptor& descriptor : std::as_const(descriptors))
        m_observedKeyPaths.insert(QStringLiteral("arrangedObjects.") + descriptor.keyPath());
    // The table header hands over the descriptors on every click, changed or
    // not; sorting 100,000 rows again for nothing is what this avoids.
    if (sortDescriptors() != descriptors)
        OGArrayController::setSortDescriptors(std::move(descriptors));
}

void OGSortedArrayController::rearrangeObjects()
{
    const QScopedValueRollback rearranging(m_rearrangingObjects, true);
    OGArrayController::rearrangeObjects();
}

void OGSortedArrayController::arrangedKeysDidChange()
{
    // Changes that the rearranging itself sets off come back while it runs;
    // scheduling another rearrange for them would sort in circles.
    if (m_rearrangingObjects)
        return;
    scheduleRearrangeObjects();
}
