/*
 * Shows two kinds of alert with different lifetimes. An error box lives on the stack and blocks
 * until it is answered; the wait alert is a heap object that stays up while the caller goes on, so
 * its button works only while events are processed. At most one wait alert is tracked, and showing
 * another closes the one before.
 */
#include "bundleswap/MessageBoxAlerts.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace bundleswap {

namespace messageboxalerts {

void setIcon(QMessageBox& box, const QString& iconPath, QMessageBox::Icon fallback)
{
    const QIcon icon(iconPath);
    if (!iconPath.isEmpty() && !icon.isNull())
        box.setIconPixmap(icon.pixmap(64, 64));
    else
        box.setIcon(fallback);
}

} // namespace messageboxalerts

MessageBoxAlerts::~MessageBoxAlerts()
{
    closeWaitAlert();
}

void MessageBoxAlerts::reportError(const QString& header, const QString& message, const QString& iconPath)
{
    QMessageBox box;
    box.setWindowTitle(header);
    box.setText(header);
    box.setInformativeText(message);
    messageboxalerts::setIcon(box, iconPath, QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void MessageBoxAlerts::showWaitAlert(const QString& header, const QString& message, const QString& button,
                                     const QString& iconPath, std::function<void()> dismissed)
{
    closeWaitAlert();
    auto* box = new QMessageBox;
    // The box deletes itself once closed, which clears the QPointer, so a later closeWaitAlert()
    // finds nothing to do.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The window's title is what a person (and a test) finds it by.
    box->setWindowTitle(header);
    box->setText(message);
    messageboxalerts::setIcon(*box, iconPath, QMessageBox::Warning);
    QPushButton* continueButton = box->addButton(button, QMessageBox::AcceptRole);
    box->setDefaultButton(continueButton);
    box->setEscapeButton(continueButton);
    // finished is emitted for the button, Escape and the window's close control alike, so each
    // counts as dismissal.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed)
            dismissed();
    });
    m_waitAlert = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void MessageBoxAlerts::closeWaitAlert()
{
    if (!m_waitAlert)
        return;
    // Closed by the installer, not dismissed by the user: nobody is told.
    QObject::disconnect(m_waitAlert, &QMessageBox::finished, nullptr, nullptr);
    m_waitAlert->close();
    // Deletion may come later than close(), so the pointer is cleared here.
    m_waitAlert = nullptr;
}

} // namespace bundleswap
