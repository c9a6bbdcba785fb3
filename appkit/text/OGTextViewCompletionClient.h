#pragma once

#include "platform/richtext/TextRange.h"

#include <QRect>
#include <QString>
#include <optional>

class QWidget;

// How the user left a completion list, in the text system's own codes, so
// that a client can tell accepting (Return, arrows) from cancelling.
enum class OGTextMovement : quint64 {
    Other = 0,
    Return = 16,
    Tab = 17,
    Backtab = 18,
    Left = 19,
    Right = 20,
    Up = 21,
    Down = 22,
    Cancel = 23,
};

// What the shared completion list needs of the text it completes: the text
// view of the notes, line edits such as the item search field, token fields.
// The list shows each candidate through insertCompletion() while the user
// browses, then the final choice (or the typed word on cancel).
class OGTextViewCompletionClient
{
public:
    virtual ~OGTextViewCompletionClient() = default;

    // The widget that holds the text: its window places the list, and its
    // destruction, hiding or move to another window closes the list.
    virtual QWidget* completionWidget() const = 0;
    virtual QString completionText() const = 0;
    // Where the characters of `range` are drawn, in the widget's coordinates;
    // nothing when they are not laid out (the list is then centred).
    virtual std::optional<QRect> completionRectForRange(const TextRange& range) const = 0;
    // Shows `word` in place of the partial word at `range` (the range as it
    // was when the list opened). A final insertion ends the completion.
    virtual void insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement,
                                  bool isFinal) = 0;
    // Token fields take a Tab that accepts a candidate as a Tab of their own
    // (the candidate becomes a token and focus stays); for everyone else a
    // Tab accepts like Return.
    virtual bool acceptsTabMovement() const { return false; }
};
