#pragma once

#include "platform/ui/Strings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QString>

// What the sync account pane and its sheets share: their texts, the codes
// their sheets end with, and the "Show password" switch.
namespace cloudsyncui {

// A sheet ended after its operation succeeded.
inline constexpr int SheetSuccessCode = -1002;
// A sheet ended by Cancel or Done.
inline constexpr int SheetCancelCode = -1001;

inline QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// Shows or hides the password in `field`: the text, the cursor, the
// selection and the focus stay as they are.
inline void setPasswordEchoVisible(QLineEdit* field, bool visible)
{
    if (!field)
        return;
    const QLineEdit::EchoMode mode = visible ? QLineEdit::Normal : QLineEdit::Password;
    if (field->echoMode() == mode)
        return;
    const int cursor = field->cursorPosition();
    const int selectionStart = field->selectionStart();
    const int selectionLength = field->selectedText().size();
    field->setEchoMode(mode);
    if (selectionStart >= 0 && selectionLength > 0) {
        // The cursor stays at the end the user dragged to.
        if (cursor == selectionStart)
            field->setSelection(selectionStart + selectionLength, -selectionLength);
        else
            field->setSelection(selectionStart, selectionLength);
    } else {
        field->setCursorPosition(cursor);
    }
}

// The "Show password" switch under a sheet's password fields. Clicking it
// leaves the focus in the field; it is as wide as its title, so that a click
// beside it does not turn it over.
inline QCheckBox* makeShowPasswordBox(QWidget* parent, const QString& objectName)
{
    auto* box = new QCheckBox(text("Show password"), parent);
    box->setObjectName(objectName);
    box->setFocusPolicy(Qt::NoFocus);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace cloudsyncui
