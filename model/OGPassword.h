#pragma once

#include "model/OGItem.h"

// The Password item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGPassword : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("Password"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.password"); }
    QString exportFileType() const override { return QStringLiteral("public.plain-text"); }
};
