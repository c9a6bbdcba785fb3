#pragma once

#include <QSplitterHandle>

class OGSplitView;

// The handle between two panes of an OGSplitView: it asks the split view how
// to draw itself and tells it while a drag of it runs.
class OGSplitViewDivider : public QSplitterHandle
{
    Q_OBJECT

public:
    OGSplitViewDivider(Qt::Orientation orientation, OGSplitView* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    OGSplitView* m_splitView;
};
