#include "editors/OGCommentsTextView.h"

#include "editors/OGFlippedDocumentView.h"

#include "platform/ui/Binding.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <cmath>

namespace {

// Room around the caret or selection when the form scrolls to it.
constexpr int ScrollMargin = 10;

} // namespace

OGCommentsTextView::OGCommentsTextView(QWidget* parent)
    : QPlainTextEdit(parent), m_scrollToSelection(this, [this] { scrollSelectionToVisible(); })
{
    setObjectName(QStringLiteral("commentsTextField"));
    // A form field: Tab moves on to the next field.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &OGCommentsTextView::selectionMoved);
    connect(this, &QPlainTextEdit::selectionChanged, this, &OGCommentsTextView::selectionMoved);
}

qreal OGCommentsTextView::usedTextHeight()
{
    QTextDocument* text = document();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(text->documentLayout());
    if (!layout)
        return 0;
    // The layout's width is the viewport's as of the last resize event: a
    // field not shown yet catches up when it is shown (layoutWidthChanged).
    qreal height = text->documentMargin();
    for (QTextBlock block = text->firstBlock(); block.isValid(); block = block.next())
        height += layout->blockBoundingRect(block).height();
    return height;
}

OGFlippedDocumentView* OGCommentsTextView::formDocumentView() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* document = qobject_cast<OGFlippedDocumentView*>(ancestor))
            return document;
    return nullptr;
}

void OGCommentsTextView::scrollSelectionToVisible()
{
    OGFlippedDocumentView* document = formDocumentView();
    if (!document)
        return;
    const QTextCursor cursor = textCursor();
    QTextCursor start(cursor);
    start.setPosition(cursor.selectionStart());
    QTextCursor end(cursor);
    end.setPosition(cursor.selectionEnd());
    const bool caretAtEnd = cursor.hasSelection() && cursor.position() == cursor.selectionEnd();
    QRect area = cursorRect(start).united(cursorRect(end));
    if (start.blockNumber() != end.blockNumber() || cursorRect(start).top() != cursorRect(end).top()) {
        // Several lines: their whole width.
        area.setLeft(0);
        area.setRight(viewport()->width());
    }
    area = QRect(viewport()->mapTo(document, area.topLeft()), area.size());
    area.adjust(-ScrollMargin, -ScrollMargin, ScrollMargin, ScrollMargin);
    const int visibleHeight = document->visibleRect().height();
    if (area.height() > visibleHeight) {
        if (caretAtEnd)
            area.setTop(area.bottom() - visibleHeight + 1);
        else
            area.setHeight(visibleHeight);
    }
    document->scrollRectToVisible(area);
}

void OGCommentsTextView::selectionMoved()
{
    // Moving the caret with a click shows what was clicked: no scrolling.
    // Otherwise once the form has grown to the new text.
    if (hasFocus() && !m_mouseDown)
        m_scrollToSelection.schedule();
}

void OGCommentsTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Enter) {
        enterPressed();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void OGCommentsTextView::enterPressed()
{
    QPushButton* defaultButton = nullptr;
    for (QPushButton* button : window()->findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisibleTo(window())) {
            defaultButton = button;
            break;
        }
    if (defaultButton && defaultButton->isEnabled()) {
        defaultButton->click();
        return;
    }
    // No button to press: the text is done. It goes to the model, and stays
    // selected so that the next keystroke replaces it.
    if (ui::Binding* value = ui::binding(this, QStringLiteral("value")))
        value->commitEditing();
    selectAll();
}

void OGCommentsTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (viewport()->width() != m_layoutWidth) {
        m_layoutWidth = viewport()->width();
        emit layoutWidthChanged();
    }
}

void OGCommentsTextView::mousePressEvent(QMouseEvent* event)
{
    m_mouseDown = true;
    QPlainTextEdit::mousePressEvent(event);
}

void OGCommentsTextView::mouseMoveEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    // The field never scrolls inside itself: a drag beyond its visible part
    // scrolls the form.
    if ((event->buttons() & Qt::LeftButton) && !viewport()->rect().contains(event->position().toPoint())) {
        if (OGFlippedDocumentView* document = formDocumentView()) {
            const QPoint at = viewport()->mapTo(document, event->position().toPoint());
            document->scrollRectToVisible(QRect(at, QSize(1, 1)));
        }
    }
}

void OGCommentsTextView::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    m_mouseDown = false;
}
