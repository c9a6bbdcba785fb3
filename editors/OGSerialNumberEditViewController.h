#pragma once

#include "editors/OGFormEditViewController.h"

#include "platform/core/NotificationCenter.h"

#include <QComboBox>
#include <QPointer>

// The editor of serial numbers: name, owner, owner e-mail, organisation,
// serial number, activation key and comments. The owner e-mail field offers
// the e-mail addresses of the user's own address card, kept current as the
// card changes.
class OGSerialNumberEditViewController : public OGFormEditViewController
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGSerialNumberEditViewController");

    // Adds the class to the editor classes the registry can build.
    static void registerClass();

    explicit OGSerialNumberEditViewController(const QVariantMap& configuration = {}, QObject* parent = nullptr);
    ~OGSerialNumberEditViewController() override;

    QComboBox* ownerEmailComboBox() const { return m_ownerEmailComboBox; }

    // Offers every non-empty e-mail address of the user's card, in its
    // order; nothing without a card.
    void refreshEmailAddressComboBox();
    // The same for any owner's e-mail field (the Quick Input panel's too):
    // the choices change, the field's text stays.
    static void fillEmailAddressChoices(QComboBox* combo);

protected:
    void addFormFields(QFormLayout* form) override;
    void viewDidLoad() override;

private:
    QPointer<QComboBox> m_ownerEmailComboBox;
    NotificationCenter::Token m_cardObservation;
};
