/*
 * Asks for a password in a small dialog and reports the outcome as a sheet code. The constructor
 * builds the message, the password-echo field and the buttons; runSheet() then attaches the dialog
 * to the view's window, and ok() or cancel() hands the code to the sheet machinery. The view does
 * the actual checking by reopening its document, so nothing here judges the password itself.
 */
#include "editors/panels/OGProtectedPDFPasswordWindowController.h"

#include "platform/pdf/PDFView.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString pdfString(const char* key)
{
    return ui::localizedString(QString::fromLatin1(key), QStringLiteral("OGPDFView"));
}

} // namespace

OGProtectedPDFPasswordWindowController*
OGProtectedPDFPasswordWindowController::protectedPDFPasswordWindowControllerForPDFView(PDFView* view, Reason reason)
{
    return new OGProtectedPDFPasswordWindowController(view, reason);
}

// The view's window becomes the dialog's parent, so the dialog goes with that window at the
// latest. The view itself is held through a guarded pointer because it can be destroyed while the
// sheet is up.
OGProtectedPDFPasswordWindowController::OGProtectedPDFPasswordWindowController(PDFView* view, Reason reason)
    : QDialog(view ? view->window() : nullptr), m_view(view), m_reason(reason)
{
    setObjectName(QStringLiteral("OGProtectedPDFPasswordPanel"));
    auto* layout = new QVBoxLayout(this);
    m_messageTextField =
        new QLabel(pdfString(reason == CopyReason ? "COPY_PERMISSION_MESSAGE" : "PRINT_PERMISSION_MESSAGE"), this);
    m_messageTextField->setObjectName(QStringLiteral("messageTextField"));
    m_messageTextField->setWordWrap(true);
    m_messageTextField->setMinimumWidth(340);
    layout->addWidget(m_messageTextField);
    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setPlaceholderText(pdfString("PASSWORD"));
    layout->addWidget(m_passwordField);
    auto* buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(pdfString("CANCEL"), QDialogButtonBox::RejectRole);
    m_okButton = buttons->addButton(pdfString("OK"), QDialogButtonBox::AcceptRole);
    m_okButton->setDefault(true);
    layout->addWidget(buttons);
    // OK checks the password first; the dialog's own accept would close it.
    disconnect(buttons, &QDialogButtonBox::accepted, nullptr, nullptr);
    // ok() has to decide whether the sheet may end, so it hangs on the button's click. Return in
    // the field gets here too, because OK is the default button.
    connect(m_okButton, &QPushButton::clicked, this, &OGProtectedPDFPasswordWindowController::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &OGProtectedPDFPasswordWindowController::cancel);
}

void OGProtectedPDFPasswordWindowController::runSheet(DidEnd didEnd)
{
    ui::Sheet::begin(this, m_view ? m_view->window() : nullptr, std::move(didEnd));
}

void OGProtectedPDFPasswordWindowController::ok()
{
    // Every reason other than CopyReason counts as printing, the same split that chose the message
    // in the constructor.
    const auto permission = m_reason == CopyReason ? PDFView::Permission::Copy : PDFView::Permission::Print;
    // Unlocking the open document would not lift its restrictions: the view
    // reopens it from its bytes with the owner password.
    if (m_view && m_view->reopenWithPassword(m_passwordField->text(), permission)) {
        ui::Sheet::end(this, 1);
        return;
    }
    // A view that has gone meanwhile ends up here just like a refused password, since the
    // condition tests the pointer first.
    m_passwordField->clear();
    ui::beep();
}

void OGProtectedPDFPasswordWindowController::cancel()
{
    ui::Sheet::end(this, 0);
}
