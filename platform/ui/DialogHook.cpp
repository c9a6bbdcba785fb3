/*
 * Reports opening dialogs to an installed callback and lets code answer them in place of a person.
 * dialogOpened turns the dialog into a plain OpeningDialog, logs it and passes it to the hook,
 * which can use the dialog pointer in it with the answer functions later. Alerts are described
 * from their Alert data, other dialogs from their child widgets.
 */
#include "platform/ui/DialogHook.h"

#include "platform/ui/AlertBox.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/UiLogging.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace ui {

namespace {

DialogHook& installedHook()
{
    // Built on first use and empty until setDialogHook fills it, so dialogOpened has to test it
    // before calling.
    static DialogHook hook;
    return hook;
}

// "&Save && Quit" reads "Save & Quit".
QString withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            // Of a doubled ampersand the second is kept and skipped over, so "A&&B" gives "A&B". A
            // single one is dropped, even at the end of the text.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                plain += text.at(++i);
            continue;
        }
        plain += text.at(i);
    }
    return plain;
}

QList<QPushButton*> shownButtons(QDialog* dialog)
{
    QList<QPushButton*> buttons;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Visibility is asked relative to the dialog, so a button counts even if the dialog itself
        // is not on screen, while one hidden explicitly is left out.
        if (button->isVisibleTo(dialog))
            buttons.append(button);
    }
    return buttons;
}

OpeningDialog describe(DialogKind kind, QDialog* dialog, QWidget* window)
{
    OpeningDialog opening;
    opening.kind = kind;
    opening.dialog = dialog;
    opening.window = window;
    opening.title = dialog->windowTitle();
    // An alert's texts and button titles are copied as the Alert holds them, without mnemonic
    // stripping, and its widgets are not searched.
    if (auto* box = qobject_cast<AlertBox*>(dialog)) {
        const Alert& alert = box->alert();
        opening.message = alert.messageText();
        opening.informativeText = alert.informativeText();
        for (const Alert::Button& button : alert.buttons())
            opening.buttons.append(button.title);
        opening.texts = {alert.messageText(), alert.informativeText()};
        if (alert.showsSuppressionButton())
            opening.texts.append(alert.suppressionButtonTitle());
        return opening;
    }
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisibleTo(dialog) && !label->text().isEmpty())
            opening.texts.append(label->text());
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (qobject_cast<QCheckBox*>(button) && button->isVisibleTo(dialog))
            opening.texts.append(withoutMnemonic(button->text()));
    }
    // Labels were collected before check boxes, so the first visible label with text becomes the
    // message; without one it is the first check box's text, and with neither it is empty.
    opening.message = opening.texts.value(0);
    for (QPushButton* button : shownButtons(dialog))
        opening.buttons.append(withoutMnemonic(button->text()));
    return opening;
}

} // namespace

QString dialogKindName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::AlertSheet:
        return QStringLiteral("alert sheet");
    case DialogKind::ModalAlert:
        return QStringLiteral("modal alert");
    case DialogKind::Sheet:
        return QStringLiteral("sheet");
    case DialogKind::ModalDialog:
        break;
    }
    return QStringLiteral("modal dialog");
}

DialogHook setDialogHook(DialogHook hook)
{
    // The previous hook is handed back, so a caller can install its own for a while and then
    // restore the old one.
    return std::exchange(installedHook(), std::move(hook));
}

void detail::dialogOpened(DialogKind kind, QDialog* dialog, QWidget* window)
{
    const OpeningDialog opening = describe(kind, dialog, window);
    qCDebug(lcUi).noquote() << dialogKindName(kind) << "opened:" << opening.message << opening.buttons;
    // A copy: the hook may replace itself while it runs.
    const DialogHook hook = installedHook();
    if (hook)
        hook(opening);
}

void answerDialog(QDialog* dialog, int code)
{
    Sheet::end(dialog, code);
}

bool answerDialogWithButton(QDialog* dialog, const QString& title, std::optional<bool> suppress)
{
    if (!dialog)
        return false;
    if (auto* box = qobject_cast<AlertBox*>(dialog)) {
        QAbstractButton* button = box->buttonWithTitle(title);
        if (!button)
            return false;
        // The box is set before the click, because the click can end the alert and its state would
        // then come too late. Without a value in suppress the box keeps its state.
        if (suppress && box->checkBox())
            box->checkBox()->setChecked(*suppress);
        button->click();
        return true;
    }
    for (QPushButton* button : shownButtons(dialog)) {
        // Titles are compared without mnemonics, so "Save" matches a button labelled "&Save".
        // Disabled buttons are passed over, since clicking one does nothing.
        if (withoutMnemonic(button->text()) == title && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

void cancelDialog(QDialog* dialog)
{
    if (auto* box = qobject_cast<AlertBox*>(dialog))
        Sheet::end(dialog, box->alert().cancelCode());
    else
        Sheet::end(dialog, Sheet::Cancel);
}

} // namespace ui
