#pragma once

#include "model/OGItem.h"

// The serial number item kind. Its content and editors come with their own layers;
// here it names its entity, kind, display name and types.
class OGSerialNumber : public OGItem
{
public:
    QString entityName() const override { return QStringLiteral("SerialNumber"); }
    QString kindString() const override;
    QString metadataStubType() const override { return QStringLiteral("com.orlenwick.varnoth4.serialnumber"); }
    QString exportFileType() const override { return QStringLiteral("public.plain-text"); }
};
