/*
 * Builds the preference pane for syncing and leads its user's requests to the account model.
 * Fields, switch and status are bound to OGDravikSyncAccountModel, so most of their state arrives
 * without code here; the buttons call methods that first commit half-typed text and then ask the
 * model or open a sheet. Each of the sign-up, maintenance and client sheets has a controller held
 * in a unique_ptr, which is set while the sheet is up and so keeps a second one from opening.
 * Handlers for later answers hold a QPointer to the pane, because it may be gone by then.
 */
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"
#include "cloudsync/ui/OGDravikSyncAccountController.h"
#include "cloudsync/ui/OGDravikSyncClientController.h"
#include "cloudsync/ui/OGDravikSyncSignupController.h"

#include "appkit/transformers/OGBooleanToImageValueTransformer.h"
#include "appkit/transformers/OGBooleanToStringValueTransformer.h"
#include "cloudsync/OGDravikSyncAccountModel.h"
#include "model/OGDravikSyncSettings.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Sound.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValueTransformer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using cloudsyncui::text;

namespace {

// Returned by reference, so that initializeClass and resetClassSetUpForTesting read and write the
// same flag.
bool& syncPaneClassIsSetUp()
{
    static bool done = false;
    return done;
}

// The switch shows the stored setting; a click asks the pane, which changes
// the setting only once the log-in or the stop has answered. So the box
// never turns itself over.
class SyncSwitchCheckBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    // A click would flip the box through this call. Left empty, it lets clicked go out while the
    // mark stays: a click on an unmarked box asks for syncing, and the mark appears only when the
    // binding brings in the changed setting.
    void nextCheckState() override {}
};

} // namespace

void OGDravikSyncPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGDravikSyncPreferenceModule>(configuration); },
         // The switch's default ("SyncEnabled" NO) is registered by the sync
         // settings themselves. It is no preference that Reset may remove:
         // the setting changes only once the server has answered, and
         // removing it would leave a running engine under a switch that
         // says off.
         {}});
}

void OGDravikSyncPreferenceModule::initializeClass()
{
    // exchange sets the flag and hands back its old value in one step. The first call gets false
    // and goes on; later ones, made by each further pane, get true and return.
    if (std::exchange(syncPaneClassIsSetUp(), true))
        return;
    // Transformers are registered under names because the bindings in loadView refer to them by
    // name. The value for false comes first: an inactive sync gives the stopped image and, from
    // the next one, "Off".
    ui::ValueTransformer::setValueTransformer(
        StatusImageTransformerName, OGBooleanToImageValueTransformer::booleanToImageTransformerWithFalseImageName(
                                        StoppedImageName, RunningImageName));
    ui::ValueTransformer::setValueTransformer(
        StatusStringTransformerName,
        OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(text("Off"), text("On")));
    ui::ValueTransformer::setValueTransformer(
        StartStopStringTransformerName,
        OGBooleanToStringValueTransformer::booleanToStringTransformerWithFalseString(text("Start"), text("Running")));
}

void OGDravikSyncPreferenceModule::resetClassSetUpForTesting()
{
    // The next pane constructed registers the transformers again, for instance with the texts of
    // another language.
    syncPaneClassIsSetUp() = false;
}

void OGDravikSyncPreferenceModule::reportSyncError(const Error& error, QWidget* window)
{
    // Callers may pass a widget inside a window, as window() finds the top-level one around it.
    // Without a widget the error is presented with no parent window.
    ui::presentError(OGDravikSyncSettings::syncErrorForPresentation(error), window ? window->window() : nullptr);
}

OGDravikSyncPreferenceModule::OGDravikSyncPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent)
{
    // Comes before anything that could load the view, whose bindings need the transformers by
    // name.
    initializeClass();
    m_model = new OGDravikSyncAccountModel(this);
    connect(m_model, &OGDravikSyncAccountModel::explanatoryTextChanged, this,
            &OGDravikSyncPreferenceModule::synchronizeExplanatoryText);
}

OGDravikSyncPreferenceModule::~OGDravikSyncPreferenceModule()
{
    // A sheet still up goes with its pane; answers that arrive later find
    // their controller gone.
    m_signupController.reset();
    // reset empties the pointer before it deletes the controller. An end handler that ran during
    // the deletion would therefore find no controller and return without touching it.
    m_accountController.reset();
    m_clientController.reset();
}

