/*
 * Puts up the sheet where the user changes the password of the sync account, resets its server
 * data or deletes it. The dialog is built on first use and bound to one
 * OGDravikSyncAccountMaintenance, whose "busy" and "currentOperation" values drive the buttons,
 * the progress bar and the label. Reset and delete pass from a button through a confirmation alert
 * to alertDidEnd, which starts the operation on that object; a password change opens a second
 * sheet over this one. Whoever begins the sheet learns of a finished deletion from
 * completedAccountDeletion and not from the sheet's code, so it has to ask before destroying the
 * controller.
 */
#include "cloudsync/ui/OGDravikSyncAccountController.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"
#include "cloudsync/ui/OGDravikSyncChangePasswordController.h"
#include "cloudsync/ui/OGDravikSyncPreferenceModule.h"

#include "cloudsync/OGDravikSyncAccountMaintenance.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using cloudsyncui::text;

namespace {

// The maintenance sheet stays while an operation runs: Escape and closing
// wait as its buttons do, so that the pane hears how the operation ended.
class MaintenanceSheetDialog : public QDialog
{
public:
    explicit MaintenanceSheetDialog(const OGDravikSyncAccountMaintenance* maintenance) : m_maintenance(maintenance) {}

    // QDialog routes Escape here, and its close handling calls reject on a visible dialog too, so
    // this one override covers both ways out.
    void reject() override
    {
        if (m_maintenance && m_maintenance->busy())
            return;
        QDialog::reject();
    }

private:
    // The dialog does not own the maintenance object. Once that object is gone the pointer reads
    // null and reject lets the dialog close.
    QPointer<const OGDravikSyncAccountMaintenance> m_maintenance;
};

} // namespace

OGDravikSyncAccountController::OGDravikSyncAccountController(QObject* parent)
    : QObject(parent), m_maintenance(new OGDravikSyncAccountMaintenance(this))
{
}

OGDravikSyncAccountController::~OGDravikSyncAccountController()
{
    // The password sheet was begun over m_window, so its controller goes before that window is
    // deleted below.
    m_changePasswordController.reset();
    // An operation still on its way outlives the sheet until its last answer.
    if (m_maintenance->busy()) {
        // As a child, the object would be deleted along with this controller. Without a parent it
        // lives on, and the connection uses the object itself as its context, so it does not need
        // the controller. deleteLater puts the deletion off until the signal has returned to the
        // event loop.
        m_maintenance->setParent(nullptr);
        OGDravikSyncAccountMaintenance* maintenance = m_maintenance;
        connect(maintenance, &OGDravikSyncAccountMaintenance::operationFinished, maintenance,
                [maintenance] { maintenance->deleteLater(); });
    }
    // The dialog has no QObject parent from its construction, so it is deleted by hand, and its
    // child widgets go with it. If window() was never called the pointer is null and delete does
    // nothing.
    delete m_window;
}

bool OGDravikSyncAccountController::completedAccountDeletion() const
{
    return m_maintenance->completedAccountDeletion();
}

