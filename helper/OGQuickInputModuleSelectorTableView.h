#pragma once

#include <QListWidget>

class QKeyEvent;

// The list of modules at the panel's side. It never takes the focus; the
// panel hands it the module keys wherever the focus is: Ctrl+1 to Ctrl+9 pick
// a row (up to the number of rows), Ctrl+] and Ctrl+[ the next and the
// previous row, wrapping around. Plain digits type into the fields.
//
// It looks inset into the panel: a dark line and a soft shadow along its top
// and right edges, and its own selection, a soft grey gradient between two
// lines. The first and the last row are taller by verticalMargin, which the
// cells leave empty, so that the rows keep clear of the edges.
class OGQuickInputModuleSelectorTableView : public QListWidget
{
    Q_OBJECT

public:
    static constexpr int verticalMargin = 4;
    // The edge shadows' depth inside the top and the right edge.
    static constexpr int edgeGradientWidth = 10;

    explicit OGQuickInputModuleSelectorTableView(QWidget* parent = nullptr);

    // True when the key chose a row (even the one already chosen).
    bool performKeyEquivalent(const QKeyEvent* event);

    // Every row's height before the margins.
    int rowHeight() const { return m_rowHeight; }
    void setRowHeight(int height);
    // The row's height: the first and the last row get verticalMargin more.
    int heightOfRow(int row) const;
    // Where the row's cell draws within `rowRect`: the first row's moved down
    // by the margin, the last row's ending the margin earlier.
    QRect cellFrameForRow(int row, const QRect& rowRect) const;

    static QColor edgeColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_rowHeight = 30;
};
