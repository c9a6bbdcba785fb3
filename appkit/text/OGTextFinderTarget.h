#pragma once

#include "platform/richtext/TextRange.h"

#include <QString>
#include <functional>

class QWidget;

// What the find panel searches: a text view, a PDF view, a web view, or any
// other view or controller that offers it. Every operation is optional: a
// target says which ones it has in respondsTo(), and the finder asks before it
// calls one (a target that cannot replace keeps the Replace buttons off, one
// that only finds keeps the match types to "contains").
class OGTextFinderTarget
{
public:
    enum class Operation {
        // findString()
        Find,
        AllowedMatchTypesMask,
        AllowsReplace,
        ReplaceSelection,
        ReplaceEveryOccurrence,
        // selectedString()
        SelectedString,
        // string() and selectedRange(), read together
        StringAndSelectedRange,
        UsesFindPanel,
        // findString() with a completion
        FindWithCompletion,
    };

    // The answer of a find that may come later: whether a match was selected.
    using FindCompletion = std::function<void(bool found)>;

    virtual ~OGTextFinderTarget();

    virtual bool respondsTo(Operation operation) const = 0;

    // Finds the next (previous) occurrence from the target's selection and
    // selects it; true when one was found.
    virtual bool findString(const QString& string, int matchType, bool caseInsensitive, bool backwards, bool wrap);
    // The same for targets that search elsewhere (a web view searches in its
    // renderer): `completion` hears the result once it is known, perhaps
    // before this returns. The finder prefers it when the target responds to
    // FindWithCompletion. The base finds with findString() and answers at once.
    virtual void findString(const QString& string, int matchType, bool caseInsensitive, bool backwards, bool wrap,
                            const FindCompletion& completion);
    // The match types (bits of OGTextFinderMatchType) the target supports.
    virtual int allowedMatchTypesMask() const;
    // False forbids replacing even though the replace operations exist.
    virtual bool allowsReplace() const;
    virtual bool replaceSelectionWithString(const QString& replacement);
    // True when anything was replaced.
    virtual bool replaceEveryOccurrenceOfString(const QString& string, int matchType, bool caseInsensitive,
                                                const QString& replacement, bool selectionOnly);
    virtual QString selectedString() const;
    virtual QString string() const;
    virtual TextRange selectedRange() const;
    // False makes the target no target at all.
    virtual bool usesFindPanel() const;

    // The view the target stands for, when it is one: the finder gives it the
    // focus after a find, and a hidden view is no target.
    virtual QWidget* view() const { return nullptr; }
};

// Window controllers (the responder attached to a window) and anything else
// that chooses the target of its window offer it through this face. A null
// answer means the window has no target.
class OGTextFinderTargetProvider
{
public:
    virtual ~OGTextFinderTargetProvider();
    virtual OGTextFinderTarget* textFinderTarget() const = 0;
};

// Makes `target` the find target of `widget`, for views that are not text
// views themselves (a PDF or web view's editor attaches one); null detaches.
// The attachment ends when the widget is destroyed; the caller keeps the
// target alive as long as it is attached.
void setTextFinderTarget(QWidget* widget, OGTextFinderTarget* target);
// Makes `provider` choose the find target of `window` in place of the
// focus; null removes it.
void setTextFinderTargetProvider(QWidget* window, OGTextFinderTargetProvider* provider);
OGTextFinderTargetProvider* textFinderTargetProvider(const QWidget* window);
// The target of one widget: the one attached to it, or, for a rich text
// view, its own text view target (made when first asked for).
OGTextFinderTarget* textFinderTargetForWidget(QWidget* widget);
