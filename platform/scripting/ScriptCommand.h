#pragma once

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"
#include "platform/scripting/Specifier.h"

#include <QString>
#include <expected>
#include <functional>
#include <memory>

namespace objectstore {
class ManagedObjectContext;
}

namespace scripting {

class ScriptClassRegistry;
class SpecifierEvaluator;

// One call of a scripting command as the bus hands it over: the command's
// name (the bus method: "Get", "AddTags", …) and its arguments in the
// method's order, converted into script values. Specifier arguments arrive
// as text, several objects ("as") as a list of text, an object path ("o") as
// a reference with that path, and the path "/" as the missing value.
struct ScriptCommandCall
{
    QString name;
    ScriptList arguments;
};

using ScriptCommandResult = std::expected<ScriptValue, ScriptError>;
// Called exactly once per command, on the main thread.
using ScriptCommandCompletion = std::function<void(ScriptCommandResult)>;

// What carries out commands for the bus. The bus hands over one call at a
// time, in arrival order, and the next only after the previous one's
// completion ran, so a command that waits for the user (a password panel, a
// close sheet) holds the calls behind it.
class ScriptCommandPerformer
{
public:
    virtual ~ScriptCommandPerformer() = default;
    virtual void perform(const ScriptCommandCall& call, ScriptCommandCompletion completion) = 0;
    // The scripting definition as JSON text, for Dictionary().
    virtual QString dictionary() const = 0;
};

// What commands work on: the classes scripts see, the evaluator that resolves
// specifiers from the application, and the context the library's objects
// live in. The application provides one for as long as scripting runs.
class ScriptingEnvironment
{
public:
    virtual ~ScriptingEnvironment() = default;
    virtual const ScriptClassRegistry& classRegistry() const = 0;
    virtual SpecifierEvaluator& evaluator() = 0;
    virtual objectstore::ManagedObjectContext* managedObjectContext() const = 0;
};

// One run of a command. A command class decides its receivers, checks and
// converts its arguments, and does the work in performDefaultImplementation()
// or leaves it to a handler of the receiving class. An instance lives for
// one call.
//
// A command that has to wait (for the master password, for a sheet)
// suspends itself and resumes later with its result; until then the bus
// holds the calls behind it.
class ScriptCommand
{
public:
    ScriptCommand(ScriptCommandCall call, ScriptingEnvironment& environment);
    virtual ~ScriptCommand();
    ScriptCommand(const ScriptCommand&) = delete;
    ScriptCommand& operator=(const ScriptCommand&) = delete;

    const QString& name() const { return m_call.name; }
    const ScriptList& arguments() const { return m_call.arguments; }
    // The argument at a 0-based position; missing past the end.
    const ScriptValue& argument(qsizetype index) const;
    ScriptingEnvironment& environment() const { return m_environment; }

    // The argument as a parsed specifier: text is parsed (malformed text is
    // an InvalidArguments error naming the column), a reference is a
    // specifier that begins with it; anything else is -1700.
    std::expected<Specifier, ScriptError> specifierArgument(qsizetype index) const;
    // The argument's value: a specifier (or reference) is evaluated, a list's
    // members each; other values stay as they are.
    std::expected<ScriptValue, ScriptError> evaluatedArgument(qsizetype index);

    // Runs the command and calls the completion with its result or error:
    // at once, or, when the command suspended itself, when it resumes.
    void execute(ScriptCommandCompletion completion);

    // The command's error; set, the command's result is this error.
    void setScriptError(const ScriptError& error) { m_error = error; }
    void setScriptError(int number, const QString& text = {}) { m_error = ScriptError(number, text); }
    bool hasScriptError() const { return m_error.number() != ScriptError::NoError; }
    const ScriptError& scriptError() const { return m_error; }

    void suspendExecution();
    // Ends a suspended command with the value (or the error set by then).
    void resumeExecution(const ScriptValue& result = {});
    bool isSuspended() const { return m_suspended; }
    bool isFinished() const { return m_finished; }

    // The command running now on this thread (the innermost one), for code
    // a command reaches without being handed the command, such as a
    // property's setter that refuses a value; null outside commands.
    static ScriptCommand* currentCommand();

protected:
    // The command's work; the value is its result. The base refuses with
    // -1708: a command without work of its own is only handled by its
    // receivers.
    virtual ScriptValue performDefaultImplementation();

private:
    void finish(const ScriptValue& result);

    ScriptCommandCall m_call;
    ScriptValue m_resumeResult;
    ScriptCommand* m_outerCommand = nullptr;
    bool m_executing = false;
    ScriptingEnvironment& m_environment;
    ScriptError m_error;
    ScriptCommandCompletion m_completion;
    bool m_suspended = false;
    bool m_finished = false;
};

// Sets the command's error and answers the value a failed command's work
// returns (missing): `return failWith(*this, error);`.
inline ScriptValue failWith(ScriptCommand& command, const ScriptError& error)
{
    command.setScriptError(error);
    return {};
}

using ScriptCommandFactory =
    std::function<std::unique_ptr<ScriptCommand>(ScriptCommandCall call, ScriptingEnvironment& environment)>;

} // namespace scripting
