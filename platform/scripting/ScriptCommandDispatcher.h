#pragma once

#include "platform/scripting/ScriptCommand.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace scripting {

// Carries out the bus's calls: finds the command class registered under the
// call's name, makes one command for the call and runs it. A command that
// suspends itself is kept until it resumes; the bus holds the calls behind
// it meanwhile. An unknown name is -1708.
class ScriptCommandDispatcher : public ScriptCommandPerformer
{
public:
    explicit ScriptCommandDispatcher(ScriptingEnvironment& environment, QString dictionary = {});
    ~ScriptCommandDispatcher() override;
    ScriptCommandDispatcher(const ScriptCommandDispatcher&) = delete;
    ScriptCommandDispatcher& operator=(const ScriptCommandDispatcher&) = delete;

    // Replaces a command registered under the same name.
    void registerCommand(const QString& name, ScriptCommandFactory factory);
    template <typename Command> void registerCommand(const QString& name)
    {
        registerCommand(name, [](ScriptCommandCall call, ScriptingEnvironment& environment) {
            return std::make_unique<Command>(std::move(call), environment);
        });
    }
    bool hasCommand(const QString& name) const { return m_factories.contains(name); }
    QStringList commandNames() const { return m_factories.keys(); }

    void perform(const ScriptCommandCall& call, ScriptCommandCompletion completion) override;

    QString dictionary() const override { return m_dictionary; }
    void setDictionary(const QString& dictionary) { m_dictionary = dictionary; }

    ScriptingEnvironment& environment() const { return m_environment; }
    // Commands waiting for the user.
    qsizetype suspendedCommandCount() const { return m_suspended.size(); }

private:
    ScriptingEnvironment& m_environment;
    QString m_dictionary;
    QHash<QString, ScriptCommandFactory> m_factories;
    QList<std::shared_ptr<ScriptCommand>> m_suspended;
    // Commands that finished from inside their own code: freed at the next
    // call, not while their code may still be on the stack.
    QList<std::shared_ptr<ScriptCommand>> m_retired;
};

} // namespace scripting
