/*
 * Takes one scripting command from its arguments to its single answer. execute() makes the command
 * current on its thread, runs performDefaultImplementation() and goes on to finish(), unless the
 * work suspended itself; then the completion stays stored until resumeExecution() leads there. In
 * finish() an error set along the way wins over a value. Arguments become specifiers or evaluated
 * values only when the work asks for them.
 */
#include "platform/scripting/ScriptCommand.h"

#include "platform/scripting/SpecifierEvaluator.h"

#include "platform/core/OGException.h"

namespace scripting {

namespace {

// Head of a chain: a running command keeps the one it displaced in m_outerCommand, so nested runs
// unwind in order.
thread_local ScriptCommand* t_currentCommand = nullptr;

// Static, so that argument() can return a reference even for a position that holds no argument.
const ScriptValue& missingValue()
{
    static const ScriptValue missing;
    return missing;
}

// Values of a list are evaluated member by member; lists inside lists are
// bounded by what the bus hands over.
std::expected<ScriptValue, ScriptError> evaluateValue(ScriptingEnvironment& environment, const ScriptValue& value,
                                                      int depth)
{
    switch (value.type()) {
    case ScriptValue::Type::Text: {
        auto specifier = Specifier::parse(value.text());
        if (!specifier)
            return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
        return environment.evaluator().evaluate(*specifier);
    }
    case ScriptValue::Type::Object: {
        // A stored object is itself; a window is found by its path.
        if (value.reference().object)
            return value;
        auto specifier = Specifier::parse(value.reference().referencePath());
        if (!specifier)
            return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
        return environment.evaluator().evaluate(*specifier);
    }
    case ScriptValue::Type::List: {
        // The outermost list has depth 0, so a list is refused once MaximumDepth other lists
        // enclose it. This bounds the recursion.
        if (depth >= ScriptValue::MaximumDepth)
            return std::unexpected(
                ScriptError(ScriptError::CannotConvert, QStringLiteral("The list nests too deeply.")));
        ScriptList evaluated;
        evaluated.reserve(value.list().size());
        for (const ScriptValue& member : value.list()) {
            auto result = evaluateValue(environment, member, depth + 1);
            // One failing member fails the whole list; no partly evaluated list is returned.
            if (!result)
                return std::unexpected(result.error());
            evaluated.append(*result);
        }
        return ScriptValue(evaluated);
    }
    default:
        return value;
    }
}

} // namespace

ScriptCommand::ScriptCommand(ScriptCommandCall call, ScriptingEnvironment& environment)
    : m_call(std::move(call)), m_environment(environment)
{
}

ScriptCommand::~ScriptCommand()
{
    // Keeps currentCommand() from pointing at a destroyed command.
    if (t_currentCommand == this)
        t_currentCommand = m_outerCommand;
}

ScriptCommand* ScriptCommand::currentCommand()
{
    return t_currentCommand;
}

const ScriptValue& ScriptCommand::argument(qsizetype index) const
{
    if (index < 0 || index >= m_call.arguments.size())
        return missingValue();
    return m_call.arguments.at(index);
}

// A reference that carries a path is parsed from that path; one without gets its path from the
// class registry, which picks the element key by the object's class. A missing argument is neither
// text nor object, so it ends as CannotConvert.
std::expected<Specifier, ScriptError> ScriptCommand::specifierArgument(qsizetype index) const
{
    const ScriptValue& value = argument(index);
    QString text;
    if (value.type() == ScriptValue::Type::Text)
        text = value.text();
    else if (value.type() == ScriptValue::Type::Object)
        text = value.reference().path.isEmpty()
                   ? m_environment.classRegistry().referencePathFor(value.reference().object)
                   : value.reference().path;
    else
        return std::unexpected(
            ScriptError(ScriptError::CannotConvert, QStringLiteral("An object specifier is expected."), value));
    auto specifier = Specifier::parse(text);
    if (!specifier)
        return std::unexpected(ScriptError::invalidSpecifier(specifier.error()));
    return *specifier;
}

std::expected<ScriptValue, ScriptError> ScriptCommand::evaluatedArgument(qsizetype index)
{
    return evaluateValue(m_environment, argument(index), 0);
}

void ScriptCommand::execute(ScriptCommandCompletion completion)
{
    m_completion = std::move(completion);
    m_outerCommand = t_currentCommand;
    t_currentCommand = this;
    m_executing = true;
    ScriptValue result;
    try {
        result = performDefaultImplementation();
    } catch (const OGException& exception) {
        // A refusal deep in the model (an unknown key, a value of the wrong
        // type) ends the command instead of the application.
        if (!hasScriptError())
            setScriptError(ScriptError::OperationFailed, exception.reason());
        // Work that suspended itself and then threw has no resumption to wait for. Clearing the
        // flag lets the command finish below with its error.
        m_suspended = false;
    }
    m_executing = false;
    // Restored before finish(), so the completion runs with the outer command as the current one.
    t_currentCommand = m_outerCommand;
    if (m_suspended)
        return;
    // Resumed while it ran: the resumption's value is the result.
    if (m_resumeResult.type() != ScriptValue::Type::Missing && result.isMissing())
        result = m_resumeResult;
    finish(result);
}

void ScriptCommand::suspendExecution()
{
    if (!m_finished)
        m_suspended = true;
}

void ScriptCommand::resumeExecution(const ScriptValue& result)
{
    if (!m_suspended || m_finished)
        return;
    m_suspended = false;
    // Resumed from inside its own work: finishing here could let the completion release the
    // command while that work is still on the stack. The value is kept instead, and execute()
    // finishes once the work returns.
    if (m_executing) {
        m_resumeResult = result;
        return;
    }
    finish(result);
}

ScriptValue ScriptCommand::performDefaultImplementation()
{
    setScriptError(ScriptError::NotHandled,
                   QStringLiteral("The command %1 is not handled by its receiver.").arg(name()));
    return {};
}

void ScriptCommand::finish(const ScriptValue& result)
{
    if (m_finished)
        return;
    // Set before the completion is called, so a finish() reached from within it does nothing.
    m_finished = true;
    // The completion may drop the last hold on this command: nothing of it
    // is touched after the call.
    ScriptCommandCompletion completion = std::move(m_completion);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    m_completion = {};
    ScriptCommandResult answer =
        hasScriptError() ? ScriptCommandResult(std::unexpected(m_error)) : ScriptCommandResult(result);
    if (completion)
        completion(std::move(answer));
}

} // namespace scripting
