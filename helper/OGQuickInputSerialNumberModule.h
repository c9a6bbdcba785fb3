#pragma once

#include "platform/ipc/QuickInputMessages.h"

#include "helper/OGQuickInputModule.h"
#include "platform/core/NotificationCenter.h"

#include <QPointer>

class QComboBox;
class QLineEdit;

// A serial number with its owner: the number from a one-line string on the
// clipboard, chosen when it looks like one (see looksLikeSerialNumber); the
// owner's fields start from the user's own card, and its e-mail field offers
// every address of that card, kept current when the card changes.
class OGQuickInputSerialNumberModule : public OGQuickInputModule
{
    Q_OBJECT

public:
    static inline const QString SerialNumberKey = quickinput::SerialNumberKey;
    static inline const QString OwnerNameKey = quickinput::OwnerNameKey;
    static inline const QString OrganizationKey = quickinput::OrganizationKey;
    static inline const QString OwnerEmailKey = quickinput::OwnerEmailKey;

    explicit OGQuickInputSerialNumberModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGQuickInputSerialNumberModule() override;

    static bool looksLikeSerialNumber(const QString& text);

    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;
    void resetParameters() override;

    QLineEdit* serialNumberField();
    QComboBox* ownerEmailComboBox();

protected:
    QWidget* loadView() override;

private:
    void refreshEmailAddressComboBox();

    QPointer<QLineEdit> m_serialNumberField;
    QPointer<QLineEdit> m_ownerNameField;
    QPointer<QLineEdit> m_organizationField;
    QPointer<QComboBox> m_ownerEmailComboBox;
    NotificationCenter::Token m_cardObservation;
};
