#include "helper/OGQuickInputSerialNumberModule.h"

#include "appkit/text/OGSpellChecker.h"
#include "model/OGSerialNumber.h"
#include "platform/ui/Strings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>

OGQuickInputSerialNumberModule::OGQuickInputSerialNumberModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

bool OGQuickInputSerialNumberModule::looksLikeSerialNumber(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.isEmpty())
        return false;
    for (const QChar c : lower) {
        if (!(c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    const qsizetype first = lower.indexOf(QLatin1Char('-'));
    const qsizetype second = first < 0 ? -1 : lower.indexOf(QLatin1Char('-'), first + 1);
    if (second >= 0 && second != lower.size() - 1)
        return true;
    // A real word is not a serial number.
    return !OGSpellChecker::shared()->misspelledRanges(lower).isEmpty();
}

bool OGQuickInputSerialNumberModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    const QString text = pasteboardString(pasteboard);
    const QString trimmed = text.trimmed();
    const bool looks = looksLikeSerialNumber(trimmed);
    if (shouldSelect)
        *shouldSelect = looks;
    return looks
           || (!trimmed.isEmpty() && !trimmed.contains(QLatin1Char('\n')) && !trimmed.contains(QLatin1Char('\r')));
}

void OGQuickInputSerialNumberModule::prefillWithPasteboard(const QMimeData* pasteboard, QString*, QString*)
{
    setParameter(SerialNumberKey, pasteboardString(pasteboard).trimmed());
    showParameters();
}

void OGQuickInputSerialNumberModule::resetParameters()
{
    setParameters(OGSerialNumberGetDefaultValuesByScrapingAddressBook());
    view();
    showParameters();
}

void OGQuickInputSerialNumberModule::showParameters()
{
    const QVariantMap values = parameters();
    m_serialNumberField->setText(values.value(SerialNumberKey).toString());
    m_ownerNameField->setText(values.value(OwnerNameKey).toString());
    m_organizationField->setText(values.value(OrganizationKey).toString());
    m_ownerEmailComboBox->setEditText(values.value(OwnerEmailKey).toString());
}

bool OGQuickInputSerialNumberModule::commitEditing()
{
    if (!m_serialNumberField)
        return true;
    const std::pair<QString, QString> fields[] = {
        {SerialNumberKey, m_serialNumberField->text()},
        {OwnerNameKey, m_ownerNameField->text()},
        {OrganizationKey, m_organizationField->text()},
        {OwnerEmailKey, m_ownerEmailComboBox->currentText()},
    };
    for (const auto& [key, text] : fields) {
        if (text.isEmpty())
            removeParameter(key);
        else
            setParameter(key, text);
    }
    return true;
}

QLineEdit* OGQuickInputSerialNumberModule::serialNumberField()
{
    view();
    return m_serialNumberField;
}

QWidget* OGQuickInputSerialNumberModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    m_serialNumberField = new QLineEdit(view);
    m_serialNumberField->setObjectName(QStringLiteral("serialNumberField"));
    m_ownerNameField = new QLineEdit(view);
    m_organizationField = new QLineEdit(view);
    m_ownerEmailComboBox = new QComboBox(view);
    m_ownerEmailComboBox->setObjectName(QStringLiteral("ownerEmailComboBox"));
    m_ownerEmailComboBox->setEditable(true);
    layout->addRow(ui::localizedString(QStringLiteral("Serial Number:")), m_serialNumberField);
    layout->addRow(ui::localizedString(QStringLiteral("Owner:")), m_ownerNameField);
    layout->addRow(ui::localizedString(QStringLiteral("Organization:")), m_organizationField);
    layout->addRow(ui::localizedString(QStringLiteral("E-mail:")), m_ownerEmailComboBox);
    return view;
}
