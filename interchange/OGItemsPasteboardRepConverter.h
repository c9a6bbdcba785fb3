#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QByteArray>
#include <functional>
#include <optional>

class QMimeData;

// Produces the promised formats of the items pasteboard when another
// program asks for them: it reads the items back from the pasteboard's own
// property list and resolves them in the application's main context. The
// application installs how that context is found; without it, or while no
// library is open (the provider answers null), nothing is produced.
class OGItemsPasteboardRepConverter
{
public:
    using ContextProvider = std::function<objectstore::ManagedObjectContext*()>;

    static OGItemsPasteboardRepConverter& sharedConverter();

    static void setMainContextProvider(ContextProvider provider);

    // The bytes of `type` for the items on `pasteboard`.
    std::optional<QByteArray> provideDataForType(const QMimeData* pasteboard, const QString& type) const;

private:
    OGItemsPasteboardRepConverter() = default;
};
