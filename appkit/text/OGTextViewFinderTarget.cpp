/*
 * Connects a finder to a text edit by searching its plain text and turning the ranges found into
 * selections or edits. string() supplies a cached copy of the text whose positions are also
 * document positions, so a range from the search can be given straight to a cursor. Both replacing
 * methods follow one order: check that the view is editable, ask shouldChangeText(), edit, then
 * announce the change through textDidChange(). A refusal therefore leaves the document untouched.
 */
#include "appkit/text/OGTextViewFinderTarget.h"

#include "appkit/text/OGTextView.h"
#include "appkit/text/TextFinderStringExtensions.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <vector>

namespace {

unsigned searchOptions(bool caseInsensitive, bool backwards)
{
    return (caseInsensitive ? OGTextFinderCaseInsensitiveSearch : 0u) | (backwards ? OGTextFinderBackwardsSearch : 0u);
}

// The attributes of the character at `position`.
QTextCharFormat formatOfCharacterAt(QTextDocument* document, int position)
{
    QTextCursor cursor(document);
    // A cursor reports the format of the character before it, hence the step past the wanted one.
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

} // namespace

OGTextViewFinderTarget::OGTextViewFinderTarget(QTextEdit* textView) : QObject(textView), m_textView(textView) {}

// The target is a child of its text view, so it is found again on later calls and destroyed
// together with the view. Only direct children are searched, so a text view nested deeper cannot
// lend its own target.
OGTextViewFinderTarget* OGTextViewFinderTarget::forTextView(QTextEdit* textView)
{
    if (!textView)
        return nullptr;
    if (auto* existing = textView->findChild<OGTextViewFinderTarget*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new OGTextViewFinderTarget(textView);
}

bool OGTextViewFinderTarget::respondsTo(Operation operation) const
{
    switch (operation) {
    case Operation::Find:
    case Operation::AllowedMatchTypesMask:
    case Operation::AllowsReplace:
    case Operation::ReplaceSelection:
    case Operation::ReplaceEveryOccurrence:
    case Operation::StringAndSelectedRange:
        return true;
    case Operation::SelectedString:
    case Operation::UsesFindPanel:
    case Operation::FindWithCompletion: // the text is here: finding answers at once
        return false;
    }
    return false;
}

QString OGTextViewFinderTarget::string() const
{
    if (!m_textView)
        return {};
    QTextDocument* document = m_textView->document();
    // Copying the whole text is costly for repeated searches, so it is done only after a change.
    // The document is compared as well as the revision, because another document set on the view
    // may have the same revision number.
    if (document != m_textDocument || document->revision() != m_textRevision) {
        // Positions in the plain text are the document's positions: every
        // paragraph end and embedded object is one character there too.
        m_text = document->toPlainText();
        m_textDocument = document;
        m_textRevision = document->revision();
    }
    return m_text;
}

TextRange OGTextViewFinderTarget::selectedRange() const
{
    if (!m_textView)
        return {};
    const QTextCursor cursor = m_textView->textCursor();
    // Start and end are ordered whichever way the user selected: anchor 9 and caret 4 give
    // location 4 and length 5.
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

QWidget* OGTextViewFinderTarget::view() const
{
    return m_textView;
}

bool OGTextViewFinderTarget::findString(const QString& target, int matchType, bool caseInsensitive, bool backwards,
                                        bool wrap)
{
    if (!m_textView)
        return false;
    const std::optional<TextRange> found =
        ::findString(string(), target, searchOptions(caseInsensitive, backwards), matchType, wrap, selectedRange());
    if (!found)
        return false;
    QTextCursor cursor = m_textView->textCursor();
    // The first call drops the old selection and sets the anchor, the second extends from it: a
    // hit at 12 of length 5 puts the anchor at 12 and the caret at 17.
    cursor.setPosition(found->location);
    cursor.setPosition(found->end(), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(cursor);
    m_textView->ensureCursorVisible();
    m_textView->setFocus(Qt::OtherFocusReason);
    return true;
}

int OGTextViewFinderTarget::allowedMatchTypesMask() const
{
    return OGTextFinderAllMatchTypes;
}

bool OGTextViewFinderTarget::allowsReplace() const
{
    return isEditable();
}

bool OGTextViewFinderTarget::isEditable() const
{
    return m_textView && !m_textView->isReadOnly();
}

// Both the view and the m_shouldChangeText callback must agree; a view of another type, or a
// callback that is not set, raises no objection.
bool OGTextViewFinderTarget::shouldChangeText(const TextRange& range, const QString& replacement) const
{
    // Our own text views ask their delegate (the editor may refuse changes).
    if (auto* textView = qobject_cast<OGTextView*>(m_textView.get());
        textView && !textView->shouldChangeTextInRanges({range}, QStringList{replacement}))
        return false;
    return !m_shouldChangeText || m_shouldChangeText(range, replacement);
}

void OGTextViewFinderTarget::textDidChange()
{
    // Our own text views push the change through their bindings now, as the
    // find panel, not the view, has the keyboard.
    if (auto* textView = qobject_cast<OGTextView*>(m_textView.get()))
        textView->didChangeText();
    emit didChangeText();
}

bool OGTextViewFinderTarget::replaceSelectionWithString(const QString& replacement)
{
    if (!isEditable())
        return false;
    const TextRange selection = selectedRange();
    if (!shouldChangeText(selection, replacement))
        return false;
    QTextCursor cursor = m_textView->textCursor();
    // Text that replaces a selection takes the look of its first character, so a bold first letter
    // makes the whole replacement bold. With nothing selected, the text goes in at the caret in
    // the format current there.
    const QTextCharFormat format =
        selection.isEmpty() ? cursor.charFormat() : formatOfCharacterAt(m_textView->document(), selection.location);
    cursor.insertText(replacement, format);
    // textCursor() returned a copy, so the view's own caret moves behind the new text only when
    // the cursor is handed back.
    m_textView->setTextCursor(cursor);
    textDidChange();
    return true;
}

// Returns false when the view is read-only, nothing matches or the change is refused.
bool OGTextViewFinderTarget::replaceEveryOccurrenceOfString(const QString& target, int matchType, bool caseInsensitive,
                                                            const QString& replacement, bool selectionOnly)
{
    if (!isEditable())
        return false;
    const QString text = string();
    const TextRange range = selectionOnly ? selectedRange() : TextRange{0, int(text.size())};
    const unsigned options = searchOptions(caseInsensitive, false);

    // Every accepted occurrence, in order, without overlaps: each search goes
    // on after the end of the one before.
    std::vector<TextRange> occurrences;
    for (int position = range.location;;) {
        const std::optional<TextRange> found =
            ::findString(text, target, options, matchType, TextRange{position, range.end() - position});
        if (!found)
            break;
        occurrences.push_back(*found);
        // Searching "aaaa" for "aa" by plain containment gives hits at 0 and 2, not at 1.
        position = found->end();
    }
    if (occurrences.empty())
        return false;

    // Permission is asked once, for the stretch from the first hit to the last, with the text
    // between them unchanged. In "cat, cat!" with "tiger" for "cat", the span is 0 to 8 and
    // newText becomes "tiger, tiger", 8 + 2 * (5 - 3) = 12 characters.
    const TextRange span{occurrences.front().location, occurrences.back().end() - occurrences.front().location};
    QString newText;
    newText.reserve(span.length + qsizetype(occurrences.size()) * (replacement.size() - target.size()));
    int position = span.location;
    for (const TextRange& occurrence : occurrences) {
        newText += QStringView(text).mid(position, occurrence.location - position);
        newText += replacement;
        position = occurrence.end();
    }
    if (!shouldChangeText(span, newText))
        return false;

    // Replaced from the last occurrence back, so that the positions found
    // before stay true; one edit block makes the whole change one undo step.
    QTextDocument* document = m_textView->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Going forwards, the first "tiger" would move the second "cat" from 5 to 7 and make its
    // stored position wrong.
    for (auto occurrence = occurrences.rbegin(); occurrence != occurrences.rend(); ++occurrence) {
        // Read before the insertion removes the character that carries it, so each occurrence
        // keeps its own look.
        const QTextCharFormat format = formatOfCharacterAt(document, occurrence->location);
        cursor.setPosition(occurrence->location);
        cursor.setPosition(occurrence->end(), QTextCursor::KeepAnchor);
        cursor.insertText(replacement, format);
    }
    cursor.endEditBlock();
    // Announced once, after the block is closed, so listeners see the finished text and not a
    // state in between.
    textDidChange();
    return true;
}
