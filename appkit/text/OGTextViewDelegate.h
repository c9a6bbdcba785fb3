#pragma once

#include "platform/richtext/TextRange.h"

#include <QList>
#include <QStringList>
#include <optional>

class OGTextView;

// What the owner of a text view may decide about its changes.
class OGTextViewDelegate
{
public:
    virtual ~OGTextViewDelegate() = default;

    // Whether the ranges may change; `replacements` are the new texts, none
    // for a change of attributes only.
    virtual bool textViewShouldChangeTextInRanges(OGTextView* /*view*/, const QList<TextRange>& /*ranges*/,
                                                  const std::optional<QStringList>& /*replacements*/)
    {
        return true;
    }

    // The candidates for completing the partial word at `range`: `words` are
    // the view's own (the document's words that begin with it). Nothing keeps
    // them; `index` is the row selected first.
    virtual std::optional<QStringList> completionsForPartialWordRange(OGTextView* /*view*/,
                                                                      const QStringList& /*words*/,
                                                                      const TextRange& /*range*/, int* /*index*/)
    {
        return std::nullopt;
    }
};
