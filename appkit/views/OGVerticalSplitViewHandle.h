#pragma once

#include <QWidget>

// The grip of an upright divider: three grooves, each a dark line with a
// light one beside it, in the middle half of the view's height.
class OGVerticalSplitViewHandle : public QWidget
{
    Q_OBJECT

public:
    explicit OGVerticalSplitViewHandle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {12, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