QObject* OGDravikSyncPreferenceModule::userDefaultsController() const
{
    return &ui::UserDefaultsController::shared();
}

QWidget* OGDravikSyncPreferenceModule::window() const
{
    // Asks whether the view is loaded first, so that a question about the window does not go to a
    // view that is not there yet. The result can be null, which reportSyncError accepts.
    return isViewLoaded() ? const_cast<OGDravikSyncPreferenceModule*>(this)->view()->window() : nullptr;
}

QWidget* OGDravikSyncPreferenceModule::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("dravikSyncPreferences"));
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(8);
    layout->setColumnStretch(1, 1);

    // Used wherever startingSync has to count the other way round: it shows the busy bar during a
    // log-in and disables buttons for that time.
    ui::BindingOptions notEditable;
    notEditable.valueTransformerName = QStringLiteral("NSNegateBoolean");

    // The server, then the account: each field hands its text over when
    // editing ends, so the keychain is asked once for a typed name.
    int row = 0;
    layout->addWidget(new QLabel(text("Server:"), view), row, 0, Qt::AlignRight);
    m_serverField = new QLineEdit(view);
    m_serverField->setObjectName(QStringLiteral("serverField"));
    m_serverField->setPlaceholderText(QStringLiteral("https://sync.example.org"));
    ui::bind(m_serverField, QStringLiteral("value"), m_model, QStringLiteral("serverURL"));
    ui::bind(m_serverField, QStringLiteral("editable"), m_model, QStringLiteral("accountEditable"));
    // The label and its field share a row, so the counter moves on only after the field. A new row
    // has to keep to this order, or its label and field end up on different lines.
    layout->addWidget(m_serverField, row++, 1, 1, 2);
    m_serverNoteField = new QLabel(view);
    m_serverNoteField->setObjectName(QStringLiteral("serverNoteField"));
    m_serverNoteField->setWordWrap(true);
    QFont small = m_serverNoteField->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_serverNoteField->setFont(small);
    ui::bind(m_serverNoteField, QStringLiteral("title"), m_model, QStringLiteral("serverNote"));
    // Shown only while the setting differs from the server in use; the
    // pane keeps its room.
    connect(m_model, &OGDravikSyncAccountModel::serverNoteChanged, m_serverNoteField,
            [this] { m_serverNoteField->setVisible(!m_model->serverNote().isEmpty()); });
    layout->addWidget(m_serverNoteField, row++, 1, 1, 2);

    layout->addWidget(new QLabel(text("E-mail:"), view), row, 0, Qt::AlignRight);
    m_userNameField = new QLineEdit(view);
    m_userNameField->setObjectName(QStringLiteral("userNameField"));
    ui::bind(m_userNameField, QStringLiteral("value"), m_model, QStringLiteral("userName"));
    ui::bind(m_userNameField, QStringLiteral("editable"), m_model, QStringLiteral("accountEditable"));
    layout->addWidget(m_userNameField, row++, 1, 1, 2);

    layout->addWidget(new QLabel(text("Password:"), view), row, 0, Qt::AlignRight);
    m_passwordField = new QLineEdit(view);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    // This binding too hands its text over when editing ends, so a password just typed may not
    // have reached the model yet; commitFields takes care of that.
    ui::bind(m_passwordField, QStringLiteral("value"), m_model, QStringLiteral("password"));
    ui::bind(m_passwordField, QStringLiteral("editable"), m_model, QStringLiteral("accountEditable"));
    layout->addWidget(m_passwordField, row++, 1, 1, 2);

    auto* accountButtons = new QHBoxLayout;
    m_signUpButton = new QPushButton(text("Sign Up…"), view);
    m_signUpButton->setObjectName(QStringLiteral("signUpButton"));
    ui::bind(m_signUpButton, QStringLiteral("enabled"), m_model, QStringLiteral("accountEditable"));
    connect(m_signUpButton, &QPushButton::clicked, this, &OGDravikSyncPreferenceModule::setupNewAccount);
    m_forgotPasswordButton = new QPushButton(text("Forgot Password…"), view);
    m_forgotPasswordButton->setObjectName(QStringLiteral("forgotPasswordButton"));
    ui::bind(m_forgotPasswordButton, QStringLiteral("enabled"), m_model, QStringLiteral("canManageAccount"));
    // Holds the button back while a log-in is under way, in addition to the need for an account
    // that can be managed.
    ui::bind(m_forgotPasswordButton, QStringLiteral("enabled"), m_model, QStringLiteral("startingSync"), notEditable);
    connect(m_forgotPasswordButton, &QPushButton::clicked, this, &OGDravikSyncPreferenceModule::lostPassword);
    accountButtons->addWidget(m_signUpButton);
    accountButtons->addWidget(m_forgotPasswordButton);
    accountButtons->addStretch(1);
    layout->addLayout(accountButtons, row++, 1, 1, 2);

    // The switch, with its busy indicator while it logs in, and the status.
    auto* switchRow = new QHBoxLayout;
    m_syncSwitch = new SyncSwitchCheckBox(text("Sync this computer with the account"), view);
    m_syncSwitch->setObjectName(QStringLiteral("syncSwitch"));
    m_syncSwitch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Model to widget only: the click runs the switch, which writes the
    // setting once the server has answered.
    ui::bind(m_syncSwitch, QStringLiteral("value"), this, OGDravikSyncSettings::syncEnabledUserDefaultsKeyPath());
    ui::bind(m_syncSwitch, QStringLiteral("enabled"), m_model, QStringLiteral("canToggleSync"));
    // Uses clicked and not toggled. The binding also changes the box when the stored setting
    // changes, and toggled would take that for a request and switch again.
    connect(m_syncSwitch, &QCheckBox::clicked, this, &OGDravikSyncPreferenceModule::toggleSyncEnabled);
    m_busyIndicator = new QProgressBar(view);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(80, 12);
    ui::bind(m_busyIndicator, QStringLiteral("hidden"), m_model, QStringLiteral("startingSync"), notEditable);
    m_statusImageView = new QLabel(view);
    m_statusImageView->setObjectName(QStringLiteral("statusImageView"));
    m_statusImageView->setFixedSize(16, 16);
    ui::BindingOptions statusImage;
    statusImage.valueTransformerName = StatusImageTransformerName;
    ui::bind(m_statusImageView, QStringLiteral("image"), m_model, QStringLiteral("syncConfiguredAndActive"),
             statusImage);
    m_statusTextField = new QLabel(view);
    m_statusTextField->setObjectName(QStringLiteral("statusTextField"));
    ui::BindingOptions statusString;
    statusString.valueTransformerName = StatusStringTransformerName;
    ui::bind(m_statusTextField, QStringLiteral("title"), m_model, QStringLiteral("syncConfiguredAndActive"),
             statusString);
    switchRow->addWidget(m_syncSwitch);
    switchRow->addWidget(m_busyIndicator);
    switchRow->addStretch(1);
    switchRow->addWidget(m_statusImageView);
    switchRow->addWidget(m_statusTextField);
    layout->addLayout(switchRow, row++, 1, 1, 2);

    m_explanatoryTextField = new QLabel(view);
    m_explanatoryTextField->setObjectName(QStringLiteral("explanatoryTextField"));
    m_explanatoryTextField->setWordWrap(true);
    m_explanatoryTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps room for two lines even while the text is short or empty, since the pane's height is
    // fixed once, at the end of this method.
    m_explanatoryTextField->setMinimumHeight(m_explanatoryTextField->fontMetrics().lineSpacing() * 2);
    layout->addWidget(m_explanatoryTextField, row++, 1, 1, 2);

    auto* manageButtons = new QHBoxLayout;
    m_manageAccountButton = new QPushButton(text("Manage Account…"), view);
    m_manageAccountButton->setObjectName(QStringLiteral("manageAccountButton"));
    m_showClientsButton = new QPushButton(text("Show Clients…"), view);
    m_showClientsButton->setObjectName(QStringLiteral("showClientsButton"));
    for (QPushButton* button : {m_manageAccountButton.data(), m_showClientsButton.data()}) {
        ui::bind(button, QStringLiteral("enabled"), m_model, QStringLiteral("canManageAccount"));
        ui::bind(button, QStringLiteral("enabled"), m_model, QStringLiteral("startingSync"), notEditable);
    }
    connect(m_manageAccountButton, &QPushButton::clicked, this, &OGDravikSyncPreferenceModule::manageAccount);
    connect(m_showClientsButton, &QPushButton::clicked, this, &OGDravikSyncPreferenceModule::showClients);
    manageButtons->addStretch(1);
    manageButtons->addWidget(m_manageAccountButton);
    manageButtons->addWidget(m_showClientsButton);
    layout->addLayout(manageButtons, row++, 0, 1, 3);

    // The height is measured with the note's text in place, because a hidden label takes no room
    // in a layout. Only after the size is fixed do the real text and visibility go in. In the
    // other order the pane would be too low as soon as the note appeared.
    m_serverNoteField->setText(ui::localizedString(OGDravikSyncAccountModel::ServerChangeNote));
    view->setFixedSize(QSize(560, view->sizeHint().height()));
    m_serverNoteField->setText(m_model->serverNote());
    m_serverNoteField->setVisible(!m_model->serverNote().isEmpty());
    return view;
}

