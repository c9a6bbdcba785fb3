#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class OGImageView;
class QContextMenuEvent;
class QMenu;
class QMimeData;

// Lets the owner of an image view add to what it offers. Every operation is
// optional; the defaults leave the view to itself.
class OGImageViewDelegate
{
public:
    virtual ~OGImageViewDelegate() = default;

    // The menu to show for a right click in place of `menu` (a fresh copy of
    // the view's own, which the delegate may change and return); nullptr shows
    // none. nullopt leaves the view's menu.
    virtual std::optional<QMenu*> imageViewMenuForEvent(OGImageView*, QMenu*, const QContextMenuEvent*)
    {
        return std::nullopt;
    }
    // Types the delegate writes itself, offered after the view's own.
    virtual QStringList imageViewWritablePasteboardTypes(OGImageView*) { return {}; }
    // Writes one of the types above; false when it could not.
    virtual bool imageViewWriteDataToPasteboard(OGImageView*, QMimeData*, const QString& /*type*/) { return false; }
    // After every change of the view's image.
    virtual void imageViewImageDidChangeNotification(OGImageView*) {}
};
