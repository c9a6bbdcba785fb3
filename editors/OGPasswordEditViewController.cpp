/*
 * Builds the form of a password item and connects its secret to two line edits, one masked and one
 * in clear text, that take turns at the same place. PasswordObjectController sends reads and
 * writes of the secret through the item's own accessors and leaves other key paths to the base
 * class. setControllerContent() changes the item, and setObservedPassword() then watches it: a
 * changed secret rebinds the masked field a little later, while the loss of the cached clear text
 * returns the form to the masked field at once. Showing, changing and copying the secret first go
 * through cachesCleartext().
 */
#include "editors/OGPasswordEditViewController.h"

#include "editors/OGPasswordClipboard.h"
#include "model/OGPassword.h"

#include "platform/ui/ObjectController.h"
#include "platform/ui/UiLogging.h"
#include "platform/ui/ValidatedItem.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

using objectstore::ObjectRef;

namespace {

// The secret of a password item is a transient, cleartext value that only
// its own accessors may touch: reading it must answer nothing while it is
// locked, and setting it must encrypt. Plain key-value access would read a
// stale cleartext and store a new one unencrypted (and unsaved), so the
// form's fields reach "selection.password" through here.
class PasswordObjectController : public ui::ObjectController
{
public:
    using ui::ObjectController::ObjectController;

    QVariant valueForKeyPath(QStringView keyPath) const override
    {
        // Content that is not an OGPassword falls through to the ordinary lookup below.
        if (keyPath == PasswordKeyPath)
            if (const auto password = std::dynamic_pointer_cast<OGPassword>(ui::KeyValue::toStored(content()))) {
                const QString cleartext = password->password();
                // A null string becomes an invalid QVariant, which lets the masked field show its
                // null placeholder; an empty but non-null string stays a value.
                return cleartext.isNull() ? QVariant() : QVariant(cleartext);
            }
        return ui::ObjectController::valueForKeyPath(keyPath);
    }

    void setValueForKeyPath(QStringView keyPath, const QVariant& value) override
    {
        if (keyPath == PasswordKeyPath)
            if (const auto password = std::dynamic_pointer_cast<OGPassword>(ui::KeyValue::toStored(content()))) {
                // Refused only when the master password is not given: the
                // field then shows the stored secret again.
                if (const auto stored = password->setPassword(value.toString()); !stored)
                    qCInfo(lcUi).noquote() << "password not changed:" << stored.error().localizedDescription();
                // Returns after a refusal too: falling through would store the value by plain
                // key-value access.
                return;
            }
        ui::ObjectController::setValueForKeyPath(keyPath, value);
    }

private:
    static constexpr QStringView PasswordKeyPath = u"selection.password";
};

} // namespace

void OGPasswordEditViewController::registerClass()
{
    registerControllerClass(ClassName, [](const QVariantMap& configuration) -> OGEditViewController* {
        return new OGPasswordEditViewController(configuration);
    });
}

// The deferred call lets an observer ask for a rebinding that runs after the notification is over.
// The three commands are enabled only while an OGPassword is observed, the same condition
// setObservedPassword() applies to the copy and change buttons.
OGPasswordEditViewController::OGPasswordEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGFormEditViewController(configuration, new PasswordObjectController, parent),
      m_rebindLater(this, [this] { rebindSecureField(); })
{
    handleAction(
        QStringLiteral("showHidePassword"), [this](QObject*) { showHidePassword(); },
        [this](ui::ValidatedItem& item) { item.enabled = m_observedPassword != nullptr; });
    handleAction(
        QStringLiteral("changePassword"), [this](QObject*) { changePassword(); },
        [this](ui::ValidatedItem& item) { item.enabled = m_observedPassword != nullptr; });
    handleAction(
        QStringLiteral("copyPassword"), [this](QObject*) { copyPassword(); },
        [this](ui::ValidatedItem& item) { item.enabled = m_observedPassword != nullptr; });
}

OGPasswordEditViewController::~OGPasswordEditViewController()
{
    // The deferred call and the observers both capture this controller, so neither may fire once
    // it is gone.
    m_rebindLater.cancel();
    if (m_observedPassword)
        for (objectstore::ObservationToken token : std::as_const(m_passwordObservations))
            m_observedPassword->removeObserver(token);
}

