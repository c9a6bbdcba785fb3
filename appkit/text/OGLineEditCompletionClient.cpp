/*
 * Lets a line edit take part in the completion list's work: it hands over its widget and text,
 * says where on the field a range is drawn, and puts candidates into the text. While candidates
 * are being tried, insertCompletion remembers where the last one stands and how long it is, so the
 * next one replaces it whole. A final insertion ends that state. The field is held weakly, and the
 * methods give an empty answer or do nothing once it is gone.
 */
#include "appkit/text/OGLineEditCompletionClient.h"

#include "appkit/text/OGTextViewCompletionController.h"

#include <QLineEdit>

OGLineEditCompletionClient::OGLineEditCompletionClient(QLineEdit* lineEdit) : QObject(lineEdit), m_lineEdit(lineEdit) {}

QWidget* OGLineEditCompletionClient::completionWidget() const
{
    return m_lineEdit;
}

QString OGLineEditCompletionClient::completionText() const
{
    return m_lineEdit ? m_lineEdit->text() : QString();
}

std::optional<QRect> OGLineEditCompletionClient::completionRectForRange(const TextRange& range) const
{
    if (!m_lineEdit || range.location < 0 || range.end() > m_lineEdit->text().size())
        return std::nullopt;
    // The field tells where its caret is drawn; the word's left edge lies the
    // width of the characters between it and the caret further left.
    const QRect caret = m_lineEdit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QString text = m_lineEdit->displayText();
    const QFontMetrics metrics(m_lineEdit->font());
    const int cursor = m_lineEdit->cursorPosition();
    const int caretX = caret.center().x();
    // With the range at 4 and the caret at 7, the width of characters 4 to 6 is taken off the
    // caret's x.
    const int left =
        caretX - metrics.horizontalAdvance(text.mid(range.location, cursor - range.location))
        + (cursor < range.location ? metrics.horizontalAdvance(text.mid(cursor, range.location - cursor)) : 0);
    const int width = metrics.horizontalAdvance(text.mid(range.location, range.length));
    return QRect(left, caret.top(), std::max(width, 1), caret.height());
}

void OGLineEditCompletionClient::insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement,
                                                  bool isFinal)
{
    Q_UNUSED(movement);
    if (!m_lineEdit || range.location < 0)
        return;
    // After "ex" at 0 was completed to "example", the range is still {0, 2}, but the seven
    // characters shown must go.
    const int replaced = (m_shownLocation == range.location && m_shownLength >= 0) ? m_shownLength : range.length;
    QString text = m_lineEdit->text();
    if (range.location > text.size())
        return;
    text.replace(range.location, std::min<int>(replaced, text.size() - range.location), word);
    m_lineEdit->setText(text);
    if (isFinal) {
        m_shownLocation = m_shownLength = -1;
        m_lineEdit->setCursorPosition(range.location + word.size());
        return;
    }
    m_shownLocation = range.location;
    m_shownLength = int(word.size());
    // The part the user has not typed is selected, so typing on replaces it.
    const int typed = std::min<int>(range.length, word.size());
    // Selects backwards from the word's end: "example" at 0 with two letters typed gives start 7
    // and length -5, so the caret stands at 2.
    m_lineEdit->setSelection(range.location + int(word.size()), typed - int(word.size()));
}

TextRange OGLineEditCompletionClient::rangeForUserCompletion() const
{
    if (!m_lineEdit)
        return {OGTextViewCompletionController::NotFound, 0};
    const QString text = m_lineEdit->text();
    // A shown candidate has its rest selected after the caret, so the selection's end counts as
    // the end of the word.
    const int caret = m_lineEdit->hasSelectedText() ? m_lineEdit->selectionEnd() : m_lineEdit->cursorPosition();
    int start = caret;
    while (start > 0 && !text.at(start - 1).isSpace())
        --start;
    if (caret < text.size() && !text.at(caret).isSpace())
        return {OGTextViewCompletionController::NotFound, 0};
    return {start, caret - start};
}
