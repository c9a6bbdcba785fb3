#pragma once

#include "platform/ui/DeferredCall.h"

#include <QPlainTextEdit>

class OGFlippedDocumentView;

// The comments field of a form. It is a multi-line text view sized to its
// text by the form (it never scrolls inside itself), so it keeps its caret
// in sight by scrolling the whole form, and a drag that leaves it scrolls
// the form too.
//
// Return inserts a line break, as in any text view. The keypad's Enter
// key ends the text instead: it clicks the window's enabled default button
// or, without one, commits the comments and selects them.
class OGCommentsTextView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit OGCommentsTextView(QWidget* parent = nullptr);

    // The height the laid-out text needs, inner margins included, at the
    // field's current width.
    qreal usedTextHeight();

    // The document view of the form the field lies in, or none.
    OGFlippedDocumentView* formDocumentView() const;

    // Brings the selection into the form's view: the caret alone when the
    // selection is empty, else as much of the selection as fits, its end
    // when the caret is at the end.
    void scrollSelectionToVisible();

signals:
    // The text's layout width changed: the height it needs may have too.
    void layoutWidthChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void enterPressed();
    void selectionMoved();

    ui::DeferredCall m_scrollToSelection;
    bool m_mouseDown = false;
    int m_layoutWidth = -1;
};
