/*
 * A plain text field that turns local files, dropped or pasted, into encoded URLs and leaves
 * Return to its parent. Both mime data overrides rely on fileURLStrings, so what is accepted and
 * what is inserted agree.
 */
#include "editors/panels/OGEditLinkFieldEditor.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

OGEditLinkFieldEditor::OGEditLinkFieldEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("linkTextField"));
    setTabChangesFocus(true);
    setAcceptDrops(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

QStringList OGEditLinkFieldEditor::fileURLStrings(const QMimeData* source)
{
    QStringList urls;
    if (!source || !source->hasUrls())
        return urls;
    for (const QUrl& url : source->urls()) {
        if (url.isLocalFile())
            urls.append(QUrl::fromLocalFile(url.toLocalFile()).toString(QUrl::FullyEncoded));
    }
    return urls;
}

QSize OGEditLinkFieldEditor::sizeHint() const
{
    // Room for a link or two dropped files without scrolling.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.averageCharWidth() * 48,
            metrics.lineSpacing() * 3 + int(document()->documentMargin() * 2) + margins.top() + margins.bottom()};
}

bool OGEditLinkFieldEditor::canInsertFromMimeData(const QMimeData* source) const
{
    return !fileURLStrings(source).isEmpty() || QPlainTextEdit::canInsertFromMimeData(source);
}

void OGEditLinkFieldEditor::insertFromMimeData(const QMimeData* source)
{
    const QStringList urls = fileURLStrings(source);
    if (urls.isEmpty()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Over the selection, as typing would; one undo step.
    textCursor().insertText(urls.join(u'\n'));
    ensureCursorVisible();
}

void OGEditLinkFieldEditor::keyPressEvent(QKeyEvent* event)
{
    // Enter on the number pad carries KeypadModifier, so that one is allowed. With another
    // modifier, such as Shift, the key goes on to the text edit. An ignored event travels to the
    // parent widget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & ~Qt::KeypadModifier)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
