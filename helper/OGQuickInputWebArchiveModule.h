#pragma once

#include "helper/OGQuickInputBookmarkModule.h"

// A web archive: like a bookmark, for the addresses whose page can be
// archived; chosen only for pages that are not better kept as bookmarks.
class OGQuickInputWebArchiveModule : public OGQuickInputBookmarkModule
{
    Q_OBJECT

public:
    explicit OGQuickInputWebArchiveModule(const QVariantMap& configuration, QObject* parent = nullptr);

    bool canCreateItem() const override;
    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
};
