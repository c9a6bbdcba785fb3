/*
 * Loads a property list from a resource and accepts it only if its top level is a list.
 */
#include "editors/ControllerRegistry.h"

#include "foundation/OGLog.h"
#include "platform/core/PropertyList.h"

#include <QFile>

QVariantList readControllerRegistry(const QString& resource, const QString& description)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        OGLog(QStringLiteral("The %1 registry %2 is missing"), description, resource);
        return {};
    }
    auto registry = PropertyList::fromData(file.readAll());
    // The type is tested because toList would turn a dictionary, say, into an empty list with no
    // log line.
    if (!registry || registry->metaType() != QMetaType::fromType<QVariantList>()) {
        OGLog(QStringLiteral("The %1 registry %2 is not a list of entries"), description, resource);
        return {};
    }
    return registry->toList();
}