void OGDravikSyncPreferenceModule::viewDidLoad()
{
    // The model may have changed its text before the view existed, when the slot had no label to
    // write to. This call catches up on that.
    synchronizeExplanatoryText();
}

void OGDravikSyncPreferenceModule::synchronizeExplanatoryText()
{
    // The signal is connected in the constructor, so it can arrive before loadView has made the
    // label.
    if (!m_explanatoryTextField)
        return;
    m_explanatoryTextField->setText(ui::localizedString(m_model->explanatoryText()));
    QPalette palette = m_explanatoryTextField->palette();
    // Red marks a prompt. The normal colour is taken from the pane and not from the label, whose
    // own palette may still hold the red of an earlier prompt.
    palette.setColor(QPalette::WindowText, m_model->explanatoryTextIsPrompt()
                                               ? QColor(Qt::red)
                                               : view()->palette().color(QPalette::WindowText));
    m_explanatoryTextField->setPalette(palette);
}

void OGDravikSyncPreferenceModule::commitFields()
{
    // A button can be pressed by keyboard while a field is still being edited, so its text has not
    // reached the model yet. The order matters: server and name go first, so a typed password
    // arrives after the account it belongs to. Fields are null until the view is loaded, and a
    // field that is not being edited is left alone.
    for (QLineEdit* field : {m_serverField.data(), m_userNameField.data(), m_passwordField.data()})
        if (field)
            if (ui::Binding* binding = ui::binding(field, QStringLiteral("value")); binding && binding->isEditing())
                binding->commitEditing();
}

