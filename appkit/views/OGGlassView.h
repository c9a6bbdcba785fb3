#pragma once

#include <QImage>
#include <QWidget>

// The glossy bar along the bottom of a window or above a list: a left cap,
// a middle stretched across, and a right cap ("GlassLeft", "GlassMiddle",
// "GlassRight"), drawn by the program itself so they match any height.
class OGGlassView : public QWidget
{
    Q_OBJECT

public:
    explicit OGGlassView(QWidget* parent = nullptr);

    bool isOpaque() const { return true; }
    QSize sizeHint() const override { return {200, 23}; }

    // The three parts for a bar `height` pixels high.
    static QImage glassImage(const QString& name, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
};
