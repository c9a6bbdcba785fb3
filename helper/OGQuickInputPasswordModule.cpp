/*
 * Judges whether the clipboard holds a password and edits it in two line fields bound to the same
 * parameter, one masked and one clear. The checkbox writes a helper preference, and an observation
 * of that preference, not the checkbox itself, swaps the fields, so a change made elsewhere works
 * as well. loadView makes the fields, binds them and starts the observation; the accessors go
 * through view() first for that reason.
 */
#include "helper/OGQuickInputPasswordModule.h"

#include "appkit/text/OGSpellChecker.h"
#include "helper/OGQuickInputHelperDefaults.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UserDefaultsController.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>

namespace quickinputpassword {

// The checkbox's binding, the observation, the getter and the setter share this path; they must
// agree on it for the swap to work.
QString showsPasswordKeyPath()
{
    return QStringLiteral("values.") + OGQuickInputPasswordModule::ShowPasswordDefaultsKey;
}

} // namespace quickinputpassword

OGQuickInputPasswordModule::OGQuickInputPasswordModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

// Works by exclusion: what survives the checks counts as a password. "hello" fails by its length,
// and "a1b2-c3d4-e5f6" by its two hyphens, the form looksLikeSerialNumber accepts; a single hyphen
// is allowed.
bool OGQuickInputPasswordModule::looksLikePassword(const QString& text)
{
    if (text.size() < 8 || text.size() > 31)
        return false;
    for (const QChar c : text) {
        if (c.unicode() > 0x7f || c.isSpace())
            return false;
    }
    if (text.count(QLatin1Char('-')) > 1)
        return false;
    // The patterns know capitals only, so the text is upper-cased before matching. "example.com"
    // is refused as a domain, while "pass.word1" goes on, because its last part is too long and
    // holds a digit.
    static const QRegularExpression email(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}")));
    static const QRegularExpression domain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9.-]+\\.[A-Z]{2,4}")));
    const QString upper = text.toUpper();
    if (email.match(upper).hasMatch() || domain.match(upper).hasMatch())
        return false;
    // One word the dictionary knows is a word, not a password.
    const auto checker = OGSpellChecker::shared();
    // Text with several words, or with none, is not refused here, whatever its spelling.
    if (OGSpellChecker::wordRanges(text).size() == 1 && checker->misspelledRanges(text).isEmpty())
        return false;
    return true;
}

namespace quickinputpassword {

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace quickinputpassword

bool OGQuickInputPasswordModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    const QString text = pasteboardString(pasteboard);
    // A one-line text may be filled in as a password, but only a likely one asks to be chosen:
    // "two words" can, yet does not ask.
    const bool looks = !text.isEmpty() && looksLikePassword(text);
    if (shouldSelect)
        *shouldSelect = looks;
    return looks || (!text.isEmpty() && !quickinputpassword::hasLineBreak(text));
}

void OGQuickInputPasswordModule::prefillWithPasteboard(const QMimeData* pasteboard, QString*, QString*)
{
    // Taken as it stands, outer blanks included, unlike the serial number, which is trimmed.
    setParameter(PasswordKey, pasteboardString(pasteboard));
}

bool OGQuickInputPasswordModule::showsPassword() const
{
    return OGQuickInputHelperDefaults::controller()
        .valueForKeyPath(quickinputpassword::showsPasswordKeyPath())
        .toBool();
}

void OGQuickInputPasswordModule::setShowsPassword(bool shows)
{
    // Writing the preference is enough; the observation made in loadView swaps the fields.
    OGQuickInputHelperDefaults::controller().setValueForKeyPath(quickinputpassword::showsPasswordKeyPath(), shows);
}

void OGQuickInputPasswordModule::showsPasswordDidChange()
{
    if (!m_passwordField)
        return;
    const bool shows = showsPassword();
    QLineEdit* shown = shows ? m_cleartextPasswordField : m_passwordField;
    QLineEdit* hidden = shows ? m_passwordField : m_cleartextPasswordField;
    // isVisibleTo the parent leaves out whether the panel itself is on screen, so the test also
    // holds while the module is hidden.
    if (shown->isVisibleTo(shown->parentWidget()) && !hidden->isVisibleTo(hidden->parentWidget()))
        return;
    // Shown before the other is hidden, so that there is a visible field to hand the focus to.
    shown->setVisible(true);
    // Typing goes on in the field that takes the other's place.
    if (hidden->hasFocus()) {
        // The typed text goes into the shared parameter first, so that the cursor position fits
        // the text of the field taking over.
        objectController()->commitEditing();
        shown->setFocus(Qt::OtherFocusReason);
        shown->setCursorPosition(hidden->cursorPosition());
    }
    hidden->setVisible(false);
}

QLineEdit* OGQuickInputPasswordModule::passwordField()
{
    view();
    return m_passwordField;
}

QLineEdit* OGQuickInputPasswordModule::cleartextPasswordField()
{
    view();
    return m_cleartextPasswordField;
}

QCheckBox* OGQuickInputPasswordModule::showPasswordBox()
{
    view();
    return m_showPasswordBox;
}

QWidget* OGQuickInputPasswordModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    auto* fields = new QWidget(view);
    auto* fieldsLayout = new QHBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    m_passwordField = new QLineEdit(fields);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_cleartextPasswordField = new QLineEdit(fields);
    m_cleartextPasswordField->setObjectName(QStringLiteral("cleartextPasswordField"));
    fieldsLayout->addWidget(m_passwordField);
    fieldsLayout->addWidget(m_cleartextPasswordField);
    m_showPasswordBox = new QCheckBox(ui::localizedString(QStringLiteral("Show password")), view);
    m_showPasswordBox->setObjectName(QStringLiteral("showPasswordBox"));
    // A click on the box leaves the focus in the password field, which showsPasswordDidChange
    // needs in order to pass it on.
    m_showPasswordBox->setFocusPolicy(Qt::TabFocus);
    layout->addRow(ui::localizedString(QStringLiteral("Password:")), fields);
    layout->addRow(QString(), m_showPasswordBox);

    // Both fields show the one value, as typed, so either can take over.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    const QString password = QStringLiteral("selection.") + PasswordKey;
    ui::bind(m_passwordField, QStringLiteral("value"), objectController(), password, continuous);
    ui::bind(m_cleartextPasswordField, QStringLiteral("value"), objectController(), password, continuous);
    ui::UserDefaultsController& defaults = OGQuickInputHelperDefaults::controller();
    ui::bind(m_showPasswordBox, QStringLiteral("value"), &defaults, quickinputpassword::showsPasswordKeyPath());
    // The pair starts out masked; the call at the end swaps it when the stored preference says so.
    m_cleartextPasswordField->setVisible(false);
    m_showsPasswordObservation =
        ui::KeyValue::observe(ui::KeyValue::fromObject(&defaults), quickinputpassword::showsPasswordKeyPath(),
                              [this] { showsPasswordDidChange(); });
    showsPasswordDidChange();
    return view;
}
