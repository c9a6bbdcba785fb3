/*
 * Builds the form for a serial number and keeps the choices of its owner e-mail combo box in step
 * with the user's own address card. The choices are first filled when the view has loaded, and
 * again on each card change notification. Both paths end in the static fillEmailAddressChoices,
 * which replaces the list but leaves the field's text, bound to "ownerEmail", as it was.
 */
#include "editors/OGSerialNumberEditViewController.h"

#include "model/OGAddressBookCard.h"

#include "platform/core/NotificationCenter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSignalBlocker>

void OGSerialNumberEditViewController::registerClass()
{
    registerControllerClass(ClassName, [](const QVariantMap& configuration) -> OGEditViewController* {
        return new OGSerialNumberEditViewController(configuration);
    });
}

OGSerialNumberEditViewController::OGSerialNumberEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGFormEditViewController(configuration, nullptr, parent)
{
    // The observation starts before the combo box exists. A notification that comes before the
    // form is built finds a null m_ownerEmailComboBox, and fillEmailAddressChoices returns at
    // once.
    m_cardObservation =
        NotificationCenter::defaultCenter().addObserver(OGAddressBookCard::DidChangeNotification, nullptr,
                                                        [this](const Notification&) { refreshEmailAddressComboBox(); });
}

OGSerialNumberEditViewController::~OGSerialNumberEditViewController()
{
    // The callback captures this, so it has to end before the members it reads are destroyed.
    m_cardObservation.reset();
}

void OGSerialNumberEditViewController::addFormFields(QFormLayout* form)
{
    addTextField(form, "Name:", QStringLiteral("name"));
    addTextField(form, "Owner Name:", QStringLiteral("ownerName"));
    m_ownerEmailComboBox = new QComboBox;
    m_ownerEmailComboBox->setObjectName(QStringLiteral("ownerEmailComboBox"));
    m_ownerEmailComboBox->setEditable(true);
    // A choice fills the field; it never adds what was typed to the list.
    m_ownerEmailComboBox->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(localized("Owner E-mail:"), m_ownerEmailComboBox);
    bindToSelection(m_ownerEmailComboBox, QStringLiteral("value"), QStringLiteral("ownerEmail"));
    addTextField(form, "Organization:", QStringLiteral("organization"));
    addTextField(form, "Serial Number:", QStringLiteral("serialNumber"));
    addTextField(form, "Activation Key:", QStringLiteral("activationKey"));
}

void OGSerialNumberEditViewController::viewDidLoad()
{
    OGFormEditViewController::viewDidLoad();
    refreshEmailAddressComboBox();
}

void OGSerialNumberEditViewController::refreshEmailAddressComboBox()
{
    fillEmailAddressChoices(m_ownerEmailComboBox);
}

void OGSerialNumberEditViewController::fillEmailAddressChoices(QComboBox* combo)
{
    if (!combo)
        return;
    QStringList addresses;
    if (const auto card = OGAddressBookCard::meCard())
        for (const OGAddressBookCard::EmailAddress& email : card->emailAddresses)
            if (!email.address.isEmpty())
                addresses.append(email.address);
    // The field's text is the owner's e-mail, whatever the choices are.
    const QString text = combo->currentText();
    // Without the blocker, the steps below would announce passing texts as if the user had entered
    // them: clear() empties the edit field, and adding to an empty combo box can make the first
    // address current.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(addresses);
    // No choice is current afterwards, even if the text equals one of the addresses; the next line
    // puts the saved text back.
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}
