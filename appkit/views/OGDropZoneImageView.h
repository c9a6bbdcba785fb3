#pragma once

#include "appkit/views/OGImageView.h"

class OGDropZoneImageViewDelegate;

// The image well of the new-image sheet. Empty, it shows a dashed rounded
// drop zone with a prompt; it takes an image dragged or pasted in, as image
// data or as exactly one readable image file, and Delete clears it. Its
// delegate (an OGDropZoneImageViewDelegate set with setDelegate()) may refuse
// either and learns the bytes that were read.
class OGDropZoneImageView : public OGImageView
{
    Q_OBJECT

public:
    explicit OGDropZoneImageView(QWidget* parent = nullptr);

    QString dropPromptString() const { return m_dropPromptString; }
    void setDropPromptString(const QString& prompt);
    bool isTrackingImageDrag() const { return m_trackingImageDrag; }

    // The type of the image the pasteboard offers (image data first, else a
    // single readable image file, with its path in `filePath`); empty for
    // none. The delegate is not asked.
    QString imageTypeOfPasteboard(const QMimeData* mimeData, QString* filePath = nullptr) const;
    // Whether the pasteboard offers an image that the delegate lets in.
    bool canReadImageFromPasteboard(const QMimeData* mimeData) const;
    // Reads, shows and reports the pasteboard's image; false when there was
    // none or it could not be read or decoded (the view then keeps nothing).
    bool readImageFromPasteboard(const QMimeData* mimeData);

    bool canClearImage(const QKeyEvent* event = nullptr) const;
    void clearImage();

    // Actions: paste beeps when nothing could be read; delete clears when allowed.
    void paste();
    void deleteImage();

    // The length of a dash of a rounded rectangle's outline, a quarter of a
    // dash-and-gap period of about 20 points, chosen so that a whole number
    // of periods closes the outline.
    static double dashUnit(double width, double height, double radius);

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

protected:
    void drawEmptyState(QPainter& painter) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    OGDropZoneImageViewDelegate* dropZoneDelegate() const;
    void setTrackingImageDrag(bool tracking);
    static void strokeDashedOutline(QPainter& painter, const QRectF& rect, double radius, const QColor& color);

    QString m_dropPromptString;
    bool m_trackingImageDrag = false;
};
