#pragma once

#include "appkit/tables/OGTextFieldCell.h"

#include <QPixmap>

// A text cell with an icon at its left: the name column of the items list,
// the collections list. The icon of a row is the model's decoration (an
// icon at the view's icon size, a pixmap or an image) when it gives one,
// else what the cell was given (by the willDisplayCell hook, for example).
// Below `minimumTextFrameWidth` of room for the text only the icon shows.
class OGImageAndTextCell : public OGTextFieldCell
{
    Q_OBJECT

public:
    explicit OGImageAndTextCell(QObject* parent = nullptr);
    ~OGImageAndTextCell() override;

    // The image of the row being drawn.
    QPixmap image() const { return m_rowImage.isNull() ? m_image : m_rowImage; }
    // Wins over the model's decoration until the next row.
    void setImage(const QPixmap& image)
    {
        m_image = image;
        m_rowImage = QPixmap();
    }
    void setImage(const QImage& image) { setImage(QPixmap::fromImage(image)); }

    // Layout constants; subclasses may answer others.
    virtual qreal minimumTextFrameWidth() const { return 20; }
    virtual qreal imagePadding() const { return 3; }
    virtual qreal imageLeftMargin() const { return 0; }

    // Empty without an image; else the image's size, centred vertically
    // (rounded down the way the row's spare height is halved upwards).
    QRectF imageRectForBounds(const QRectF& bounds) const;
    QRectF titleRectForBounds(const QRectF& bounds) const override;
    unsigned hitTest(const QPointF& point, const QRectF& frame) const override;
    // With room for the icon: the last row's, else the view's icon size.
    int widthForDisplayText(const QStyleOptionViewItem& option, const QString& text) const override;

protected:
    void takeRowValues(const QStyleOptionViewItem& option, const QModelIndex& index) override;
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSizeF cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QSizeF imageSize() const;

    QPixmap m_image;
    // The model's decoration for the row, when it has one.
    QPixmap m_rowImage;
};
