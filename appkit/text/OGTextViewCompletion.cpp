// The text view's side of the shared completion list: the word before the
// caret, the candidates, and the candidate shown in place of the word.

#include "appkit/text/OGTextView.h"
#include "appkit/text/OGTextViewCompletionClient.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "appkit/text/OGTextViewDelegate.h"

#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Apostrophes, straight or curly, and underscores count as word characters, so "don't" is
// completed as one word. The pattern in completionsForPartialWordRange follows the same rule;
// change both together, or the partial word and its candidates will be split differently.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'\'' || c == u'\u2019';
}

} // namespace

// Candidates show in the text as the user browses; each replaces the one
// before it by undoing it, so that only the final choice stays in the
// document's undo history, as one step.
class OGTextView::CompletionClient : public QObject, public OGTextViewCompletionClient
{
public:
    explicit CompletionClient(OGTextView* view) : QObject(view), m_view(view) {}

    QWidget* completionWidget() const override { return m_view; }
    QString completionText() const override { return m_view->string(); }

    std::optional<QRect> completionRectForRange(const TextRange& range) const override
    {
        // characterCount includes the final paragraph separator, so one less is the last position
        // a cursor can take.
        const int length = m_view->document()->characterCount() - 1;
        if (range.location < 0 || range.end() > length)
            return std::nullopt;
        QTextCursor start(m_view->document());
        start.setPosition(range.location);
        QTextCursor end(m_view->document());
        end.setPosition(range.end());
        // Joins the caret rectangles at both ends, so a range that wraps yields a rectangle
        // reaching over both lines.
        const QRect rect = m_view->cursorRect(start).united(m_view->cursorRect(end));
        // The view draws its text in its viewport.
        return rect.translated(m_view->viewport()->pos());
    }

    // `range` is the partial word as typed, not the candidate now shown; it fits the text only
    // once that candidate has been undone.
    void insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement, bool isFinal) override
    {
        Q_UNUSED(movement);
        withdrawShownCandidate();
        // Choosing the text that already stands there makes no edit and so adds no undo step; only
        // the caret moves and the selection goes.
        if (isFinal && word == m_view->string().mid(range.location, range.length)) {
            placeCaret(range.location + int(word.size()));
            return;
        }
        // A refusal here leaves the typed word in place, as the earlier candidate is already
        // withdrawn.
        if (!m_view->shouldChangeTextInRanges({range}, QStringList{word}))
            return;
        QTextCursor cursor(m_view->document());
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        // An edit block of its own: the document would otherwise merge the
        // insertion into the typing before it, and undo both at once.
        cursor.beginEditBlock();
        cursor.insertText(word);
        cursor.endEditBlock();
        if (isFinal) {
            placeCaret(range.location + int(word.size()));
            return;
        }
        m_showsCandidate = true;
        // The part the user has not typed is selected, so typing on replaces it.
        QTextCursor selection(m_view->document());
        // With "hel" typed at 10 and "hello" shown, the anchor goes to 15 and the caret to 13,
        // which selects "lo". The minimum keeps the caret within a candidate shorter than the
        // typed part.
        selection.setPosition(range.location + int(word.size()));
        selection.setPosition(range.location + std::min<int>(range.length, word.size()), QTextCursor::KeepAnchor);
        m_view->setTextCursor(selection);
    }

private:
    void withdrawShownCandidate()
    {
        if (!m_showsCandidate)
            return;
        m_showsCandidate = false;
        // Undo takes back the document's latest step, so this relies on the candidate's edit block
        // being that step.
        m_view->document()->undo();
    }

    void placeCaret(int position)
    {
        QTextCursor caret(m_view->document());
        caret.setPosition(position);
        m_view->setTextCursor(caret);
    }

    OGTextView* m_view;
    // True from showing a candidate that isn't final until the next insertCompletion withdraws it.
    bool m_showsCandidate = false;
};

TextRange OGTextView::rangeForUserCompletion() const
{
    const QTextCursor cursor = textCursor();
    const QString text = string();
    const int caret = cursor.selectionEnd();
    if (caret < text.size() && isWordCharacter(text.at(caret)))
        return {OGTextViewCompletionController::NotFound, 0};
    // In "say hel" with the caret at 7, the walk back stops at 4 and the result is {4, 3}.
    int start = caret;
    while (start > 0 && isWordCharacter(text.at(start - 1)))
        --start;
    if (start == caret)
        return {OGTextViewCompletionController::NotFound, 0};
    return {start, caret - start};
}

// `index` must not be null: it is set to 0 before the delegate may change it.
QStringList OGTextView::completionsForPartialWordRange(const TextRange& range, int* index) const
{
    const QString text = string();
    const QString partial = text.mid(range.location, range.length);
    QStringList words;
    QSet<QString> seen;
    static const QRegularExpression word(QStringLiteral("[\\w'\u2019]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    for (auto match = word.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const QString candidate = found.captured();
        // Skips the word being completed, found by its start, and words no longer than the partial
        // one, which could add nothing to it.
        if (found.capturedStart() == range.location || candidate.size() <= partial.size())
            continue;
        // The prefix test ignores case but the duplicate test doesn't, so "Hello" and "hello" are
        // both offered.
        if (candidate.startsWith(partial, Qt::CaseInsensitive) && !seen.contains(candidate)) {
            seen.insert(candidate);
            words.append(candidate);
        }
    }
    std::sort(words.begin(), words.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    *index = 0;
    // A list from the delegate replaces the words found, even if it is empty; without one they
    // stand.
    if (m_delegate) {
        if (std::optional<QStringList> chosen =
                m_delegate->completionsForPartialWordRange(const_cast<OGTextView*>(this), words, range, index))
            return *chosen;
    }
    return words;
}

void OGTextView::complete()
{
    if (isReadOnly())
        return;
    const TextRange range = rangeForUserCompletion();
    if (range.location == OGTextViewCompletionController::NotFound || range.length == 0)
        return;
    int index = 0;
    const QStringList completions = completionsForPartialWordRange(range, &index);
    if (completions.isEmpty())
        return;
    // The view is the client's parent and deletes it, so the client's plain pointer to the view
    // doesn't outlive it.
    if (!m_completionClient)
        m_completionClient = new CompletionClient(this);
    OGTextViewCompletionController::sharedController().displayCompletions(completions, index, range,
                                                                          m_completionClient);
}
