#pragma once

#include "model/OGItem.h"

// The Image item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGImageArchive : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("ImageArchive"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.imagearchive"); }
    QString exportFileType() const override { return QStringLiteral("public.png"); }
};