void OGPasswordEditViewController::addFormFields(QFormLayout* form)
{
    addTextField(form, "Name:", QStringLiteral("name"));
    addTextField(form, "Location:", QStringLiteral("location"));
    addTextField(form, "Account:", QStringLiteral("account"));

    QHBoxLayout* line = addCompoundRow(form, "Password:");
    m_passwordField = new QLineEdit;
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_clearTextPasswordField = new QLineEdit;
    m_clearTextPasswordField->setObjectName(QStringLiteral("clearTextPasswordField"));
    // Matches the initial m_passwordVisible of false; setPasswordVisible() swaps the two fields
    // from here on.
    m_clearTextPasswordField->setVisible(false);
    line->addWidget(m_passwordField, 1);
    line->addWidget(m_clearTextPasswordField, 1);
    m_showHidePasswordButton = addRowButton(line, "Show", QStringLiteral("showHidePasswordButton"));
    QHBoxLayout* commands = addCompoundRow(form, "");
    m_copyPasswordButton = addRowButton(commands, "Copy Password", QStringLiteral("copyPasswordButton"));
    m_changePasswordButton = addRowButton(commands, "Change Password…", QStringLiteral("changePasswordButton"));
    commands->addStretch(1);

    for (QLineEdit* field : {m_passwordField.data(), m_clearTextPasswordField.data()}) {
        // textEdited comes from the user's typing and not from setText(), so a value filled in by
        // program does not mark the field as being edited. setPasswordVisible() relies on this to
        // decide whether there is something to commit.
        connect(field, &QLineEdit::textEdited, this, [this, field] { m_passwordFieldBeingEdited = field; });
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (m_passwordFieldBeingEdited == field)
                m_passwordFieldBeingEdited = nullptr;
        });
    }
    connect(m_showHidePasswordButton, &QPushButton::clicked, this, [this] { showHidePassword(); });
    connect(m_copyPasswordButton, &QPushButton::clicked, this, [this] { copyPassword(); });
    connect(m_changePasswordButton, &QPushButton::clicked, this, [this] { changePassword(); });
    // The clear field is bound once and needs no placeholder. The masked one goes through
    // rebindSecureField(), which did nothing if an item was set before the fields existed and so
    // has to run now.
    bindToSelection(m_clearTextPasswordField, QStringLiteral("value"), QStringLiteral("password"));
    rebindSecureField();
}

void OGPasswordEditViewController::viewDidLoad()
{
    OGFormEditViewController::viewDidLoad();
    // The clear text never outlives the window it was shown in.
    view()->installEventFilter(this);
    watchWindow();
}

