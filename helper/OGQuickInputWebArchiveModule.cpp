/*
 * Narrows the bookmark module to addresses a web archive can be made from, for the typed address
 * as for the clipboard's.
 */
#include "helper/OGQuickInputWebArchiveModule.h"

#include "model/OGWebArchive.h"
#include "model/PasteboardURL.h"

OGQuickInputWebArchiveModule::OGQuickInputWebArchiveModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputBookmarkModule(configuration, parent)
{
}

bool OGQuickInputWebArchiveModule::canCreateItem() const
{
    const QString text = parameters().value(URLStringKey).toString();
    // Typed addresses may hold characters a strict parser refuses.
    return !text.isEmpty() && OGWebArchive::canInitWithURL(QUrl(text, QUrl::TolerantMode));
}

bool OGQuickInputWebArchiveModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    const auto url =
        pasteboard ? PasteboardURL::URLFromPasteboard(pasteboard, PasteboardURL::AllowStringURLs) : std::nullopt;
    const bool can = url && OGWebArchive::canInitWithURL(*url);
    // Without an address can is false, and the && then keeps the empty optional from being read.
    if (shouldSelect)
        *shouldSelect = can && !OGWebArchive::prefersBookmarkForURL(*url);
    return can;
}