void OGDravikSyncPreferenceModule::toggleSyncEnabled()
{
    // Must come before the check below, or canToggleSync would be asked about the account as it
    // was before the last typing.
    commitFields();
    // Refuses only the way on. With syncing off and canToggleSync false it beeps; with syncing on
    // the request goes to the model even then, so a stop is not turned down here.
    if (!m_model->canToggleSync() && !m_model->syncEnabled()) {
        ui::beep();
        return;
    }
    QPointer<OGDravikSyncPreferenceModule> self(this);
    // The handler receives errors only. The switch needs no update from here, as it follows the
    // stored setting.
    m_model->toggleSyncEnabled([self](const Error& error) {
        if (self)
            reportSyncError(error, self->window());
    });
}

void OGDravikSyncPreferenceModule::setupNewAccount()
{
    commitFields();
    // The first test stops a second sheet while one is up. The second repeats the condition of the
    // button, as the method can also be called directly.
    if (m_signupController || !m_model->accountEditable())
        return;
    // The name is read after commitFields, so the sign-up sheet gets the address as last typed.
    m_signupController = std::make_unique<OGDravikSyncSignupController>(m_model->userName());
    QPointer<OGDravikSyncPreferenceModule> self(this);
    m_signupController->beginSheet(window(), [self](int code) {
        if (!self || !self->m_signupController)
            return;
        // Releasing first leaves the pane ready for a new sheet, while deleteLater keeps the
        // controller alive until the call that ended its sheet has returned.
        self->m_signupController.release()->deleteLater();
        // With another code, such as that of Cancel, the model is left as it was and the fields
        // keep their text.
        if (code == cloudsyncui::SheetSuccessCode)
            self->m_model->takeStoredAccount();
    });
}

