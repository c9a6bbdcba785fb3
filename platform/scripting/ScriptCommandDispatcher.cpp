/*
 * Turns a call into a command through the factory stored under its name, runs it, and keeps it
 * alive if it has not finished when execute() returns. The completion is wrapped, so that a late
 * finish takes the command off the waiting list before the answer goes out.
 */
#include "platform/scripting/ScriptCommandDispatcher.h"

namespace scripting {

ScriptCommandDispatcher::ScriptCommandDispatcher(ScriptingEnvironment& environment, QString dictionary)
    : m_environment(environment), m_dictionary(std::move(dictionary))
{
}

ScriptCommandDispatcher::~ScriptCommandDispatcher() = default;

void ScriptCommandDispatcher::registerCommand(const QString& name, ScriptCommandFactory factory)
{
    m_factories.insert(name, std::move(factory));
}

void ScriptCommandDispatcher::perform(const ScriptCommandCall& call, ScriptCommandCompletion completion)
{
    m_retired.clear();
    const auto factory = m_factories.constFind(call.name);
    std::shared_ptr<ScriptCommand> command;
    if (factory != m_factories.constEnd() && *factory)
        command = (*factory)(call, m_environment);
    if (!command) {
        completion(std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("The command %1 is not handled.").arg(call.name))));
        return;
    }
    // Used only to find the command in m_suspended. A shared pointer captured here would form a
    // cycle, since the command stores the completion.
    ScriptCommand* raw = command.get();
    // Whether execute() has returned: a command that finishes later is kept till then.
    auto ran = std::make_shared<bool>(false);
    auto wrapped = [this, raw, ran, completion = std::move(completion)](ScriptCommandResult result) {
        if (!*ran) {
            // Finished before execute() returned.
            *ran = true;
        } else {
            for (qsizetype i = 0; i < m_suspended.size(); ++i) {
                if (m_suspended.at(i).get() == raw) {
                    // resumeExecution() may still be running on this command, so its last hold
                    // moves to m_retired instead of being dropped.
                    m_retired.append(m_suspended.takeAt(i));
                    break;
                }
            }
        }
        // Stored objects go out named by their reference paths.
        if (result)
            result = m_environment.classRegistry().withReferencePaths(*result);
        completion(std::move(result));
    };
    command->execute(std::move(wrapped));
    if (*ran)
        return;
    *ran = true;
    // The flag set just above tells the wrapper that a later completion must look here.
    m_suspended.append(std::move(command));
}

} // namespace scripting
