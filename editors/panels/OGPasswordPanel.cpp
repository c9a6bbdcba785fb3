/*
 * Holds what the password panels share: the window with its icon and buttons, the modal run, the
 * refusal sheets and the care of typed passwords. Values live in an object controller as named
 * parameters, and the fields are bound to them under "selection." plus the name. window() builds
 * the dialog on first use and calls the subclass's loadFields and windowDidLoad; OK commits the
 * edits and calls checkInput, which ends the run or refuses. After the run the password fields are
 * unbound and emptied, and a cancel also blanks the stored passwords.
 */
#include "editors/panels/OGPasswordPanel.h"

#include "editors/panels/OGAuthenticationPanel.h"
#include "editors/panels/OGChangePasswordPanel.h"
#include "editors/panels/OGReconcilePasswordPanel.h"
#include "editors/panels/OGSetPasswordPanel.h"

#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Images.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Wide enough for the longest reason on one line at the usual font sizes.
constexpr int ColumnWidth = 420;
constexpr int IconSize = 64;

// Each fallback is tried only when the one before gives a null icon: the named image, then the
// application's icon, then the style's information icon.
QIcon panelIcon()
{
    QIcon icon = ui::Images::named(QStringLiteral("NSLockLockedTemplate"));
    if (icon.isNull())
        icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon;
}

} // namespace

// Like the three factories below, this hands out the panel behind its controller interface, and
// the caller owns it.
std::unique_ptr<OGAuthenticationController>
OGPasswordPanel::authenticationPanel(const std::shared_ptr<OGEncryptionKey>& key, unsigned requestReason)
{
    return std::make_unique<OGAuthenticationPanel>(key, requestReason);
}

std::unique_ptr<OGSetPasswordController> OGPasswordPanel::setPasswordPanel()
{
    return std::make_unique<OGSetPasswordPanel>();
}

std::unique_ptr<OGChangePasswordController>
OGPasswordPanel::changePasswordPanel(const QList<std::shared_ptr<OGEncryptionKey>>& keys)
{
    return std::make_unique<OGChangePasswordPanel>(keys);
}

std::unique_ptr<OGReconcilePasswordController>
OGPasswordPanel::reconcilePasswordPanel(const std::shared_ptr<OGEncryptionKey>& key)
{
    return std::make_unique<OGReconcilePasswordPanel>(key);
}

QString OGPasswordPanel::localized(const QString& key)
{
    return ui::localizedString(key, StringsTable);
}

OGPasswordPanel::OGPasswordPanel(const QString& name, const QString& title, const QVariantMap& parameters)
    : m_name(name), m_title(title), m_initialParameters(parameters), m_controller(new ui::ObjectController(this))
{
    m_controller->setContent(parameters);
}

// The fields are unbound and emptied while the window still exists, then the window goes, and the
// parameters are replaced last.
OGPasswordPanel::~OGPasswordPanel()
{
    if (m_window)
        emptyPasswordFields();
    delete m_window;
    // What was typed goes with the panel.
    m_controller->setContent(QVariantMap());
}

// An unknown key gives an invalid QVariant, which reads as an empty string or false.
QVariant OGPasswordPanel::parameter(const QString& key) const
{
    return m_controller->content().toMap().value(key);
}

// Uses the same path the fields are bound to, not the map directly.
void OGPasswordPanel::setParameter(const QString& key, const QVariant& value)
{
    m_controller->setValueForKeyPath(QStringLiteral("selection.") + key, value);
}

