/*
 * Answers a request for one promised format by rebuilding the items' representation from the
 * pasteboard and asking it for the bytes. The only state is the installed context provider, which
 * is called anew for each request, so a context is not held between requests.
 */
#include "interchange/OGItemsPasteboardRepConverter.h"

#include "interchange/InterchangeLogging.h"
#include "interchange/OGItemsPasteboardRep.h"

#include <QMimeData>

namespace {

// Created on first use, so it can be set during start-up whatever the initialization order.
OGItemsPasteboardRepConverter::ContextProvider& contextProvider()
{
    static OGItemsPasteboardRepConverter::ContextProvider provider;
    return provider;
}

} // namespace

OGItemsPasteboardRepConverter& OGItemsPasteboardRepConverter::sharedConverter()
{
    static OGItemsPasteboardRepConverter converter;
    return converter;
}

// Replaces the earlier provider; an empty function turns production off.
void OGItemsPasteboardRepConverter::setMainContextProvider(ContextProvider provider)
{
    contextProvider() = std::move(provider);
}

std::optional<QByteArray> OGItemsPasteboardRepConverter::provideDataForType(const QMimeData* pasteboard,
                                                                            const QString& type) const
{
    qCDebug(lcInterchange).noquote() << "Items pasteboard asked for" << type;
    // The clipboard outlives the library: a request after it closed must not
    // reach a context that is gone (the provider then answers null).
    objectstore::ManagedObjectContext* context = contextProvider() ? contextProvider()() : nullptr;
    if (!context || !context->coordinator())
        return std::nullopt;
    const auto rep = OGItemsPasteboardRep::pasteboardRepWithPasteboard(pasteboard);
    if (!rep)
        return std::nullopt;
    return rep->dataForType(type, context);
}
