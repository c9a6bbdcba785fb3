/*
 * Answers the standard editing actions, and centering of the selection, for Qt's line, rich text
 * and plain text edits. The responder chain asks forWidget() for a responder for each widget it
 * passes, then validates and performs actions by name. Names become an EditAction, and
 * withAccess() picks a small adapter for the widget's class, so one isEnabled() and one perform()
 * serve all three kinds. The adapters hold no state of their own: each question is put to the live
 * widget or the clipboard at the time of the call.
 */
#include "platform/ui/TextEditResponder.h"

#include "platform/ui/ValidatedItem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace ui {

namespace {

enum class EditAction { Cut, Copy, Paste, SelectAll, Delete };

// Any other name gives nullopt, which validateItem() and performAction() take as an action that is
// not theirs.
std::optional<EditAction> editAction(const QString& name)
{
    static const QHash<QString, EditAction> actions{
        {QStringLiteral("cut"), EditAction::Cut},       {QStringLiteral("copy"), EditAction::Copy},
        {QStringLiteral("paste"), EditAction::Paste},   {QStringLiteral("selectAll"), EditAction::SelectAll},
        {QStringLiteral("delete"), EditAction::Delete},
    };
    const auto found = actions.constFind(name);
    if (found == actions.constEnd())
        return std::nullopt;
    return *found;
}

// Kept out of EditAction because a line edit does not answer it, while it answers all of those.
const QString centerSelectionAction = QStringLiteral("centerSelectionInVisibleArea");

// Scrolls the selection (or the caret) to the middle of the view, as far as
// the text reaches; a selection taller than the view shows its start.
void centerSelection(QTextEdit* edit)
{
    // textCursor() returns a copy, so moving these cursors leaves the user's selection alone. With
    // nothing selected, both stand at the caret.
    const QTextCursor cursor = edit->textCursor();
    QTextCursor start(cursor);
    start.setPosition(cursor.selectionStart());
    QTextCursor end(cursor);
    end.setPosition(cursor.selectionEnd());
    QRect selection = edit->cursorRect(start).united(edit->cursorRect(end));
    const QRect visible = edit->viewport()->rect();
    if (selection.height() > visible.height())
        selection.setHeight(visible.height());
    QScrollBar* vertical = edit->verticalScrollBar();
    // Both rectangles are in viewport coordinates, so the distance between their centers is the
    // amount to scroll. In a view 200 high, a taller selection starting at y 50 is cut to 200; the
    // centers are 149 and 99, and scrolling by 50 brings its start to the top. setValue() clamps
    // at either end of the text.
    vertical->setValue(vertical->value() + selection.center().y() - visible.center().y());
    QScrollBar* horizontal = edit->horizontalScrollBar();
    // Sideways the view moves only when the selection sticks out, so text that fits does not jump.
    if (selection.left() < visible.left() || selection.right() > visible.right())
        horizontal->setValue(horizontal->value() + selection.center().x() - visible.center().x());
}

bool clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // There may be no clipboard data at all, and an empty text counts as nothing to paste.
    return data && data->hasText() && !data->text().isEmpty();
}

// What the editing actions need to know of a widget and do to it.
struct LineEditAccess
{
    QLineEdit* edit;
    bool hasSelection() const { return edit->hasSelectedText(); }
    bool isReadOnly() const { return edit->isReadOnly(); }
    // A password field never gives its text away.
    bool canCopy() const { return hasSelection() && edit->echoMode() == QLineEdit::Normal; }
    bool canPaste() const { return !isReadOnly() && clipboardHasText(); }
    bool isEmpty() const { return edit->text().isEmpty(); }
    void cut() const { edit->cut(); }
    void copy() const { edit->copy(); }
    void paste() const { edit->paste(); }
    void selectAll() const { edit->selectAll(); }
    // Without a selection del() would remove the character after the caret; isEnabled() demands a
    // selection before this is reached.
    void deleteSelection() const { edit->del(); }
};

