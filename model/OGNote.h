#pragma once

#include "model/OGItem.h"

// The Note item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGNote : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("Note"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.note"); }
    QString exportFileType() const override { return QStringLiteral("public.rtf"); }
};
