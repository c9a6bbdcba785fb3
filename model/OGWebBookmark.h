#pragma once

#include "model/OGItem.h"

// The Bookmark item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGWebBookmark : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("WebBookmark"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.webbookmark"); }
    QString exportFileType() const override { return QStringLiteral("com.apple.web-internet-location"); }
};