// Must not be called from this class's constructor, since the subclass's loadFields would not be
// reached yet. The dialog is stored before loadFields runs, so the add methods can use it as
// parent and a call to window() from there simply returns it.
QDialog* OGPasswordPanel::window()
{
    if (m_window)
        return m_window;
    m_window = new QDialog;
    m_window->setObjectName(m_name);
    m_window->setWindowTitle(m_title);

    auto* icon = new QLabel(m_window);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(panelIcon().pixmap(IconSize, IconSize));
    icon->setFixedSize(IconSize, IconSize);

    auto* column = new QVBoxLayout;
    column->setSpacing(RowSpacing);
    loadFields(column);

    m_cancelButton = new QPushButton(localized(QStringLiteral("Cancel")), m_window);
    m_okButton = new QPushButton(localized(QStringLiteral("OK")), m_window);
    m_cancelButton->setAutoDefault(false);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &OGPasswordPanel::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &OGPasswordPanel::cancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    column->addSpacing(12);
    column->addLayout(buttons);

    auto* layout = new QHBoxLayout(m_window);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 16);
    // The panel is as large as its rows: a row shown or hidden changes its height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(column);

    // Runs after all rows and buttons exist, and may hide rows. The layout is activated afterwards
    // so that the size takes this into account.
    windowDidLoad();
    layout->activate();
    return m_window;
}

int OGPasswordPanel::runPanel()
{
    QDialog* panel = window();
    // Settles the size before it is used for centring below.
    panel->layout()->activate();
    // Centred over the library window, or on the screen without one.
    const QWidget* main = ui::mainWindow();
    QRect area;
    if (main && main->isVisible())
        area = main->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // The top left corner is the centre less half the panel: for a centre at (800, 450) and a
    // panel of 500 by 300 it is (550, 300).
    if (area.isValid())
        panel->move(area.center() - QPoint(panel->width() / 2, panel->height() / 2));

    // Whatever else ends the dialog, such as closing its window, counts as a cancel, so callers
    // see just two results.
    const int code = ui::runModal(panel) == ui::Sheet::OK ? ui::Sheet::OK : ui::Sheet::Cancel;
    panel->hide();
    // Empties the widgets only. After OK the parameters still hold the passwords, because the
    // accessors are read once the run is over.
    emptyPasswordFields();
    if (code != ui::Sheet::OK) {
        // Nobody reads what was typed into a cancelled panel.
        QVariantMap parameters = m_controller->content().toMap();
        for (const QString& key : {PasswordKey, VerifiedPasswordKey, OldPasswordKey}) {
            // Only keys this panel started with are blanked; inserting the others would add
            // parameters it never had. The hint and the keychain choice are left alone.
            if (parameters.contains(key))
                parameters.insert(key, QString());
        }
        m_controller->setContent(parameters);
    }
    return code;
}

void OGPasswordPanel::ok()
{
    // A field whose edit is refused keeps the panel as it is.
    if (!m_controller->commitEditing())
        return;
    checkInput();
}

void OGPasswordPanel::cancel()
{
    // What is still being edited is dropped, not committed, and checkInput is not called, so a
    // cancel needs no valid input.
    m_controller->discardEditing();
    endRun(ui::Sheet::Cancel);
}

void OGPasswordPanel::endRun(int code)
{
    // Ends the modal run with the code; before the window is built there is nothing to end.
    if (m_window)
        m_window->done(code);
}

void OGPasswordPanel::emptyPasswordFields()
{
    for (const QPointer<QLineEdit>& field : std::as_const(m_passwordFields)) {
        if (!field)
            continue;
        // Must come before clear: through a live binding the empty text could reach the parameter
        // and wipe the password that is read after OK.
        ui::unbind(field, QStringLiteral("value"));
        field->clear();
    }
}

QLabel* OGPasswordPanel::addMessage(QVBoxLayout* column, const QString& text, bool bold)
{
    auto* label = new QLabel(text, m_window);
    label->setWordWrap(true);
    // Plain text, so that characters such as "<" in a message are shown and not taken for markup.
    label->setTextFormat(Qt::PlainText);
    // A fixed width makes the wrapped text as tall as it needs at that width.
    label->setFixedWidth(ColumnWidth);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    column->addWidget(label);
    return label;
}

QFormLayout* OGPasswordPanel::addForm(QVBoxLayout* column)
{
    auto* form = new QFormLayout;
    form->setVerticalSpacing(RowSpacing);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight);
    column->addLayout(form);
    return form;
}

