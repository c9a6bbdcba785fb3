#include "platform/ui/TextEditResponder.h"

#include "platform/ui/ValidatedItem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ui {

namespace {

enum class EditAction { Cut, Copy, Paste, SelectAll, Delete };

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

bool clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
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
    void deleteSelection() const { edit->del(); }
};

// QTextEdit and QPlainTextEdit share these members without a common base.
template <typename Edit> struct TextEditAccess
{
    Edit* edit;
    bool hasSelection() const { return edit->textCursor().hasSelection(); }
    bool isReadOnly() const { return edit->isReadOnly(); }
    bool canCopy() const { return hasSelection(); }
    bool canPaste() const { return !isReadOnly() && edit->canPaste(); }
    bool isEmpty() const { return edit->document()->isEmpty(); }
    void cut() const { edit->cut(); }
    void copy() const { edit->copy(); }
    void paste() const { edit->paste(); }
    void selectAll() const { edit->selectAll(); }
    void deleteSelection() const
    {
        QTextCursor cursor = edit->textCursor();
        cursor.removeSelectedText();
        edit->setTextCursor(cursor);
    }
};

template <typename Access> bool isEnabled(const Access& access, EditAction action)
{
    switch (action) {
    case EditAction::Cut:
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
    return nullptr;
}

bool TextEditResponder::validateItem(ValidatedItem& item)
{
    const std::optional<EditAction> action = editAction(item.action);
    if (!action || !m_widget)
        return false;
    item.enabled = withAccess(m_widget, [&](const auto& access) { return isEnabled(access, *action); });
    return true;
}

bool TextEditResponder::performAction(const QString& name, QObject*)
{
    const std::optional<EditAction> action = editAction(name);
    if (!action || !m_widget)
        return false;
    return withAccess(m_widget, [&](const auto& access) {
        if (!isEnabled(access, *action))
            return false;
        perform(access, *action);
        return true;
    });
}

} // namespace ui
