#pragma once

#include <QColor>
#include <QGradient>
#include <QWidget>

// A view that paints a colour or a top-down gradient, with one-point border
// lines and bevels on chosen edges. Edges are named as in a view whose y axis
// points up, which is how the masks are written everywhere in the program:
// 1 left, 2 bottom, 4 right, 8 top.
class OGColorBackgroundView : public QWidget
{
    Q_OBJECT

public:
    enum Edge : quint64 {
        LeftEdge = 1,
        BottomEdge = 2,
        RightEdge = 4,
        TopEdge = 8,
        AllEdges = 15,
    };

    explicit OGColorBackgroundView(QWidget* parent = nullptr);

    // An invalid colour or empty gradient means none.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& colour);
    QGradientStops backgroundGradient() const { return m_backgroundGradient; }
    void setBackgroundGradient(const QGradientStops& gradient);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& colour);

    quint64 borderMask() const { return m_borderMask; }
    void setBorderMask(quint64 mask);
    quint64 bevelMask() const { return m_bevelMask; }
    void setBevelMask(quint64 mask);
    bool drawsBorder() const { return m_borderMask != 0; }
    void setDrawsBorder(bool draws) { setBorderMask(draws ? quint64(AllEdges) : 0); }
    bool drawsBevel() const { return m_bevelMask != 0; }
    void setDrawsBevel(bool draws) { setBevelMask(draws ? quint64(AllEdges) : 0); }

    bool isOpaque() const { return m_backgroundColor.isValid() || !m_backgroundGradient.isEmpty(); }

    // The bounds less one point on each side that has a border line.
    QRect bevelBounds() const;
    // Shadow on the left and bottom edges, light on the right and top.
    static QColor bevelColorForEdgeMask(quint64 mask);

protected:
    void paintEvent(QPaintEvent* event) override;

    void drawBackground(QPainter& painter);
    void drawBorder(QPainter& painter);
    void drawBevel(QPainter& painter);

private:
    static void drawEdgeLines(QPainter& painter, const QRect& bounds, quint64 mask, const QColor& colour);
    void updateOpaqueness();

    QColor m_backgroundColor;
    QGradientStops m_backgroundGradient;
    QColor m_borderColor;
    quint64 m_borderMask = 0;
    quint64 m_bevelMask = 0;
};
