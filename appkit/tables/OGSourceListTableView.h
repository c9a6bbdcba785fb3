#pragma once

#include "appkit/tables/OGExtendedTableView.h"

// The sidebar list of the main window and of the drop dock's panel. It shows
// its selection the way the desktop shows selected rows, or, when the user
// default OGUseTigerStyleSourceListHighlighting asks for the older look,
// draws its own: a gradient block per run of adjacent selected rows (per row
// when OGSourceListUseContinuousSelectionGradient is off) with a line across
// the block's top, in the selection colour while the list has the focus of
// the active window, in greys otherwise.
class OGSourceListTableView : public OGExtendedTableView
{
    Q_OBJECT

public:
    explicit OGSourceListTableView(QWidget* parent = nullptr);
    ~OGSourceListTableView() override;

    bool useTigerStyleSourceListHighlighting() const { return m_useTigerStyle; }
    bool drawsCustomSelectionHighlighting() const override { return m_useTigerStyle; }

    // Read once per process, when the class is first used.
    static bool usesContinuousSelectionGradient();
    // For tests: the next table reads the defaults again.
    static void resetClassDefaults();

    // The rectangles, in viewport coordinates, that the custom selection fills.
    QList<QRect> selectionBlocks() const;
    // Whether the selection is drawn in the focused colours.
    bool isFocusedForSelection() const;

    void setSelectionModel(QItemSelectionModel* selectionModel) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void highlightSelectionInClipRect(QPainter& painter, const QRect& clip);

    bool m_useTigerStyle = false;
};
