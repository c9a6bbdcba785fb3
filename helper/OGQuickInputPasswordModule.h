#pragma once

#include "helper/OGQuickInputModule.h"

#include <QPointer>

class QCheckBox;
class QLineEdit;

// A password: a one-line string from the clipboard, chosen when it looks
// like a password (no word, address or domain name; see looksLikePassword).
class OGQuickInputPasswordModule : public OGQuickInputModule
{
    Q_OBJECT

public:
    static inline const QString PasswordKey = QStringLiteral("password");
    static inline const QString ShowPasswordDefaultsKey = QStringLiteral("OGQuickInputPasswordModuleShowPassword");

    explicit OGQuickInputPasswordModule(const QVariantMap& configuration, QObject* parent = nullptr);

    static bool looksLikePassword(const QString& text);

    bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const override;
    void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments) override;
    void resetParameters() override;
    bool commitEditing() override;

    bool showsPassword() const;
    void setShowsPassword(bool shows);
    QLineEdit* passwordField();

protected:
    QWidget* loadView() override;

private:
    QPointer<QLineEdit> m_passwordField;
    QPointer<QCheckBox> m_showPasswordBox;
};
