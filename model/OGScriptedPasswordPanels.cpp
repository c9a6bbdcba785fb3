/*
 * Installs factories for the password panels whose runModal() opens no window and takes its
 * replies from queues. The scripting calls fill one queue per panel kind, a panel made by a
 * factory hands its acceptance test to State::run(), and that loop uses up answers and records one
 * Prompt per run. The script object, the factories and the panels share one State. Answers have to
 * be queued before runModal() is called, because the loop does not wait: an empty queue ends it as
 * a cancel.
 */
#include "model/OGScriptedPasswordPanels.h"

#include "model/OGAuthenticationController.h"
#include "model/OGChangePasswordController.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGReconcilePasswordController.h"
#include "model/OGSetPasswordController.h"

#include <QHash>
#include <optional>

// Held through shared_ptr by the script object, the factory closures and the panels, so a panel
// that outlives the script object still has its queues and prompt list. Access is not locked, so
// they have to be used from one thread.
struct OGScriptedPasswordPanels::State
{
    QHash<int, QList<Answer>> answers;
    QList<Prompt> prompts;
    bool validates = true;

    // Removes the oldest answer queued for this panel kind, so replies come out in the order they
    // were added. An empty queue gives nullopt, which ends the loop in run().
    std::optional<Answer> next(Panel panel)
    {
        auto& queue = answers[int(panel)];
        if (queue.isEmpty())
            return std::nullopt;
        return queue.takeFirst();
    }

    // Runs one panel: answers are taken until one is accepted, cancelled or
    // none is left.
    template <typename Accepts> std::optional<Answer> run(Prompt prompt, Accepts accepts)
    {
        // Stays empty on a cancel and on an exhausted queue, so both end as not accepted. For
        // example, a wrong answer followed by a right one gives one alert, accepted true and two
        // answers used; a wrong one alone gives one alert and accepted false.
        std::optional<Answer> result;
        while (auto answer = next(prompt.panel)) {
            if (answer->cancel)
                break;
            // With validates off the test is not even called, so a wrong or empty password is
            // accepted too.
            if (validates && !accepts(*answer)) {
                prompt.alerts.append(OGAuthenticationController::InvalidPasswordMessage + QLatin1Char(' ')
                                     + OGAuthenticationController::InvalidPasswordInformativeText);
                continue;
            }
            result = answer;
            break;
        }
        prompt.accepted = result.has_value();
        // The prompt is this function's own copy, so its alerts and outcome reach the list only
        // here, once the run has ended.
        prompts.append(prompt);
        return result;
    }
};

class OGScriptedPasswordPanels::Authentication : public OGAuthenticationController
{
public:
    Authentication(std::shared_ptr<State> state, std::shared_ptr<OGEncryptionKey> key, unsigned reason)
        : m_state(std::move(state)), m_key(std::move(key)), m_reason(reason)
    {
    }
    int runModal() override
    {
        Prompt prompt{Panel::Authentication,
                      m_reason,
                      messageForRequestReason(m_reason),
                      offersKeychainChoice(m_reason, OGEncryptionKeyServices::applicationPasswordStoredInKeychain()),
                      {},
                      false};
        const bool offered = prompt.offeredKeychain;
        // A panel without a key refuses every typed password while validation is on.
        m_answer = m_state->run(
            prompt, [this](const Answer& answer) { return m_key && m_key->validatePassword(answer.password); });
        // A choice the panel did not offer cannot have been made, so a scripted useKeychain is
        // dropped here.
        if (m_answer && !offered)
            m_answer->useKeychain = false;
        return m_answer ? 1 : 0;
    }
    QString password() const override { return m_answer ? m_answer->password : QString(); }
    bool useKeychain() const override { return m_answer && m_answer->useKeychain; }

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<OGEncryptionKey> m_key;
    unsigned m_reason;
    std::optional<Answer> m_answer;
};

