#pragma once

#include "model/OGBlob.h"

// The blob of an image archive: the image file's bytes, unchanged. Images
// have no text, hence no text record.
class OGImageArchiveBlob : public OGBlob
{
public:
    QString entityName() const override { return QStringLiteral("ImageArchiveBlob"); }
    bool hasStringRepresentation() const override { return false; }
    QString stringRepresentation() const override { return {}; }
};