void OGPasswordEditViewController::watchWindow()
{
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    if (window == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    if (window && window != view())
        window->installEventFilter(this);
}

bool OGPasswordEditViewController::eventFilter(QObject* watched, QEvent* event)
{
    // A new parent or a showing can put the view into another window, and Close is sent to the
    // window rather than to a view inside it, so the window is looked up again.
    if (isViewLoaded() && watched == view() && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        watchWindow();
    if (event->type() == QEvent::Close && isViewLoaded() && watched == view()->window())
        setPasswordVisible(false);
    return OGFormEditViewController::eventFilter(watched, event);
}

void OGPasswordEditViewController::setControllerContent(const ObjectRef& object)
{
    // For another item the content is emptied and the masked field brought back before the new
    // content is set, so the new secret does not appear in clear text because the last one did.
    // Setting the same item again leaves the visible field as it is.
    if (object != controllerContent()) {
        OGFormEditViewController::setControllerContent(nullptr);
        setPasswordVisible(false);
    }
    OGFormEditViewController::setControllerContent(object);
    // The cast gives null for no object and for other kinds of object, which ends the observation
    // and disables the buttons.
    setObservedPassword(std::dynamic_pointer_cast<OGPassword>(object));
}

void OGPasswordEditViewController::setObservedPassword(const std::shared_ptr<OGPassword>& password)
{
    // The tokens belong to the item observed so far, so they are removed before m_observedPassword
    // is replaced.
    if (m_observedPassword)
        for (objectstore::ObservationToken token : std::as_const(m_passwordObservations))
            m_observedPassword->removeObserver(token);
    m_passwordObservations.clear();
    m_observedPassword = password;
    if (password) {
        // No old or new values: the caching state is computed, not stored.
        const auto changed = [this](const objectstore::KeyValueChange& change) { observedPasswordChanged(change); };
        m_passwordObservations.append(password->observe(u"password", changed, 0));
        m_passwordObservations.append(password->observe(u"cachingCleartextPassword", changed, 0));
    }
    // The buttons are null until the form is built, as an item can be set before the view is
    // loaded.
    for (QPushButton* button : {m_copyPasswordButton.data(), m_changePasswordButton.data()})
        if (button)
            button->setEnabled(password != nullptr);
    rebindSecureField();
}

// Handles both observed keys. A change of the caching state matters only when the clear text has
// gone; when it has just become available, nothing is shown unasked.
void OGPasswordEditViewController::observedPasswordChanged(const objectstore::KeyValueChange& change)
{
    if (change.keyPath == u"password") {
        // Whether bullets stand for the secret may have changed; not while
        // the model is still telling everyone of the change.
        m_rebindLater.schedule();
    } else if (m_observedPassword && !m_observedPassword->isCachingCleartextPassword()) {
        setPasswordVisible(false);
    }
}

void OGPasswordEditViewController::rebindSecureField()
{
    if (!m_passwordField)
        return;
    // Unbinding comes before clearFocus(), because losing the focus can make a line edit emit
    // editingFinished.
    ui::unbind(m_passwordField, QStringLiteral("value"));
    // A half-typed secret would be shown over the new one: editing ends.
    const bool hadFocus = hasFocusIn(m_passwordField);
    if (hadFocus)
        m_passwordField->clearFocus();
    ui::BindingOptions options;
    options.allowsEditingMultipleValuesSelection = true;
    options.conditionallySetsEditable = true;
    options.raisesForNotApplicableKeys = true;
    // The placeholder is settled when the binding is made, hence the rebinding after each change
    // of the secret: an item that was empty and gets its first password needs bullets from then
    // on, and one whose password is emptied must lose them.
    if (m_observedPassword && m_observedPassword->hasNonEmptyPassword())
        options.nullPlaceholder = MaskedPasswordPlaceholder;
    bindToSelection(m_passwordField, QStringLiteral("value"), QStringLiteral("password"), options);
    // The field keeps the focus, now over the new value: Change Password on
    // a locked item decrypts it, and the focus it gave the field must not be
    // taken away a moment later.
    if (hadFocus) {
        m_passwordField->setFocus(Qt::OtherFocusReason);
        m_passwordField->selectAll();
    }
}

// Not a plain query, since it may prompt. Code that only wants to know the state calls
// isCachingCleartextPassword(), as observedPasswordChanged() does.
bool OGPasswordEditViewController::cachesCleartext() const
{
    return m_observedPassword && m_observedPassword->cacheCleartextPassword();
}

bool OGPasswordEditViewController::hasFocusIn(QLineEdit* field) const
{
    return field && field->hasFocus();
}

void OGPasswordEditViewController::setPasswordVisible(bool visible)
{
    if (visible == m_passwordVisible)
        return;
    // Only showing needs the clear text; hiding must work without a prompt, also when the item has
    // just been locked.
    if (visible && !cachesCleartext())
        return;
    QLineEdit* hidden = visible ? m_passwordField : m_clearTextPasswordField;
    QLineEdit* shown = visible ? m_clearTextPasswordField : m_passwordField;
    // Read before the swap, because hiding a widget takes the focus away from it.
    const bool focusWasInHidden = hasFocusIn(hidden);
    // Text still being typed is committed before the swap, since the other field shows the item's
    // value and not what was typed here.
    if (m_passwordFieldBeingEdited)
        objectController()->commitEditing();
    m_passwordVisible = visible;
    // Without a loaded form there are no fields to swap; the flag and the signal still change.
    if (shown && hidden) {
        shown->setVisible(true);
        hidden->setVisible(false);
        if (focusWasInHidden)
            shown->setFocus(Qt::OtherFocusReason);
    }
    if (m_showHidePasswordButton)
        m_showHidePasswordButton->setText(localized(visible ? "Hide" : "Show"));
    emit passwordVisibleChanged(visible);
}

void OGPasswordEditViewController::showHidePassword()
{
    setPasswordVisible(!m_passwordVisible);
}

void OGPasswordEditViewController::changePassword()
{
    // The clear text is obtained before the focus moves, so a refused master password leaves the
    // focus where it was.
    if (!cachesCleartext())
        return;
    // isHidden() tells whether the field itself was hidden, so the choice is right even while the
    // window is not on screen; isVisible() would be false for both fields then.
    QLineEdit* field =
        m_passwordField && !m_passwordField->isHidden() ? m_passwordField.data() : m_clearTextPasswordField.data();
    if (field) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
}

void OGPasswordEditViewController::copyPassword()
{
    // Also false when no item is observed, which is why the pointer can be used below without a
    // check of its own.
    if (!cachesCleartext())
        return;
    OGPasswordClipboard::shared().copySecret(m_observedPassword->password());
}
