#pragma once

#include "model/OGProgressPanelController.h"
#include "platform/core/Error.h"

#include <QStringList>
#include <csignal>
#include <cstdio>

// A windowless progress panel that keeps a record of what the operation did
// with it and, at the n-th call of run(), cancels or kills the process.
class ScriptedProgressPanel final : public OGProgressPanelController
{
public:
    enum class Action { None, Cancel, Kill };
    struct Script
    {
        Action action = Action::None;
        int atRun = 0;
        // Shared by every panel the factory makes.
        int runs = 0;
        QStringList messages;
        QStringList informativeTexts;
        double maxValue = 0;
        double lastValue = 0;
    };

    explicit ScriptedProgressPanel(Script* script) : m_script(script) {}

    static void install(Script* script)
    {
        setFactory([script] { return std::make_unique<ScriptedProgressPanel>(script); });
    }

    QString messageText() const override { return m_message; }
    void setMessageText(const QString& text) override
    {
        m_message = text;
        m_script->messages.append(text);
    }
    QString informativeText() const override { return m_informative; }
    void setInformativeText(const QString& text) override
    {
        m_informative = text;
        m_script->informativeTexts.append(text);
    }
    bool isCancelButtonEnabled() const override { return true; }
    void setCancelButtonEnabled(bool) override {}
    bool progressIsIndeterminate() const override { return m_indeterminate; }
    void setProgressIsIndeterminate(bool indeterminate) override { m_indeterminate = indeterminate; }
    double progressMinValue() const override { return m_min; }
    void setProgressMinValue(double value) override { m_min = value; }
    double progressMaxValue() const override { return m_max; }
    void setProgressMaxValue(double value) override { m_max = m_script->maxValue = value; }
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override { m_value = m_script->lastValue = value; }
    bool isVisible() const override { return m_visible; }
    void showWindow() override { m_visible = true; }
    void close() override { m_visible = false; }
    void displayIfNeeded() override {}
    bool run(Error* error = nullptr) override
    {
        ++m_script->runs;
        if (m_script->runs == m_script->atRun && m_script->action == Action::Kill) {
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
        if (m_cancelled || (m_script->runs == m_script->atRun && m_script->action == Action::Cancel)) {
            m_cancelled = true;
            if (error)
                *error = userCancelledError();
            return false;
        }
        return true;
    }
    void cancel() override { m_cancelled = true; }
    bool isCanceled() const override { return m_cancelled; }
    void beginModalSession() override {}
    int runModalSession() override { return RunContinuesResponse; }
    void endModalSession() override {}

private:
    Script* m_script;
    QString m_message;
    QString m_informative;
    bool m_indeterminate = true;
    double m_min = 0, m_max = 0, m_value = 0;
    bool m_visible = false;
    bool m_cancelled = false;
};
