/*
 * Stands in for the progress panel in tests that watch, cancel or kill a long operation. The
 * factory gives every panel a pointer to one Script, where the setters record what they were
 * passed after handing it to the base class. run() counts its calls there and acts when the count
 * reaches the chosen one, so the count goes on from one panel to the next.
 */
#pragma once

#include "model/OGProgressPanelController.h"
#include "platform/core/Error.h"
#include "support/TestServices.h"

#include <QStringList>
#include <csignal>
#include <cstdio>

// A windowless progress panel that keeps a record of what the operation did
// with it and, at the n-th call of run(), cancels or kills the process.
class ScriptedProgressPanel final : public OGWindowlessProgressPanelController
{
public:
    enum class Action { None, Cancel, Kill };
    // The caller owns the script and must keep it alive as long as the factory or a panel can use
    // it.
    struct Script
    {
        Action action = Action::None;
        // Counted from 1. As runs is raised before the comparison, 0 matches no call.
        int atRun = 0;
        // Shared by every panel the factory makes.
        int runs = 0;
        QStringList messages;
        QStringList informativeTexts;
        double maxValue = 0;
        double lastValue = 0;
    };

    explicit ScriptedProgressPanel(Script* script) : m_script(script) {}

    // The factory of every progress panel until `services` ends.
    static void install(TestServices& services, Script* script)
    {
        services.install(&OGProgressPanelController::setFactory,
                         [script] { return std::make_unique<ScriptedProgressPanel>(script); });
    }

    void setMessageText(const QString& text) override
    {
        OGWindowlessProgressPanelController::setMessageText(text);
        m_script->messages.append(text);
    }
    void setInformativeText(const QString& text) override
    {
        OGWindowlessProgressPanelController::setInformativeText(text);
        m_script->informativeTexts.append(text);
    }
    void setProgressMaxValue(double value) override
    {
        OGWindowlessProgressPanelController::setProgressMaxValue(value);
        m_script->maxValue = value;
    }
    void setProgressValue(double value) override
    {
        OGWindowlessProgressPanelController::setProgressValue(value);
        m_script->lastValue = value;
    }
    bool isVisible() const override { return m_visible; }
    void showWindow() override { m_visible = true; }
    void close() override { m_visible = false; }
    bool run(Error* error = nullptr) override
    {
        ++m_script->runs;
        if (m_script->runs == m_script->atRun && m_script->action == Action::Kill) {
            // SIGKILL ends the process without flushing stdio, so lines already printed would be
            // lost to a parent reading them.
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
        // A cancelled panel stays cancelled: later calls of run() on it fail too, though the count
        // has moved past atRun.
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
    int runModalSession() override { return RunContinuesResponse; }

private:
    Script* m_script;
    bool m_visible = false;
    bool m_cancelled = false;
};
