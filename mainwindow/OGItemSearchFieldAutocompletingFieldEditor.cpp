/*
 * Offers tag and label names for the word before the caret while the user types in the search
 * field. A key press or input method commit that adds text starts a deferred call; when it fires,
 * complete() takes the word's range, gathers names from the providers, filters and sorts them, and
 * hands them to the shared completion list together with this field's client. The client then puts
 * the chosen name into the field and reports the edit, so that the search follows it.
 */
#include "mainwindow/OGItemSearchFieldAutocompletingFieldEditor.h"

#include "appkit/text/OGLineEditCompletionClient.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/DeferredCall.h"

#include <QKeyEvent>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <mutex>

// Browsing the list leaves the typed word alone: the field starts a new
// search at every change of its text, and a search for each candidate the
// user passes would be wasted. Only the candidate taken with Return goes in.
class OGItemSearchFieldAutocompletingFieldEditor::CompletionClient : public OGLineEditCompletionClient
{
public:
    explicit CompletionClient(OGItemSearchFieldAutocompletingFieldEditor* field)
        : OGLineEditCompletionClient(field), m_field(field)
    {
    }

    TextRange rangeForUserCompletion() const override { return OGLineEditCompletionClient::rangeForUserCompletion(); }

    void insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement, bool isFinal) override
    {
        // Moving through the list and closing it in other ways than Return end here, with the text
        // untouched.
        if (!isFinal || movement != OGTextMovement::Return)
            return;
        OGLineEditCompletionClient::insertCompletion(word, range, movement, isFinal);
        // The search follows the text the user changed, as after typing.
        emit m_field->textEdited(m_field->text());
    }

private:
    OGItemSearchFieldAutocompletingFieldEditor* m_field;
};

OGItemSearchFieldAutocompletingFieldEditor::OGItemSearchFieldAutocompletingFieldEditor(QWidget* parent)
    : QLineEdit(parent), m_client(new CompletionClient(this)),
      m_completion(std::make_unique<ui::DeferredCall>(this, [this] { complete(); }))
{
    // The default has to be registered before the delay is read, or a user without a stored value
    // would not get the 0.5 seconds.
    registerDefaults();
    m_completionDelay = UserDefaults::standardUserDefaults().doubleForKey(CompletionDelayKey);
}

// Defined here because the header only declares ui::DeferredCall, and the unique_ptr needs the
// whole type to delete it.
OGItemSearchFieldAutocompletingFieldEditor::~OGItemSearchFieldAutocompletingFieldEditor() = default;

void OGItemSearchFieldAutocompletingFieldEditor::registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] { UserDefaults::standardUserDefaults().registerDefaults({{CompletionDelayKey, 0.5}}); });
}

void OGItemSearchFieldAutocompletingFieldEditor::scheduleCompletion()
{
    // Each new character restarts the pause. Cancelling before the checks also drops a waiting
    // call when completion has been turned off since.
    m_completion->cancel();
    if (!m_completionEnabled || m_completionDelay < 0)
        return;
    const bool listIsUp = OGTextViewCompletionController::sharedController().isVisibleForClient(m_client);
    // A delay of 0.5 becomes 500 ms. With the list already up for this field the wait is 0, so its
    // names keep up with the typing.
    m_completion->scheduleAfter(listIsUp ? 0 : int(std::lround(m_completionDelay * 1000)));
}

void OGItemSearchFieldAutocompletingFieldEditor::cancelCompletion()
{
    m_completion->cancel();
}

bool OGItemSearchFieldAutocompletingFieldEditor::isCompletionPending() const
{
    return m_completion->isPending();
}

TextRange OGItemSearchFieldAutocompletingFieldEditor::rangeForUserCompletion() const
{
    return m_client->rangeForUserCompletion();
}

void OGItemSearchFieldAutocompletingFieldEditor::complete()
{
    const TextRange range = rangeForUserCompletion();
    // No word before the caret: the list is not asked to show anything.
    if (range.location < 0 || range.length <= 0)
        return;
    const QStringList completions = completionsForPartialWordRange(range);
    if (completions.isEmpty())
        return;
    OGTextViewCompletionController::sharedController().displayCompletions(
        completions, OGTextViewCompletionController::NotFound, range, m_client);
}

// The providers are asked anew at each call, so names added or renamed meanwhile are found. A kind
// that is switched off or has no provider adds nothing.
QStringList OGItemSearchFieldAutocompletingFieldEditor::completionsForPartialWordRange(const TextRange& range) const
{
    const QString partial = text().mid(range.location, range.length);
    QStringList names;
    if (m_completesTagNames && m_tagNames)
        names += m_tagNames();
    if (m_completesLabelNames && m_labelNames)
        names += m_labelNames();
    return completionsForPartialWord(partial, names);
}

QStringList OGItemSearchFieldAutocompletingFieldEditor::completionsForPartialWord(const QString& partialWord,
                                                                                  const QStringList& names)
{
    QStringList candidates;
    QSet<QString> seen;
    for (const QString& name : names) {
        // Duplicates are compared with case, the prefix without: "re" among "Red", "red", "Red"
        // and "Green" leaves "Red" and "red".
        if (seen.contains(name) || !hasCaseInsensitivePrefix(name, partialWord))
            continue;
        seen.insert(name);
        candidates.append(name);
    }
    // With "red" typed, a lone "Red" offers nothing new and gives an empty list; "Red" and
    // "Redwood" are both offered.
    if (candidates.size() == 1 && candidates.first().compare(partialWord, Qt::CaseInsensitive) == 0)
        return {};
    std::sort(candidates.begin(), candidates.end(),
              [](const QString& a, const QString& b) { return localizedCaseInsensitiveNumericLessThan(a, b); });
    return candidates;
}

void OGItemSearchFieldAutocompletingFieldEditor::keyPressEvent(QKeyEvent* event)
{
    if (!m_allowsUndo && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        event->accept();
        return;
    }
    const QString before = text();
    QLineEdit::keyPressEvent(event);
    // Typed characters (not deletions or moves) ask for completions.
    const QString typed = event->text();
    // Backspace carries a control character, which isPrint() refuses. Comparing the text leaves
    // out keys the field did not take, for instance when it is read-only.
    if (!typed.isEmpty() && typed.at(0).isPrint() && text() != before)
        scheduleCompletion();
}

void OGItemSearchFieldAutocompletingFieldEditor::inputMethodEvent(QInputMethodEvent* event)
{
    // Text still being composed has an empty commit string and asks for no completions.
    const bool inserts = !event->commitString().isEmpty();
    QLineEdit::inputMethodEvent(event);
    if (inserts)
        scheduleCompletion();
}

bool OGItemSearchFieldAutocompletingFieldEditor::event(QEvent* event)
{
    // The window's Undo shortcut would otherwise reach the field's own undo.
    if (event->type() == QEvent::ShortcutOverride && !m_allowsUndo) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            // Accepting the override makes Qt deliver the key to this field as a plain key press
            // instead of firing the shortcut; keyPressEvent() then swallows it.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}
