/*
 * Recognizes a serial number on the clipboard and edits it together with its owner's name,
 * organization and e-mail address, all bound to the module's parameters. resetParameters puts in
 * the owner's default values and prefilling then sets the number alone, so the reset has to come
 * first. From construction to destruction an observer refills the e-mail choices when the address
 * card changes.
 */
#include "helper/OGQuickInputSerialNumberModule.h"

#include "appkit/text/OGSpellChecker.h"
#include "editors/OGSerialNumberEditViewController.h"
#include "model/OGAddressBookCard.h"
#include "model/OGSerialNumber.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>

OGQuickInputSerialNumberModule::OGQuickInputSerialNumberModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
    m_cardObservation =
        NotificationCenter::defaultCenter().addObserver(OGAddressBookCard::DidChangeNotification, nullptr,
                                                        [this](const Notification&) { refreshEmailAddressComboBox(); });
}

OGQuickInputSerialNumberModule::~OGQuickInputSerialNumberModule()
{
    // The callback uses this object's combo box, so it is taken off before the members go.
    m_cardObservation.reset();
}

bool OGQuickInputSerialNumberModule::looksLikeSerialNumber(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.isEmpty())
        return false;
    // Only ASCII letters, digits and hyphens may occur; one inner blank, dot or underscore is
    // enough to refuse the text.
    for (const QChar c : lower) {
        if (!(c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    // Two hyphens settle it without the dictionary, unless the second ends the text. In
    // "ab12-cd34-ef56" they stand at 4 and 9 of 14 characters, so it is accepted; in "ab-cd-" the
    // second is the last character, and the spell checker decides, as it does for text with one
    // hyphen or none.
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
    // The text was trimmed, so a line break at its end does no harm; only one inside rules it out.
    // Such a text can be filled in without asking to be chosen.
    return looks
           || (!trimmed.isEmpty() && !trimmed.contains(QLatin1Char('\n')) && !trimmed.contains(QLatin1Char('\r')));
}

void OGQuickInputSerialNumberModule::prefillWithPasteboard(const QMimeData* pasteboard, QString*, QString*)
{
    setParameter(SerialNumberKey, pasteboardString(pasteboard).trimmed());
}

void OGQuickInputSerialNumberModule::resetParameters()
{
    // The owner is the user, unless told otherwise.
    setParameters(OGSerialNumberGetDefaultValuesByScrapingAddressBook());
}

void OGQuickInputSerialNumberModule::refreshEmailAddressComboBox()
{
    OGSerialNumberEditViewController::fillEmailAddressChoices(m_ownerEmailComboBox);
}

QLineEdit* OGQuickInputSerialNumberModule::serialNumberField()
{
    view();
    return m_serialNumberField;
}

QComboBox* OGQuickInputSerialNumberModule::ownerEmailComboBox()
{
    view();
    return m_ownerEmailComboBox;
}

QWidget* OGQuickInputSerialNumberModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    m_serialNumberField = new QLineEdit(view);
    m_serialNumberField->setObjectName(QStringLiteral("serialNumberField"));
    m_ownerNameField = new QLineEdit(view);
    m_ownerNameField->setObjectName(QStringLiteral("ownerNameField"));
    m_organizationField = new QLineEdit(view);
    m_organizationField->setObjectName(QStringLiteral("organizationField"));
    m_ownerEmailComboBox = new QComboBox(view);
    m_ownerEmailComboBox->setObjectName(QStringLiteral("ownerEmailComboBox"));
    m_ownerEmailComboBox->setEditable(true);
    // A choice fills the field; what is typed never joins the list.
    m_ownerEmailComboBox->setInsertPolicy(QComboBox::NoInsert);
    layout->addRow(ui::localizedString(QStringLiteral("Serial Number:")), m_serialNumberField);
    layout->addRow(ui::localizedString(QStringLiteral("Owner:")), m_ownerNameField);
    layout->addRow(ui::localizedString(QStringLiteral("Organization:")), m_organizationField);
    layout->addRow(ui::localizedString(QStringLiteral("E-mail:")), m_ownerEmailComboBox);
    // The choices are there before the binding below puts the owner's address into the field.
    refreshEmailAddressComboBox();

    const std::pair<QWidget*, QString> fields[] = {
        {m_serialNumberField, SerialNumberKey},
        {m_ownerNameField, OwnerNameKey},
        {m_organizationField, OrganizationKey},
        {m_ownerEmailComboBox, OwnerEmailKey},
    };
    // Each parameter key doubles as the key path under the controller's selection. Unlike the
    // password's fields these do not ask for continuous updates, so editing has to be committed
    // before the parameters are read.
    for (const auto& [field, key] : fields)
        ui::bind(field, QStringLiteral("value"), objectController(), QStringLiteral("selection.") + key);
    return view;
}
