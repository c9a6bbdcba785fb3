#pragma once

#include "platform/ipc/QuickInputMessages.h"

#include "appkit/views/OGDropZoneImageViewDelegate.h"
#include "helper/OGQuickInputModule.h"

#include <QPointer>

class OGDropZoneImageView;

// An image archive: the picture on the clipboard, or one pasted or dropped
// into the module's image well. A URL copied with the picture (a browser's
// "Copy Image") names it and goes into its comments. A copy from an office
// document that carries text besides its drawing is text first: the module
// fills itself but leaves the choice to the note.
class OGQuickInputImageArchiveModule : public OGQuickInputModule, public OGDropZoneImageViewDelegate
{
    Q_OBJECT

public:
    static inline const QString DataKey = quickinput::DataKey;
    static inline const QString ImageTypeKey = quickinput::ImageTypeKey;
    // LibreOffice's description of a copied object; the rest of the format
    // (its Windows name, class and size) varies, so only the start counts.
    static inline const QString OfficeDrawingPasteboardTypePrefix =
        QStringLiteral("application/x-openoffice-objectdescriptor-xml");

    explicit OGQuickInputImageArchiveModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGQuickInputImageArchiveModule() override;

    // Whether the pasteboard holds the office suite's drawing description.
    static bool hasOfficeDrawingType(const QMimeData* pasteboard);

    bool canCreateItem() const override;
    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;
    void resetParameters() override;

    OGDropZoneImageView* imageView();

    // The image well's delegate: no context menu; a pasted or dropped image
    // becomes the module's, a cleared one goes.
    std::optional<QMenu*> imageViewMenuForEvent(OGImageView*, QMenu*, const QContextMenuEvent*) override;
    void imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray& data, const QString& type,
                                   const QMimeData*) override;
    void imageViewDidClearImage(OGDropZoneImageView*) override;

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setImage(const QByteArray& data, const QString& type);

    QPointer<OGDropZoneImageView> m_imageView;
};