QDialog* OGDravikSyncAccountController::window()
{
    // Later calls get the same dialog. Should it have been destroyed elsewhere, the QPointer reads
    // null and a new one is built.
    if (m_window)
        return m_window;
    m_window = new MaintenanceSheetDialog(m_maintenance);
    m_window->setObjectName(QStringLiteral("OGSyncAccountMaintenance"));
    m_window->setWindowTitle(text("Manage Account"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(text("Manage your sync account"), m_window);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    // One set of options serves two uses: busy = true becomes enabled = false for a button and
    // hidden = false for the progress bar.
    ui::BindingOptions idle;
    idle.valueTransformerName = QStringLiteral("NSNegateBoolean");
    const auto addAction = [&](const char* buttonTitle, const char* explanation, const QString& name) {
        auto* row = new QHBoxLayout;
        auto* button = new QPushButton(text(buttonTitle), m_window);
        button->setObjectName(name);
        // An auto-default button would take over Return when it has the focus. With this off,
        // Return stays with Done and cannot start a reset or a deletion.
        button->setAutoDefault(false);
        button->setMinimumWidth(170);
        ui::bind(button, QStringLiteral("enabled"), m_maintenance, QStringLiteral("busy"), idle);
        auto* label = new QLabel(text(explanation), m_window);
        label->setWordWrap(true);
        row->addWidget(button, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        layout->addLayout(row);
        return button;
    };
    m_changePasswordButton = addAction("Change Password…", "Choose a new password for this account.",
                                       QStringLiteral("changePasswordButton"));
    connect(m_changePasswordButton, &QPushButton::clicked, this, &OGDravikSyncAccountController::changePassword);
    m_resetSyncDataButton = addAction("Reset Sync Data…",
                                      "Remove everything the server keeps for this account; this computer then "
                                      "sends its items again.",
                                      QStringLiteral("resetSyncDataButton"));
    connect(m_resetSyncDataButton, &QPushButton::clicked, this, &OGDravikSyncAccountController::resetSyncData);
    m_deleteAccountButton = addAction("Delete Account…", "Remove the account and all of its data from the server.",
                                      QStringLiteral("deleteAccountButton"));
    connect(m_deleteAccountButton, &QPushButton::clicked, this, &OGDravikSyncAccountController::deleteAccount);

    auto* bottom = new QHBoxLayout;
    m_busyIndicator = new QProgressBar(m_window);
    m_busyIndicator->setObjectName(QStringLiteral("maintenanceBusyIndicator"));
    // A range of 0 to 0 makes QProgressBar show a moving bar in place of a percentage.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setFixedSize(80, 12);
    ui::bind(m_busyIndicator, QStringLiteral("hidden"), m_maintenance, QStringLiteral("busy"), idle);
    m_currentOperationField = new QLabel(m_window);
    m_currentOperationField->setObjectName(QStringLiteral("currentOperationField"));
    ui::bind(m_currentOperationField, QStringLiteral("title"), m_maintenance, QStringLiteral("currentOperation"));
    m_doneButton = new QPushButton(text("Done"), m_window);
    m_doneButton->setObjectName(QStringLiteral("maintenanceDoneButton"));
    m_doneButton->setDefault(true);
    ui::bind(m_doneButton, QStringLiteral("enabled"), m_maintenance, QStringLiteral("busy"), idle);
    connect(m_doneButton, &QPushButton::clicked, this, &OGDravikSyncAccountController::doneButton);
    bottom->addWidget(m_busyIndicator);
    bottom->addWidget(m_currentOperationField, 1);
    bottom->addWidget(m_doneButton);
    layout->addLayout(bottom);
    m_window->setMinimumWidth(520);
    return m_window;
}

void OGDravikSyncAccountController::beginSheet(QWidget* parentWindow, DidEnd didEnd)
{
    ui::Sheet::begin(window(), parentWindow, std::move(didEnd));
}

void OGDravikSyncAccountController::changePassword()
{
    // The pointer stays set until the end handler below releases it, so a second request while the
    // password sheet is up does nothing.
    if (m_changePasswordController || m_maintenance->busy())
        return;
    m_changePasswordController = std::make_unique<OGDravikSyncChangePasswordController>();
    QPointer<OGDravikSyncAccountController> self(this);
    // The end of the sheet can be reported from inside the password controller's own call, so the
    // controller is released at once but deleted only from the event loop.
    m_changePasswordController->beginSheet(window(), [self](int) {
        if (self && self->m_changePasswordController)
            self->m_changePasswordController.release()->deleteLater();
    });
}

void OGDravikSyncAccountController::resetSyncData()
{
    // The button is disabled while busy, but the method is public and can be called without it, so
    // it checks again.
    if (m_maintenance->busy())
        return;
    const ui::Alert alert = ui::Alert::defaultAlternateOther(
        text("Are you sure that you want to reset your sync data?"), text("Reset"), text("Cancel"), QString(),
        text("You should only do this on the specific advice of Tech Support. The effect of this operation is "
             "permanent and it cannot be undone."));
    QPointer<OGDravikSyncAccountController> self(this);
    ui::beginAlertSheet(alert, window(), [self](const ui::AlertReply& reply) {
        if (self)
            self->alertDidEnd(reply.code, ResetContext);
    });
}

void OGDravikSyncAccountController::deleteAccount()
{
    if (m_maintenance->busy())
        return;
    const ui::Alert alert = ui::Alert::defaultAlternateOther(
        text("Are you sure that you want to delete your sync account?"), text("Delete Account"), text("Cancel"),
        QString(),
        text("The account and everything the server keeps for it are removed. The effect of this operation is "
             "permanent and it cannot be undone. To sync again you will need to sign up for a new account."));
    QPointer<OGDravikSyncAccountController> self(this);
    ui::beginAlertSheet(alert, window(), [self](const ui::AlertReply& reply) {
        if (self)
            self->alertDidEnd(reply.code, DeleteContext);
    });
}

void OGDravikSyncAccountController::alertDidEnd(int returnCode, int context)
{
    // The default reply is the first button, Reset or Delete Account. With Cancel nothing has been
    // started and nothing needs undoing.
    if (returnCode != ui::Alert::DefaultReturn)
        return;
    // The answer may come after this controller is gone, since the destructor lets a running
    // operation go on. An error is then dropped, as there is no sheet left to show it on.
    QPointer<OGDravikSyncAccountController> self(this);
    const auto failed = [self](const Error& error) {
        if (self && self->m_window)
            OGDravikSyncPreferenceModule::reportSyncError(error, self->m_window);
    };
    if (context == DeleteContext)
        m_maintenance->finishDeleteAccount(failed);
    else if (context == ResetContext)
        m_maintenance->finishResetSyncData(failed);
}

void OGDravikSyncAccountController::doneButton()
{
    // Follows the same rule as reject: the sheet cannot end during an operation. The code is the
    // cancel code even after a reset or a deletion.
    if (m_window && !m_maintenance->busy())
        ui::Sheet::end(m_window, cloudsyncui::SheetCancelCode);
}