// QTextEdit and QPlainTextEdit share these members without a common base.
template <typename Edit> struct TextEditAccess
{
    Edit* edit;
    bool hasSelection() const { return edit->textCursor().hasSelection(); }
    bool isReadOnly() const { return edit->isReadOnly(); }
    bool canCopy() const { return hasSelection(); }
    // These editors judge the clipboard themselves, since a rich text edit may take more than
    // plain text.
    bool canPaste() const { return !isReadOnly() && edit->canPaste(); }
    bool isEmpty() const { return edit->document()->isEmpty(); }
    void cut() const { edit->cut(); }
    void copy() const { edit->copy(); }
    void paste() const { edit->paste(); }
    void selectAll() const { edit->selectAll(); }
    void deleteSelection() const
    {
        // The removal goes through a copy of the cursor, which is then set back so that the
        // editor's caret follows the edit.
        QTextCursor cursor = edit->textCursor();
        cursor.removeSelectedText();
        edit->setTextCursor(cursor);
    }
};

// Used both to validate and to perform, so what a menu shows and what the action does follow one
// rule.
template <typename Access> bool isEnabled(const Access& access, EditAction action)
{
    switch (action) {
    case EditAction::Cut:
        // Cutting puts the text on the clipboard, so it needs canCopy(): a password field refuses
        // it, though it still allows Delete.
        return access.canCopy() && !access.isReadOnly();
    case EditAction::Copy:
        return access.canCopy();
    case EditAction::Paste:
        return access.canPaste();
    case EditAction::SelectAll:
        return !access.isEmpty();
    case EditAction::Delete:
        return access.hasSelection() && !access.isReadOnly();
    }
    return false;
}

template <typename Access> void perform(const Access& access, EditAction action)
{
    switch (action) {
    case EditAction::Cut:
        access.cut();
        break;
    case EditAction::Copy:
        access.copy();
        break;
    case EditAction::Paste:
        access.paste();
        break;
    case EditAction::SelectAll:
        access.selectAll();
        break;
    case EditAction::Delete:
        access.deleteSelection();
        break;
    }
}

// Calls `use` with the access of the widget's kind.
template <typename Use> auto withAccess(QWidget* widget, Use use)
{
    // The last branch does not test its cast, so the widget must be one of the three kinds, as
    // forWidget() sees to. `use` must return the same type for each adapter.
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return use(LineEditAccess{line});
    if (auto* rich = qobject_cast<QTextEdit*>(widget))
        return use(TextEditAccess<QTextEdit>{rich});
    return use(TextEditAccess<QPlainTextEdit>{qobject_cast<QPlainTextEdit*>(widget)});
}

} // namespace

std::unique_ptr<Responder> TextEditResponder::forWidget(QWidget* widget)
{
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
        return std::unique_ptr<Responder>(new TextEditResponder(widget));
    // ResponderChain drops a null responder, so other widgets add no link of this kind.
    return nullptr;
}

bool TextEditResponder::validateItem(ValidatedItem& item)
{
    // A multi-line text has a place to scroll its selection to; a line edit
    // leaves the action to the responders after it.
    if (item.action == centerSelectionAction) {
        if (!qobject_cast<QTextEdit*>(m_widget) && !qobject_cast<QPlainTextEdit*>(m_widget))
            return false;
        // Needs neither a selection nor an editable text, since the caret can be centered too.
        item.enabled = true;
        return true;
    }
    const std::optional<EditAction> action = editAction(item.action);
    if (!action || !m_widget)
        return false;
    item.enabled = withAccess(m_widget, [&](const auto& access) { return isEnabled(access, *action); });
    // True even when the action is disabled: the chain stops here, so Copy in a focused field with
    // no selection is greyed out rather than passed to a responder further out.
    return true;
}

bool TextEditResponder::performAction(const QString& name, QObject*)
{
    if (name == centerSelectionAction) {
        // The pixel arithmetic of centerSelection() does not fit a plain text edit, whose vertical
        // scroll bar counts lines, so that one uses its own centerCursor().
        if (auto* rich = qobject_cast<QTextEdit*>(m_widget))
            centerSelection(rich);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(m_widget))
            plain->centerCursor();
        else
            return false;
        return true;
    }
    const std::optional<EditAction> action = editAction(name);
    if (!action || !m_widget)
        return false;
    return withAccess(m_widget, [&](const auto& access) {
        // Checked again because the selection or clipboard may have changed since validation, or
        // the action may come without one; false reports the refusal to the caller.
        if (!isEnabled(access, *action))
            return false;
        perform(access, *action);
        return true;
    });
}

} // namespace ui
