#pragma once

#include "appkit/text/OGTextFinderTarget.h"

#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <functional>

// The find target of a rich text view: finds in the view's text from its
// selection with every match type, and replaces while the view is editable.
// A replacement takes the character attributes of the first character it
// replaces; Replace All is one edit of the document, so one undo undoes it.
//
// For an OGTextView the view's delegate is asked before every change, and the
// view is told after it (so the change reaches its bindings at once).
//
// One per view, a child of it, made when the finder first asks.
class OGTextViewFinderTarget final : public QObject, public OGTextFinderTarget
{
    Q_OBJECT

public:
    // Asked before a replacement changes `range` of the text into
    // `replacement` (plain text); false refuses the change.
    using ShouldChangeText = std::function<bool(const TextRange& range, const QString& replacement)>;

    static OGTextViewFinderTarget* forTextView(QTextEdit* textView);

    QTextEdit* textView() const { return m_textView; }
    void setShouldChangeText(ShouldChangeText shouldChange) { m_shouldChangeText = std::move(shouldChange); }

    bool respondsTo(Operation operation) const override;
    bool findString(const QString& string, int matchType, bool caseInsensitive, bool backwards, bool wrap) override;
    int allowedMatchTypesMask() const override;
    bool allowsReplace() const override;
    bool replaceSelectionWithString(const QString& replacement) override;
    bool replaceEveryOccurrenceOfString(const QString& string, int matchType, bool caseInsensitive,
                                        const QString& replacement, bool selectionOnly) override;
    QString string() const override;
    TextRange selectedRange() const override;
    QWidget* view() const override;

signals:
    // After the target changed the text (the view's textChanged() comes too).
    void didChangeText();

private:
    explicit OGTextViewFinderTarget(QTextEdit* textView);
    bool isEditable() const;
    bool shouldChangeText(const TextRange& range, const QString& replacement) const;
    void textDidChange();

    QPointer<QTextEdit> m_textView;
    ShouldChangeText m_shouldChangeText;
    // The plain text of the document at a revision; a find reads it again
    // only after the text changed.
    mutable QString m_text;
    mutable int m_textRevision = -1;
    mutable const void* m_textDocument = nullptr;
};
