/*
 * Shows a sheet that collects an e-mail address and a password and hands them to one
 * OGDravikSyncSignup object. The controls are bound to that object: typed text flows into it, and
 * its canSignUp and signupInProgress flow back to the button and the busy bar. window() builds the
 * dialog on first use, beginSheet() shows it, and completeSignup() or cancelSignup() ends it with
 * a code. The controller owns the dialog and the sign-up object, but lets go of a sign-up that is
 * still running when the controller is destroyed.
 */
#include "cloudsync/ui/OGDravikSyncSignupController.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"

#include "cloudsync/OGDravikSyncSignup.h"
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

OGDravikSyncSignupController::OGDravikSyncSignupController(const QString& userName, QObject* parent)
    : QObject(parent), m_signup(new OGDravikSyncSignup(userName, this))
{
}

OGDravikSyncSignupController::~OGDravikSyncSignupController()
{
    // A sign-up still on its way outlives the sheet until it answers.
    if (m_signup->signupInProgress()) {
        // Still a child, the sign-up would be deleted by the QObject destructor in the middle of
        // its request.
        m_signup->setParent(nullptr);
        OGDravikSyncSignup* signup = m_signup;
        // The sign-up itself is the context object, because the controller is gone when this runs.
        // deleteLater() leaves the deletion to the event loop, so the object is not destroyed
        // while it is still emitting the signal.
        connect(signup, &OGDravikSyncSignup::signupInProgressChanged, signup, [signup](bool inProgress) {
            if (!inProgress)
                signup->deleteLater();
        });
    }
    // The dialog is created without a parent, so it is deleted here. That also removes the bound
    // controls before the QObject destructor deletes m_signup, their model. If window() was never
    // called, the pointer is null and the delete does nothing.
    delete m_window;
}

QDialog* OGDravikSyncSignupController::window()
{
    if (m_window)
        return m_window;
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("OGSyncAccountSignup"));
    m_window->setWindowTitle(text("Sign Up"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(text("Create a sync account"), m_window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* explanation =
        new QLabel(text("Enter your e-mail address and choose a password of at least six characters."), m_window);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    // The fields hand over every keystroke, so that Sign Up follows them.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    auto* form = new QFormLayout;
    m_userNameField = new QLineEdit(m_window);
    m_userNameField->setObjectName(QStringLiteral("signupUserNameField"));
    m_userNameField->setMinimumWidth(260);
    ui::bind(m_userNameField, QStringLiteral("value"), m_signup, QStringLiteral("userName"), continuous);
    form->addRow(text("E-mail:"), m_userNameField);
    m_passwordField = new QLineEdit(m_window);
    m_passwordField->setObjectName(QStringLiteral("signupPasswordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    ui::bind(m_passwordField, QStringLiteral("value"), m_signup, QStringLiteral("password"), continuous);
    form->addRow(text("Password:"), m_passwordField);
    m_showPasswordBox = cloudsyncui::makeShowPasswordBox(m_window, QStringLiteral("signupShowPasswordBox"));
    connect(m_showPasswordBox, &QCheckBox::toggled, this, &OGDravikSyncSignupController::setPasswordVisible);
    form->addRow(QString(), m_showPasswordBox);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    m_busyIndicator = new QProgressBar(m_window);
    m_busyIndicator->setObjectName(QStringLiteral("signupBusyIndicator"));
    // A range of 0 to 0 makes the bar show activity without a percentage.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(80, 12);
    ui::BindingOptions negated;
    // signupInProgress true turns into hidden false, so the bar is visible just while a request
    // runs.
    negated.valueTransformerName = QStringLiteral("NSNegateBoolean");
    ui::bind(m_busyIndicator, QStringLiteral("hidden"), m_signup, QStringLiteral("signupInProgress"), negated);
    m_cancelButton = new QPushButton(text("Cancel"), m_window);
    m_cancelButton->setObjectName(QStringLiteral("signupCancelButton"));
    // Push buttons in a QDialog are auto-default, so Enter would press Cancel whenever it has the
    // focus. Switched off, Enter goes to Sign Up.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &OGDravikSyncSignupController::cancelSignup);
    m_signUpButton = new QPushButton(text("Sign Up"), m_window);
    m_signUpButton->setObjectName(QStringLiteral("signupButton"));
    m_signUpButton->setDefault(true);
    ui::bind(m_signUpButton, QStringLiteral("enabled"), m_signup, QStringLiteral("canSignUp"));
    connect(m_signUpButton, &QPushButton::clicked, this, &OGDravikSyncSignupController::completeSignup);
    buttons->addWidget(m_busyIndicator);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_signUpButton);
    layout->addLayout(buttons);
    return m_window;
}

void OGDravikSyncSignupController::beginSheet(QWidget* parentWindow, DidEnd didEnd)
{
    ui::Sheet::begin(window(), parentWindow, std::move(didEnd));
}

void OGDravikSyncSignupController::setPasswordVisible(bool visible)
{
    if (visible == m_passwordVisible)
        return;
    // The flag is set before the box is changed: setChecked() emits toggled, which calls this
    // method again, and the comparison above then ends the second call.
    m_passwordVisible = visible;
    cloudsyncui::setPasswordEchoVisible(m_passwordField, visible);
    if (m_showPasswordBox && m_showPasswordBox->isChecked() != visible)
        m_showPasswordBox->setChecked(visible);
}

void OGDravikSyncSignupController::completeSignup()
{
    // The button is disabled in this state, but the method is public and can be called without it.
    if (!m_signup->canSignUp())
        return;
    // The answer can arrive after the controller is destroyed, since a running sign-up outlives
    // it; the guarded pointer is null by then and the callback does nothing.
    QPointer<OGDravikSyncSignupController> self(this);
    m_signup->completeSignup([self](bool success, const std::optional<Error>& error) {
        if (!self || !self->m_window)
            return;
        if (success) {
            ui::Sheet::end(self->m_window, cloudsyncui::SheetSuccessCode);
            return;
        }
        // The sheet stays for a correction of the entries.
        if (error)
            OGDravikSyncPreferenceModule::reportSyncError(*error, self->m_window);
    });
}

void OGDravikSyncSignupController::cancelSignup()
{
    // Ends the sheet only; the sign-up object is not told, so a request already sent goes on.
    if (m_window)
        ui::Sheet::end(m_window, cloudsyncui::SheetCancelCode);
}