class OGScriptedPasswordPanels::SetPassword : public OGSetPasswordController
{
public:
    explicit SetPassword(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    int runModal() override
    {
        // There is no key to test against, so only an empty password is refused; the hint is not
        // looked at.
        m_answer = m_state->run(Prompt{Panel::SetPassword, 0, {}, true, {}, false},
                                [](const Answer& answer) { return !answer.password.isEmpty(); });
        return m_answer ? 1 : 0;
    }
    QString password() const override { return m_answer ? m_answer->password : QString(); }
    QString passwordHint() const override { return m_answer ? m_answer->hint : QString(); }
    bool useKeychain() const override { return m_answer && m_answer->useKeychain; }

private:
    std::shared_ptr<State> m_state;
    std::optional<Answer> m_answer;
};

class OGScriptedPasswordPanels::ChangePassword : public OGChangePasswordController
{
public:
    ChangePassword(std::shared_ptr<State> state, QList<std::shared_ptr<OGEncryptionKey>> keys)
        : m_state(std::move(state)), m_keys(std::move(keys))
    {
    }
    int runModal() override
    {
        // One key that the old password opens is enough, and null keys are skipped. With no keys
        // every answer is refused while validation is on. The new password is not tested, even
        // when empty.
        m_answer = m_state->run(Prompt{Panel::ChangePassword, 0, {}, false, {}, false}, [this](const Answer& answer) {
            for (const auto& key : m_keys)
                if (key && key->validatePassword(answer.oldPassword))
                    return true;
            return false;
        });
        return m_answer ? 1 : 0;
    }
    QString oldPassword() const override { return m_answer ? m_answer->oldPassword : QString(); }
    QString password() const override { return m_answer ? m_answer->password : QString(); }
    QString passwordHint() const override { return m_answer ? m_answer->hint : QString(); }

private:
    std::shared_ptr<State> m_state;
    QList<std::shared_ptr<OGEncryptionKey>> m_keys;
    std::optional<Answer> m_answer;
};

class OGScriptedPasswordPanels::Reconcile : public OGReconcilePasswordController
{
public:
    Reconcile(std::shared_ptr<State> state, std::shared_ptr<OGEncryptionKey> key)
        : m_state(std::move(state)), m_key(std::move(key))
    {
    }
    int runModal() override
    {
        m_answer = m_state->run(Prompt{Panel::Reconcile, 0, {}, false, {}, false}, [this](const Answer& answer) {
            return m_key && m_key->validatePassword(answer.oldPassword);
        });
        return m_answer ? 1 : 0;
    }
    QString oldPassword() const override { return m_answer ? m_answer->oldPassword : QString(); }

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<OGEncryptionKey> m_key;
    std::optional<Answer> m_answer;
};

OGScriptedPasswordPanels::OGScriptedPasswordPanels() : m_state(std::make_shared<State>())
{
    // The closures capture the shared state and not this, so none of them refers to the script
    // object itself.
    const auto state = m_state;
    OGAuthenticationController::setFactory([state](const std::shared_ptr<OGEncryptionKey>& key, unsigned reason) {
        return std::unique_ptr<OGAuthenticationController>(new Authentication(state, key, reason));
    });
    OGSetPasswordController::setFactory(
        [state] { return std::unique_ptr<OGSetPasswordController>(new SetPassword(state)); });
    OGChangePasswordController::setFactory([state](const QList<std::shared_ptr<OGEncryptionKey>>& keys) {
        return std::unique_ptr<OGChangePasswordController>(new ChangePassword(state, keys));
    });
    OGReconcilePasswordController::setFactory([state](const std::shared_ptr<OGEncryptionKey>& key) {
        return std::unique_ptr<OGReconcilePasswordController>(new Reconcile(state, key));
    });
}

OGScriptedPasswordPanels::~OGScriptedPasswordPanels()
{
    // An empty function clears each factory; whatever was installed before the constructor ran is
    // not put back.
    OGAuthenticationController::setFactory({});
    OGSetPasswordController::setFactory({});
    OGChangePasswordController::setFactory({});
    OGReconcilePasswordController::setFactory({});
}

void OGScriptedPasswordPanels::enqueue(Panel panel, const Answer& answer)
{
    m_state->answers[int(panel)].append(answer);
}

void OGScriptedPasswordPanels::enterPassword(const QString& password, bool useKeychain)
{
    Answer answer;
    answer.password = password;
    answer.useKeychain = useKeychain;
    enqueue(Panel::Authentication, answer);
}

void OGScriptedPasswordPanels::setPassword(const QString& password, const QString& hint, bool useKeychain)
{
    Answer answer;
    answer.password = password;
    answer.hint = hint;
    answer.useKeychain = useKeychain;
    enqueue(Panel::SetPassword, answer);
}

void OGScriptedPasswordPanels::changePassword(const QString& oldPassword, const QString& newPassword,
                                              const QString& hint)
{
    Answer answer;
    answer.oldPassword = oldPassword;
    answer.password = newPassword;
    answer.hint = hint;
    enqueue(Panel::ChangePassword, answer);
}

void OGScriptedPasswordPanels::reconcile(const QString& oldPassword)
{
    Answer answer;
    answer.oldPassword = oldPassword;
    enqueue(Panel::Reconcile, answer);
}

// Ends just one run: answers queued behind it wait for the next panel of that kind.
void OGScriptedPasswordPanels::cancel(Panel panel)
{
    Answer answer;
    answer.cancel = true;
    enqueue(panel, answer);
}

qsizetype OGScriptedPasswordPanels::pendingAnswers(Panel panel) const
{
    return m_state->answers.value(int(panel)).size();
}

QList<OGScriptedPasswordPanels::Prompt> OGScriptedPasswordPanels::prompts() const
{
    return m_state->prompts;
}

qsizetype OGScriptedPasswordPanels::promptCount(Panel panel) const
{
    return std::count_if(m_state->prompts.begin(), m_state->prompts.end(),
                         [panel](const Prompt& prompt) { return prompt.panel == panel; });
}

void OGScriptedPasswordPanels::clearPrompts()
{
    // Drops only the record of past runs; queued answers and the validation switch stay.
    m_state->prompts.clear();
}

void OGScriptedPasswordPanels::setValidatesPasswords(bool validates)
{
    // Read again for each answer, so the change also reaches panels that already exist.
    m_state->validates = validates;
}
