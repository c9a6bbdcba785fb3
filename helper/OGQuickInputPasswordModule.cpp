#include "helper/OGQuickInputPasswordModule.h"

#include "appkit/text/OGSpellChecker.h"
#include "helper/OGQuickInputHelperDefaults.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Strings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>

OGQuickInputPasswordModule::OGQuickInputPasswordModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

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
    static const QRegularExpression email(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}")));
    static const QRegularExpression domain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9.-]+\\.[A-Z]{2,4}")));
    const QString upper = text.toUpper();
    if (email.match(upper).hasMatch() || domain.match(upper).hasMatch())
        return false;
    // One word the dictionary knows is a word, not a password.
    const auto checker = OGSpellChecker::shared();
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
    const bool looks = !text.isEmpty() && looksLikePassword(text);
    if (shouldSelect)
        *shouldSelect = looks;
    return looks || (!text.isEmpty() && !quickinputpassword::hasLineBreak(text));
}

void OGQuickInputPasswordModule::prefillWithPasteboard(const QMimeData* pasteboard, QString*, QString*)
{
    const QString text = pasteboardString(pasteboard);
    setParameter(PasswordKey, text);
    passwordField()->setText(text);
}

void OGQuickInputPasswordModule::resetParameters()
{
    OGQuickInputModule::resetParameters();
    passwordField()->clear();
}

bool OGQuickInputPasswordModule::commitEditing()
{
    if (m_passwordField)
        setParameter(PasswordKey, m_passwordField->text());
    return true;
}

bool OGQuickInputPasswordModule::showsPassword() const
{
    return OGQuickInputHelperDefaults::shared().boolForKey(ShowPasswordDefaultsKey);
}

void OGQuickInputPasswordModule::setShowsPassword(bool shows)
{
    OGQuickInputHelperDefaults::shared().setBool(ShowPasswordDefaultsKey, shows);
    if (m_passwordField)
        m_passwordField->setEchoMode(shows ? QLineEdit::Normal : QLineEdit::Password);
    if (m_showPasswordBox && m_showPasswordBox->isChecked() != shows)
        m_showPasswordBox->setChecked(shows);
}

QLineEdit* OGQuickInputPasswordModule::passwordField()
{
    view();
    return m_passwordField;
}

QWidget* OGQuickInputPasswordModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    m_passwordField = new QLineEdit(view);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_showPasswordBox = new QCheckBox(ui::localizedString(QStringLiteral("Show password")), view);
    m_showPasswordBox->setObjectName(QStringLiteral("showPasswordBox"));
    layout->addRow(ui::localizedString(QStringLiteral("Password:")), m_passwordField);
    layout->addRow(QString(), m_showPasswordBox);
    setShowsPassword(showsPassword());
    connect(m_showPasswordBox, &QCheckBox::toggled, this, [this](bool shows) { setShowsPassword(shows); });
    return view;
}
