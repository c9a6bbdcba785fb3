#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace ui {

enum class DialogKind { AlertSheet, ModalAlert, Sheet, ModalDialog };
QString dialogKindName(DialogKind kind);

// A dialog as it opens, as people would read it.
struct OpeningDialog
{
    DialogKind kind = DialogKind::ModalDialog;
    QDialog* dialog = nullptr;
    // The window a sheet is attached to; null for application-modal dialogs.
    QWidget* window = nullptr;
    QString title;
    // An alert's message and informative text; for other dialogs the first
    // label and nothing.
    QString message;
    QString informativeText;
    // An alert's buttons in its order; the push buttons of other dialogs.
    QStringList buttons;
    // Every text shown: labels, an alert's suppression box.
    QStringList texts;
};

// Called for every alert, sheet and modal dialog once it is shown: a sheet
// right after it appears, a modal dialog from inside its modal loop. A hook
// must not end the dialog from inside the call (a sheet's caller is still in
// begin()); it answers at a later turn of the event loop. Tests install one to
// answer dialogs; the application has none. Answers the hook it replaces.
using DialogHook = std::function<void(const OpeningDialog&)>;
DialogHook setDialogHook(DialogHook hook);

// Ways to answer an open dialog, for hooks and tests.
// Ends it with `code`: an alert as its button with that code does; a sheet as
// Sheet::end; a modal dialog as QDialog::done.
void answerDialog(QDialog* dialog, int code);
// Clicks its button titled `title` (for an alert, one of its buttons, after
// setting the suppression box to `suppress` when asked); false when it has no
// such button.
bool answerDialogWithButton(QDialog* dialog, const QString& title, std::optional<bool> suppress = std::nullopt);
// Dismisses it as Escape would: an alert with its cancel code, any other with 0.
void cancelDialog(QDialog* dialog);
// Shown as a sheet, waiting to be, or running modal.
bool isDialogOpen(const QDialog* dialog);

namespace detail {
void dialogOpened(DialogKind kind, QDialog* dialog, QWidget* window);
} // namespace detail

} // namespace ui