void OGDravikSyncPreferenceModule::manageAccount()
{
    commitFields();
    if (m_accountController)
        return;
    // The maintenance controller is made without being told the account, so what the fields hold
    // is stored before it starts.
    m_model->saveCurrentSettingsToUserDefaults();
    m_accountController = std::make_unique<OGDravikSyncAccountController>();
    QPointer<OGDravikSyncPreferenceModule> self(this);
    m_accountController->beginSheet(window(), [self](int) {
        if (!self || !self->m_accountController)
            return;
        OGDravikSyncAccountController* controller = self->m_accountController.release();
        // Taken from the controller because the sheet ends with the same code whether or not the
        // account was deleted. The value is copied before the model hears of it, so nothing
        // depends on how long the controller still lives.
        const bool deleted = controller->completedAccountDeletion();
        controller->deleteLater();
        self->m_model->maintenanceDidEnd(deleted);
    });
}

void OGDravikSyncPreferenceModule::showClients()
{
    commitFields();
    QPointer<OGDravikSyncPreferenceModule> self(this);
    // No sheet opens until the rows have arrived. An error is shown on the pane's window instead,
    // and the rows of that answer are not used.
    m_model->fetchClients([self](const QVariantList& rows, const std::optional<Error>& error) {
        if (!self)
            return;
        if (error) {
            reportSyncError(*error, self->window());
            return;
        }
        self->showClientRows(rows);
    });
}

void OGDravikSyncPreferenceModule::showClientRows(const QVariantList& rows)
{
    // An empty list gets a beep, so the user is not shown a table without rows.
    if (rows.isEmpty()) {
        ui::beep();
        return;
    }
    // Fetches answer later, so two quick clicks can bring two answers. The first opens the sheet,
    // and the second finds the controller set and is dropped.
    if (m_clientController)
        return;
    m_clientController = std::make_unique<OGDravikSyncClientController>(rows);
    QPointer<OGDravikSyncPreferenceModule> self(this);
    m_clientController->beginSheet(window(), [self](int) {
        if (self && self->m_clientController)
            self->m_clientController.release()->deleteLater();
    });
}

void OGDravikSyncPreferenceModule::lostPassword()
{
    commitFields();
    // Read after commitFields, so the alert names the address just typed and the user can check it
    // before a mail is sent.
    const QString userName = m_model->userName();
    ui::Alert alert = ui::Alert::defaultAlternateOther(
        text("Reset your password?"), text("Reset"), text("Cancel"), QString(),
        ui::localizedFormat(
            QStringLiteral(
                "If you have lost or cannot recall your sync account password, you may reset it.\n\nAn email will be "
                "sent to “%@” with instructions for resetting your sync account password.\n\nPlease note that once "
                "you have followed the instructions to complete the password reset, you will need to enter the new "
                "password on each computer currently using this account."),
            userName));
    QPointer<OGDravikSyncPreferenceModule> self(this);
    ui::beginAlertSheet(alert, window(), [self](const ui::AlertReply& reply) {
        // Cancel ends here, before the server has been asked for anything.
        if (!self || reply.code != ui::Alert::DefaultReturn)
            return;
        // This is the second wait after the alert, and the pane may go during either, so the inner
        // handler checks self again.
        self->m_model->sendPasswordReset([self](bool success, const std::optional<Error>& error) {
            if (!self)
                return;
            if (!success) {
                // A failure can come without an error; there is then nothing to present and the
                // method just ends.
                if (error)
                    reportSyncError(*error, self->window());
                return;
            }
            // The translated text goes in as the argument of "%@", so a percent sign in it is not
            // read as a placeholder.
            ui::Alert sent(text("Your password reset instructions have been sent."),
                           ui::formatString(QStringLiteral("%@"),
                                            {text("Wait a few moments, and then check your email. If you have not "
                                                  "received it after a few minutes, please check your spam traps and "
                                                  "verify that you provided the correct email address.")}));
            sent.setStyle(ui::Alert::Style::Informational);
            sent.addButton(text("OK"));
            // Needs no reply handler, since nothing follows from OK.
            ui::beginAlertSheet(sent, self->window());
        });
    });
}