QLineEdit* OGPasswordPanel::addTextField(QFormLayout* form, const QString& label, const QString& key)
{
    auto* field = new QLineEdit(m_window);
    // The parameter's key serves as the object name as well, so a field can be found by the value
    // it edits.
    field->setObjectName(key);
    field->setMinimumWidth(200);
    form->addRow(label, field);
    ui::bind(field, QStringLiteral("value"), m_controller, QStringLiteral("selection.") + key);
    return field;
}

QLineEdit* OGPasswordPanel::addPasswordField(QFormLayout* form, const QString& label, const QString& key)
{
    QLineEdit* field = addTextField(form, label, key);
    field->setEchoMode(QLineEdit::Password);
    // Nothing typed here goes to an input method's history or suggestions.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Only fields listed here are emptied by emptyPasswordFields, so a password field must be made
    // through this method and not through addTextField alone.
    m_passwordFields.append(field);
    return field;
}

QCheckBox* OGPasswordPanel::addKeychainBox(QVBoxLayout* column)
{
    auto* box = new QCheckBox(localized(QStringLiteral("Remember this password in my keychain")), m_window);
    box->setObjectName(UseKeychainKey);
    column->addWidget(box);
    ui::bind(box, QStringLiteral("value"), m_controller, QStringLiteral("selection.") + UseKeychainKey);
    return box;
}

void OGPasswordPanel::refuse(const QString& message, const QString& informativeText, const QStringList& clearedKeys,
                             QLineEdit* focus, std::function<void()> didEnd)
{
    ui::Alert alert(message, ui::formatString(QStringLiteral("%@"), {informativeText}));
    alert.addButton(localized(QStringLiteral("OK")));
    // The sheet's reply arrives through a callback, by which time the panel or the field may have
    // been destroyed; both are held by guarded pointers and tested there.
    QPointer<OGPasswordPanel> alive = this;
    QPointer<QLineEdit> field = focus;
    ui::beginAlertSheet(alert, window(),
                        [alive, clearedKeys, field, didEnd = std::move(didEnd)](const ui::AlertReply&) {
                            if (!alive)
                                return;
                            for (const QString& key : clearedKeys)
                                alive->setParameter(key, QString());
                            if (field) {
                                // Typing goes on in the panel, not in whatever the sheet left active.
                                field->window()->activateWindow();
                                field->setFocus(Qt::OtherFocusReason);
                            }
                            // Runs last, when the refused entries are blank and the focus is back,
                            // so it may change the panel further, as the hint does.
                            if (didEnd)
                                didEnd();
                        });
}

void OGPasswordPanel::refuseInvalidPassword(const QStringList& clearedKeys, QLineEdit* focus,
                                            std::function<void()> didEnd)
{
    refuse(localized(OGAuthenticationController::InvalidPasswordMessage),
           localized(OGAuthenticationController::InvalidPasswordInformativeText), clearedKeys, focus,
           std::move(didEnd));
}

bool OGPasswordPanel::checkNewPassword(QLineEdit* passwordField)
{
    const QString password = parameter(PasswordKey).toString();
    // Emptiness is tested first, as two empty entries would otherwise match. The comparison is
    // exact: "Abc" and "abc" differ.
    if (!password.isEmpty() && password == parameter(VerifiedPasswordKey).toString())
        return true;
    // Both entries are cleared in either case, since the characters are hidden and the user can't
    // see which one was mistyped.
    const QStringList cleared{PasswordKey, VerifiedPasswordKey};
    if (password.isEmpty())
        refuse(
            localized(QStringLiteral("You did not enter a password.")),
            localized(QStringLiteral("To enter a password, type it in the Password and Verify Password text fields.")),
            cleared, passwordField);
    else
        refuse(localized(QStringLiteral("Passwords do not match.")),
               localized(QStringLiteral(
                   "Make sure you enter the same password in both the Password and Verify Password text fields.")),
               cleared, passwordField);
    // Returned at once, without waiting for the user to close the sheet, so the caller must simply
    // leave the panel running.
    return false;
}
