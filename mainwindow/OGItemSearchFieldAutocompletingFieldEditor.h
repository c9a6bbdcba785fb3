#pragma once

#include "platform/richtext/TextRange.h"

#include <QLineEdit>
#include <QStringList>
#include <functional>
#include <memory>

class OGLineEditCompletionClient;

namespace ui {
class DeferredCall;
}

// The search field of the library window, which completes the names of
// tags and labels as the user types: after a short pause the shared
// completion list offers the names that begin with the word before the
// caret, and Return puts the chosen one in its place.
class OGItemSearchFieldAutocompletingFieldEditor : public QLineEdit
{
    Q_OBJECT

public:
    static inline const QString CompletionDelayKey = QStringLiteral("OGItemSearchFieldCompletionDelay");

    explicit OGItemSearchFieldAutocompletingFieldEditor(QWidget* parent = nullptr);
    ~OGItemSearchFieldAutocompletingFieldEditor() override;

    // Registers the completion delay's default (0.5 s) once per process.
    static void registerDefaults();

    bool completionEnabled() const { return m_completionEnabled; }
    void setCompletionEnabled(bool enabled) { m_completionEnabled = enabled; }
    bool completesTagNames() const { return m_completesTagNames; }
    void setCompletesTagNames(bool completes) { m_completesTagNames = completes; }
    bool completesLabelNames() const { return m_completesLabelNames; }
    void setCompletesLabelNames(bool completes) { m_completesLabelNames = completes; }
    // Seconds; a negative delay turns completion off.
    double completionDelay() const { return m_completionDelay; }
    void setCompletionDelay(double seconds) { m_completionDelay = seconds; }
    // Undo and redo of the field's own typing; off while completing, whose
    // insertions the field's undo would take apart.
    bool allowsUndo() const { return m_allowsUndo; }
    void setAllowsUndo(bool allows) { m_allowsUndo = allows; }

    // Where the names come from (the tag and label managers in the window).
    using NamesProvider = std::function<QStringList()>;
    void setTagNamesProvider(NamesProvider provider) { m_tagNames = std::move(provider); }
    void setLabelNamesProvider(NamesProvider provider) { m_labelNames = std::move(provider); }

    // Typed text schedules a completion after the delay (at once while the
    // list is up for this field).
    void scheduleCompletion();
    void cancelCompletion();
    bool isCompletionPending() const;
    // Shows the completions of the word before the caret, if any.
    void complete();

    // The word the completions are for; none when the caret is not at the
    // end of a word.
    TextRange rangeForUserCompletion() const;
    // The names of this field's kinds that begin with `partialWord`.
    QStringList completionsForPartialWordRange(const TextRange& range) const;
    // The candidates among `names` for `partialWord`: those beginning with it
    // ignoring case, each once, in the order a person sorts names; none when
    // the only one is the typed word itself.
    static QStringList completionsForPartialWord(const QString& partialWord, const QStringList& names);

    OGLineEditCompletionClient* completionClient() const { return m_client; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool event(QEvent* event) override;

private:
    class CompletionClient;

    bool m_completionEnabled = false;
    bool m_completesTagNames = false;
    bool m_completesLabelNames = false;
    double m_completionDelay = 0.5;
    bool m_allowsUndo = true;
    NamesProvider m_tagNames;
    NamesProvider m_labelNames;
    OGLineEditCompletionClient* m_client;
    std::unique_ptr<ui::DeferredCall> m_completion;
};
