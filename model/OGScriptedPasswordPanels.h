#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// A stand-in for the four password panels that answers from a script instead
// of a window: for headless runs and tests. While an instance lives it is
// the factory of OGAuthenticationController, OGSetPasswordController,
// OGChangePasswordController and OGReconcilePasswordController.
//
// Each panel takes the next scripted answer of its kind; with none left it is
// cancelled. Like the real panels, a password that does not validate is
// refused with the invalid-password alert and the panel takes the next answer
// (the panel stays open) — unless validation is switched off, which stands
// for a careless panel that hands back whatever was typed.
class OGScriptedPasswordPanels
{
public:
    enum class Panel { Authentication, SetPassword, ChangePassword, Reconcile };

    struct Answer
    {
        bool cancel = false;
        QString password;
        QString oldPassword;
        QString hint;
        bool useKeychain = false;
    };

    // One run of a panel, as the user would have seen it.
    struct Prompt
    {
        Panel panel;
        unsigned requestReason = 0;
        QString message;
        bool offeredKeychain = false;
        // The invalid-password alerts shown before the panel closed.
        QStringList alerts;
        bool accepted = false;
    };

    OGScriptedPasswordPanels();
    ~OGScriptedPasswordPanels();
    OGScriptedPasswordPanels(const OGScriptedPasswordPanels&) = delete;
    OGScriptedPasswordPanels& operator=(const OGScriptedPasswordPanels&) = delete;

    void enqueue(Panel panel, const Answer& answer);
    void enterPassword(const QString& password, bool useKeychain = false);
    void setPassword(const QString& password, const QString& hint = {}, bool useKeychain = false);
    void changePassword(const QString& oldPassword, const QString& newPassword, const QString& hint = {});
    void reconcile(const QString& oldPassword);
    void cancel(Panel panel);
    // Answers not used yet.
    qsizetype pendingAnswers(Panel panel) const;

    QList<Prompt> prompts() const;
    qsizetype promptCount(Panel panel) const;
    void clearPrompts();

    void setValidatesPasswords(bool validates);

private:
    struct State;
    class Authentication;
    class SetPassword;
    class ChangePassword;
    class Reconcile;
    std::shared_ptr<State> m_state;
};
