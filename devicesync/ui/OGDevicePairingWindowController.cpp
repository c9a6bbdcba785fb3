/*
 * Runs the sheet that shows a passkey while an OGDevicePairing waits for the iPad. A static
 * pointer holds the running controller; runSheet() builds the dialog, starts the pairing and opens
 * the sheet. Cancelling and a successful pairing both end the sheet with a code, and sheetDidEnd()
 * stops the pairing, hands that code to the caller's callback and lets the controller go.
 */
#include "devicesync/ui/OGDevicePairingWindowController.h"

#include "devicesync/OGDevicePairing.h"
#include "platform/core/SharedServices.h"

#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::unique_ptr<OGDevicePairingWindowController>& running()
{
    static std::unique_ptr<OGDevicePairingWindowController> controller;
    return controller;
}

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

} // namespace

void OGDevicePairingWindowController::beginDevicePairingSheet(QWidget* window, DidEnd didEnd)
{
    // One pairing at a time: a sheet that still runs is cancelled first.
    if (running())
        running()->cancel();
    // If cancel() has already led to sheetDidEnd(), the pointer is empty here; otherwise this
    // assignment deletes the earlier controller along with its dialog.
    running() = std::make_unique<OGDevicePairingWindowController>();
    // A sheet still up at exit ends with the shared windows.
    SharedServices::add(&running(), [] { running().reset(); });
    running()->runSheet(window, std::move(didEnd));
}

OGDevicePairingWindowController* OGDevicePairingWindowController::runningController()
{
    return running().get();
}

OGDevicePairingWindowController::OGDevicePairingWindowController() : m_pairing(std::make_unique<OGDevicePairing>())
{
    connect(m_pairing.get(), &OGDevicePairing::passkeyChanged, this, &OGDevicePairingWindowController::showPasskey);
    connect(m_pairing.get(), &OGDevicePairing::gaveUpListening, this, &OGDevicePairingWindowController::gaveUp);
    connect(m_pairing.get(), &OGDevicePairing::paired, this, &OGDevicePairingWindowController::paired);
}

OGDevicePairingWindowController::~OGDevicePairingWindowController()
{
    // Connections close with BLIP's handshake, so that a reply already
    // given still reaches the device.
    m_pairing->stop();
    // The dialog is created without a parent, so the controller deletes it.
    delete m_window;
}

QDialog* OGDevicePairingWindowController::window()
{
    // The dialog is built on first use and then kept, so the fields below are made once, all
    // together.
    if (m_window)
        return m_window;
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("OGDevicePairingPanel"));
    m_window->setWindowTitle(text("Pair with iPad"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* instructions = new QLabel(
        text("Start Varnoth on your iPad and choose this computer. When asked, enter this passkey on the iPad:"),
        m_window);
    instructions->setWordWrap(true);
    layout->addWidget(instructions);

    m_devicePasskeyEditField = new QLineEdit(m_window);
    m_devicePasskeyEditField->setObjectName(QStringLiteral("devicePasskeyEditField"));
    m_devicePasskeyEditField->setReadOnly(true);
    m_devicePasskeyEditField->setAlignment(Qt::AlignCenter);
    m_devicePasskeyEditField->setFocusPolicy(Qt::NoFocus);
    QFont large = m_devicePasskeyEditField->font();
    large.setPointSizeF(large.pointSizeF() * 2.4);
    large.setBold(true);
    large.setStyleHint(QFont::Monospace);
    m_devicePasskeyEditField->setFont(large);
    m_devicePasskeyEditField->setMinimumHeight(QFontMetrics(large).height() + 16);
    layout->addWidget(m_devicePasskeyEditField);

    m_statusField = new QLabel(m_window);
    m_statusField->setObjectName(QStringLiteral("pairingStatusField"));
    m_statusField->setWordWrap(true);
    // Hidden until there is something to report: a failed start or too many wrong passkeys.
    m_statusField->setVisible(false);
    layout->addWidget(m_statusField);

    auto* buttons = new QHBoxLayout;
    m_helpButton = new QPushButton(QStringLiteral("?"), m_window);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setFixedWidth(m_helpButton->sizeHint().height());
    // Push buttons in a dialog are auto-default, so Enter could press Help; switching it off here
    // leaves that role to Cancel.
    m_helpButton->setAutoDefault(false);
    connect(m_helpButton, &QPushButton::clicked, this, &OGDevicePairingWindowController::showPanelHelp);
    m_cancelButton = new QPushButton(text("Cancel"), m_window);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &OGDevicePairingWindowController::cancel);
    buttons->addWidget(m_helpButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    m_window->setMinimumWidth(420);
    // A passkeyChanged signal sent before the field existed was ignored by showPasskey(), so the
    // current passkey is fetched now.
    showPasskey();
    return m_window;
}

void OGDevicePairingWindowController::showPasskey()
{
    if (m_devicePasskeyEditField)
        m_devicePasskeyEditField->setText(m_pairing->passkey());
}

void OGDevicePairingWindowController::runSheet(QWidget* parentWindow, DidEnd didEnd)
{
    m_didEnd = std::move(didEnd);
    // The dialog must exist before the pairing starts: a failure is written to its status field,
    // and a passkey that changes during the start needs its edit field.
    QDialog* dialog = window();
    // A failed start still opens the sheet, with the reason in the status field, and the user
    // leaves it through Cancel.
    if (auto started = m_pairing->start(); !started) {
        m_statusField->setText(
            ui::formatString(text("Varnoth cannot wait for your iPad: %@"), {started.error().localizedDescription()}));
        m_statusField->setVisible(true);
        dialog->adjustSize();
    }
    ui::Sheet::begin(dialog, parentWindow, [this](int code) { sheetDidEnd(code); });
}

void OGDevicePairingWindowController::cancel()
{
    // Nothing is cleaned up here; ending the sheet brings the code to sheetDidEnd(), which does
    // that for both outcomes.
    if (m_window)
        ui::Sheet::end(m_window, CancelledCode);
}

void OGDevicePairingWindowController::showPanelHelp()
{
    ui::beep();
}

void OGDevicePairingWindowController::gaveUp()
{
    // window() creates all the fields in one go, so this one check covers the passkey field and
    // the dialog too.
    if (!m_statusField)
        return;
    // No passkey is worth typing any more.
    m_devicePasskeyEditField->setText(QString());
    m_devicePasskeyEditField->setVisible(false);
    m_statusField->setText(text("Too many wrong passkeys were entered, so Varnoth stopped waiting for your iPad. "
                                "Click Cancel, then click “Pair…” to try again."));
    m_statusField->setVisible(true);
    m_window->adjustSize();
}

void OGDevicePairingWindowController::paired()
{
    if (m_window)
        ui::Sheet::end(m_window, PairedCode);
}

// Releasing the static pointer frees the place for another sheet at once, while deleteLater()
// keeps this object and its dialog alive until the sheet has finished ending. The comparison with
// this keeps a controller that no longer holds the place from releasing its successor.
void OGDevicePairingWindowController::sheetDidEnd(int code)
{
    m_pairing->stop();
    if (m_didEnd)
        m_didEnd(code);
    // The sheet's dialog goes once this returns; the controller after it.
    if (running().get() == this)
        running().release()->deleteLater();
}
