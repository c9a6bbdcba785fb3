/*
 * Runs the sheet that changes the password of the sync account. The fields write into one
 * OGDravikSyncPasswordChange as the user types, and its canChange and changeInProgress values come
 * back through bindings to the Change button and the progress bar. completeChange starts the
 * change and ends the sheet on success, while a failure leaves it open for another try. The dialog
 * is built by the first call of window(), which beginSheet makes, and a change still running when
 * the controller goes is left to finish by itself.
 */
#include "cloudsync/ui/OGDravikSyncChangePasswordController.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"

#include "cloudsync/OGDravikSyncPasswordChange.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Sheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using cloudsyncui::text;

OGDravikSyncChangePasswordController::OGDravikSyncChangePasswordController(QObject* parent)
    : QObject(parent), m_change(new OGDravikSyncPasswordChange(this))
{
}

OGDravikSyncChangePasswordController::~OGDravikSyncChangePasswordController()
{
    // A change still on its way outlives the sheet until it answers.
    if (m_change->changeInProgress()) {
        // Taking the object out of its parent keeps it from being deleted with the controller, and
        // as its own context it keeps the connection alive too. The signal carries the new state,
        // so only false, the end of the change, leads to deletion.
        m_change->setParent(nullptr);
        OGDravikSyncPasswordChange* change = m_change;
        connect(change, &OGDravikSyncPasswordChange::changeInProgressChanged, change, [change](bool inProgress) {
            if (!inProgress)
                change->deleteLater();
        });
    }
    // The dialog was made without a parent, so nothing else in this class would delete it; a null
    // pointer is harmless here.
    delete m_window;
}

QDialog* OGDravikSyncChangePasswordController::window()
{
    if (m_window)
        return m_window;
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("OGSyncAccountChangePassword"));
    m_window->setWindowTitle(text("Change Password"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(text("Change the password of your sync account"), m_window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    // Both password fields pass their text on at each keystroke instead of when editing ends.
    // Without this the Change button, bound to canChange, would not follow the typing.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    auto* form = new QFormLayout;
    m_userNameField = new QLabel(m_window);
    m_userNameField->setObjectName(QStringLiteral("changePasswordUserNameField"));
    ui::bind(m_userNameField, QStringLiteral("title"), m_change, QStringLiteral("userName"));
    form->addRow(text("Account:"), m_userNameField);
    m_passwordField = new QLineEdit(m_window);
    m_passwordField->setObjectName(QStringLiteral("currentPasswordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setMinimumWidth(240);
    ui::bind(m_passwordField, QStringLiteral("value"), m_change, QStringLiteral("password"), continuous);
    form->addRow(text("Current password:"), m_passwordField);
    m_changedPasswordField = new QLineEdit(m_window);
    m_changedPasswordField->setObjectName(QStringLiteral("newPasswordField"));
    m_changedPasswordField->setEchoMode(QLineEdit::Password);
    ui::bind(m_changedPasswordField, QStringLiteral("value"), m_change, QStringLiteral("changedPassword"), continuous);
    form->addRow(text("New password:"), m_changedPasswordField);
    m_showPasswordBox = cloudsyncui::makeShowPasswordBox(m_window, QStringLiteral("changePasswordShowPasswordBox"));
    connect(m_showPasswordBox, &QCheckBox::toggled, this, &OGDravikSyncChangePasswordController::setPasswordVisible);
    form->addRow(QString(), m_showPasswordBox);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    m_busyIndicator = new QProgressBar(m_window);
    m_busyIndicator->setObjectName(QStringLiteral("changePasswordBusyIndicator"));
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(80, 12);
    ui::BindingOptions negated;
    negated.valueTransformerName = QStringLiteral("NSNegateBoolean");
    ui::bind(m_busyIndicator, QStringLiteral("hidden"), m_change, QStringLiteral("changeInProgress"), negated);
    m_cancelButton = new QPushButton(text("Cancel"), m_window);
    m_cancelButton->setObjectName(QStringLiteral("changePasswordCancelButton"));
    // Keeps Return on Change Password, the default button, even while Cancel has the focus.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &OGDravikSyncChangePasswordController::cancelChange);
    m_changeButton = new QPushButton(text("Change Password"), m_window);
    m_changeButton->setObjectName(QStringLiteral("changePasswordButton"));
    m_changeButton->setDefault(true);
    ui::bind(m_changeButton, QStringLiteral("enabled"), m_change, QStringLiteral("canChange"));
    connect(m_changeButton, &QPushButton::clicked, this, &OGDravikSyncChangePasswordController::completeChange);
    buttons->addWidget(m_busyIndicator);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_changeButton);
    layout->addLayout(buttons);
    return m_window;
}

void OGDravikSyncChangePasswordController::beginSheet(QWidget* parentWindow, DidEnd didEnd)
{
    ui::Sheet::begin(window(), parentWindow, std::move(didEnd));
}

void OGDravikSyncChangePasswordController::setPasswordVisible(bool visible)
{
    // Also ends a loop: setChecked below emits toggled, which is connected to this method. Called
    // with true from code, it stores true and checks the box; toggled(true) enters again, finds
    // the values equal and returns. So the member has to be set before the box is.
    if (visible == m_passwordVisible)
        return;
    m_passwordVisible = visible;
    // The current password, which is filled from the keychain, is not part of this and keeps its
    // hidden echo mode.
    cloudsyncui::setPasswordEchoVisible(m_changedPasswordField, visible);
    if (m_showPasswordBox && m_showPasswordBox->isChecked() != visible)
        m_showPasswordBox->setChecked(visible);
}

void OGDravikSyncChangePasswordController::completeChange()
{
    // Guards calls that do not come through the button, which is disabled while canChange is
    // false.
    if (!m_change->canChange())
        return;
    // The answer can arrive after Cancel has ended the sheet and the controller has been deleted,
    // so both it and its window are checked before use.
    QPointer<OGDravikSyncChangePasswordController> self(this);
    m_change->completeChange([self](bool success, const std::optional<Error>& error) {
        if (!self || !self->m_window)
            return;
        if (success) {
            ui::Sheet::end(self->m_window, cloudsyncui::SheetSuccessCode);
            return;
        }
        // The sheet stays; the keychain kept the old password.
        if (error)
            OGDravikSyncPreferenceModule::reportSyncError(*error, self->m_window);
    });
}

void OGDravikSyncChangePasswordController::cancelChange()
{
    // Cancel works during a change as well. It ends the sheet but does not call the change back;
    // the destructor then leaves that change to run until its answer.
    if (m_window)
        ui::Sheet::end(m_window, cloudsyncui::SheetCancelCode);
}
