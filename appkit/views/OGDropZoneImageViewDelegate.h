#pragma once

#include "appkit/views/OGImageViewDelegate.h"

#include <QByteArray>
#include <optional>

class OGDropZoneImageView;
class QKeyEvent;

// What the owner of an image well decides and learns. Every operation is
// optional: nullopt answers leave the well to its own rules.
class OGDropZoneImageViewDelegate : public OGImageViewDelegate
{
public:
    // Whether the image of `type` on the pasteboard may be taken (asked as a
    // drag enters and when Paste is validated); false refuses.
    virtual std::optional<bool> imageViewShouldReadImageFromPasteboard(OGDropZoneImageView*, const QMimeData*,
                                                                       const QString& /*type*/)
    {
        return std::nullopt;
    }
    // After an image was read and shown: its bytes and type.
    virtual void imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray& /*data*/, const QString& /*type*/,
                                           const QMimeData*)
    {
    }
    // Whether the image may be cleared; `event` is null for the menu command.
    virtual std::optional<bool> imageViewShouldClearImageForEvent(OGDropZoneImageView*, const QKeyEvent*)
    {
        return std::nullopt;
    }
    virtual void imageViewDidClearImage(OGDropZoneImageView*) {}
};
