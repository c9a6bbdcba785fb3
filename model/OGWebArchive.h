#pragma once

#include "model/OGItem.h"

// The web archive item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGWebArchive : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("WebArchive"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.webarchive"); }
    QString exportFileType() const override { return QStringLiteral("com.apple.webarchive"); }
};
