#pragma once

#include <QRect>
#include <QWidget>

class QScrollArea;

// The document view of a form's scroll area. Its origin is its top left
// corner, as every widget's is here, so a form that grows keeps its fields
// where they are and gains room at the bottom. It follows the scroll area's
// width; its height is whatever the form sets.
//
// With the user default "OGFlippedDocumentViewDrawBackground" set (read once,
// when the first view is made) it fills itself with half-transparent orange:
// a layout aid that shows where the document ends.
class OGFlippedDocumentView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString DrawBackgroundKey = QStringLiteral("OGFlippedDocumentViewDrawBackground");

    explicit OGFlippedDocumentView(QWidget* parent = nullptr);

    static bool drawsBackground();

    // The scroll area that shows this view, or none.
    QScrollArea* enclosingScrollArea() const;
    // The part of the view the scroll area shows now, in the view's coordinates.
    QRect visibleRect() const;
    // Scrolls as little as needed for `rect` (in the view's coordinates) to
    // be seen: a rectangle larger than the visible part shows its top left.
    void scrollRectToVisible(const QRect& rect);

signals:
    // The view's size changed.
    void frameChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
