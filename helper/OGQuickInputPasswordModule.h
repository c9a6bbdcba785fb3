#pragma once

#include "platform/ipc/QuickInputMessages.h"

#include "helper/OGQuickInputModule.h"
#include "platform/ui/KeyValue.h"

#include <QPointer>

class QCheckBox;
class QLineEdit;

// A password: a one-line string from the clipboard, chosen when it looks
// like a password (no word, address or domain name; see looksLikePassword).
// It is typed into a masked field, or into a clear one while the helper's
// "show password" preference is on; the two swap, and the focus goes with
// them.
class OGQuickInputPasswordModule : public OGQuickInputModule
{
    Q_OBJECT

public:
    static inline const QString PasswordKey = quickinput::PasswordKey;
    static inline const QString ShowPasswordDefaultsKey = QStringLiteral("OGQuickInputPasswordModuleShowPassword");

    explicit OGQuickInputPasswordModule(const QVariantMap& configuration, QObject* parent = nullptr);

    static bool looksLikePassword(const QString& text);

    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;

    bool showsPassword() const;
    void setShowsPassword(bool shows);
    // The masked field and the clear one; one of them is shown.
    QLineEdit* passwordField();
    QLineEdit* cleartextPasswordField();
    QCheckBox* showPasswordBox();

protected:
    QWidget* loadView() override;

private:
    void showsPasswordDidChange();

    QPointer<QLineEdit> m_passwordField;
    QPointer<QLineEdit> m_cleartextPasswordField;
    QPointer<QCheckBox> m_showPasswordBox;
    ui::KeyValueObservation m_showsPasswordObservation;
};
