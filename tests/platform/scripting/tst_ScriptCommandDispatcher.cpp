/*
 * Drives a ScriptCommandDispatcher with small local commands and with the standard ones, and
 * checks what reaches the completion callback. A case builds its own Environment and dispatcher,
 * performs a command by name and reads what an Answers collected. The callback may run inside
 * perform() or, for a command that suspended, later from resumeExecution(), so the number of
 * answers matters as much as their content. WaitingCommand reports through static members, because
 * the dispatcher creates the instances and a test has no other way to reach them.
 */
#include "platform/scripting/OGManagedScriptContainer.h"
#include "platform/scripting/ScriptClassRegistry.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/SpecifierEvaluator.h"
#include "platform/scripting/StandardScriptCommands.h"

#include "platform/core/OGException.h"

#include "support/TestPrograms.h"

#include <QTest>

using namespace scripting;

namespace {

// No library: the commands here never reach one.
class Environment : public ScriptingEnvironment
{
public:
    const ScriptClassRegistry& classRegistry() const override { return registry; }
    SpecifierEvaluator& evaluator() override { return m_evaluator; }
    objectstore::ManagedObjectContext* managedObjectContext() const override { return nullptr; }

    // Has to stay above m_evaluator: members are constructed in declaration order, and the
    // evaluator's constructor receives this registry.
    ScriptClassRegistry registry;

private:
    OGManagedScriptContainer m_container{nullptr, nullptr};
    SpecifierEvaluator m_evaluator{registry, m_container};
};

// Waits for the test to resume it, then answers what it was given.
class WaitingCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;
    ~WaitingCommand() override { ++destroyed; }

    // Set when the command runs, and dangling once the dispatcher has freed that instance.
    static inline WaitingCommand* running = nullptr;
    // Counts across instances, so a test sets it to zero before it performs anything.
    static inline int destroyed = 0;

protected:
    ScriptValue performDefaultImplementation() override
    {
        running = this;
        // The empty value returned after this is not the answer; the completion waits for
        // resumeExecution().
        suspendExecution();
        return {};
    }
};

// Suspends and resumes before it returns, as a panel that is answered at once does.
class ResumedAtOnceCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override
    {
        suspendExecution();
        // Resumes while perform() is still on the stack. This value is the answer, and the empty
        // one returned below must not produce a second.
        resumeExecution(ScriptValue(QStringLiteral("done")));
        return {};
    }
};

class ThrowingCommand : public ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    ScriptValue performDefaultImplementation() override
    {
        throw OGException(OGException::InvalidArgumentException, QStringLiteral("bad value"));
    }
};

struct Answers
{
    QList<ScriptCommandResult> results;
    ScriptCommandCompletion completion()
    {
        // Captures this, so the Answers must still exist whenever a completion made here is
        // called, which for a suspended command is at its resume.
        return [this](ScriptCommandResult result) { results.append(std::move(result)); };
    }
};

} // namespace

class tst_ScriptCommandDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void unknownAndBareCommandsAreNotHandled_data();
    void unknownAndBareCommandsAreNotHandled();
    void suspendedCommandLivesUntilItResumes();
    void resumingInsideTheCommandAnswersOnce();
    void exceptionBecomesAnError();
    void malformedSpecifierIsInvalidArguments();
    void dictionaryIsGiven();
};

void tst_ScriptCommandDispatcher::unknownAndBareCommandsAreNotHandled_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << "Frobnicate";
    QTest::newRow("empty") << "";
    // Registered, but only the application can do them.
    QTest::newRow("close") << "Close";
    QTest::newRow("quit") << "Quit";
    QTest::newRow("duplicate") << "Duplicate";
}

void tst_ScriptCommandDispatcher::unknownAndBareCommandsAreNotHandled()
{
    QFETCH(QString, name);
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment);
    // Close, Quit and Duplicate are found only because of this call; without it their rows would
    // merely repeat the unknown one.
    registerStandardScriptCommands(dispatcher);
    Answers answers;
    dispatcher.perform({name, {}}, answers.completion());
    QCOMPARE(answers.results.size(), 1);
    QVERIFY(!answers.results.first());
    QCOMPARE(answers.results.first().error().number(), int(ScriptError::NotHandled));
    QCOMPARE(answers.results.first().error().errorName(), QStringLiteral("com.orlenwick.varnoth4.Error.NotHandled"));
}

void tst_ScriptCommandDispatcher::suspendedCommandLivesUntilItResumes()
{
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment);
    dispatcher.registerCommand<WaitingCommand>(QStringLiteral("Wait"));
    WaitingCommand::destroyed = 0;
    Answers answers;
    dispatcher.perform({QStringLiteral("Wait"), {}}, answers.completion());
    // No answer yet, one command counted as suspended and none destroyed: the dispatcher keeps the
    // command alive between the two calls.
    QVERIFY(answers.results.isEmpty());
    QCOMPARE(dispatcher.suspendedCommandCount(), 1);
    QCOMPARE(WaitingCommand::destroyed, 0);
    QVERIFY(WaitingCommand::running->isSuspended());

    // The error has to be set before resuming, because resuming is what sends the answer.
    WaitingCommand::running->setScriptError(ScriptError::UserCancelled, QStringLiteral("User canceled."));
    WaitingCommand::running->resumeExecution();
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().error().number(), int(ScriptError::UserCancelled));
    QCOMPARE(dispatcher.suspendedCommandCount(), 0);
    // A second resume answers nothing more.
    WaitingCommand::running->resumeExecution();
    QCOMPARE(answers.results.size(), 1);
    // Freed at the next call, not inside its own resume.
    dispatcher.perform({QStringLiteral("Nothing"), {}}, answers.completion());
    // Performing an unregistered name is enough to free the command.
    QCOMPARE(WaitingCommand::destroyed, 1);
}

void tst_ScriptCommandDispatcher::resumingInsideTheCommandAnswersOnce()
{
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment);
    dispatcher.registerCommand<ResumedAtOnceCommand>(QStringLiteral("Quick"));
    Answers answers;
    dispatcher.perform({QStringLiteral("Quick"), {}}, answers.completion());
    QCOMPARE(answers.results.size(), 1);
    QVERIFY(answers.results.first());
    QCOMPARE(*answers.results.first(), ScriptValue(QStringLiteral("done")));
    // A command that resumed before it returned must not be left among the suspended ones.
    QCOMPARE(dispatcher.suspendedCommandCount(), 0);
}

void tst_ScriptCommandDispatcher::exceptionBecomesAnError()
{
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment);
    dispatcher.registerCommand<ThrowingCommand>(QStringLiteral("Throw"));
    Answers answers;
    dispatcher.perform({QStringLiteral("Throw"), {}}, answers.completion());
    QCOMPARE(answers.results.size(), 1);
    // The exception is turned into an answer and does not leave perform(). Its name does not
    // choose the number: an InvalidArgumentException still arrives as OperationFailed, with its
    // reason as the text.
    QCOMPARE(answers.results.first().error().number(), int(ScriptError::OperationFailed));
    QCOMPARE(answers.results.first().error().text(), QStringLiteral("bad value"));
}

void tst_ScriptCommandDispatcher::malformedSpecifierIsInvalidArguments()
{
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment);
    registerStandardScriptCommands(dispatcher);
    Answers answers;
    // Neither the quote nor the bracket is closed, so the argument fails to parse before any
    // element is looked up.
    dispatcher.perform({QStringLiteral("Get"), {ScriptValue(QStringLiteral("notes[\"open"))}}, answers.completion());
    QCOMPARE(answers.results.size(), 1);
    QCOMPARE(answers.results.first().error().errorName(), ScriptError::InvalidArgumentsErrorName);
    QVERIFY2(answers.results.first().error().text().contains(QStringLiteral("column")),
             qPrintable(answers.results.first().error().text()));
}

void tst_ScriptCommandDispatcher::dictionaryIsGiven()
{
    Environment environment;
    ScriptCommandDispatcher dispatcher(environment, QStringLiteral("{\"classes\":[]}"));
    QCOMPARE(dispatcher.dictionary(), QStringLiteral("{\"classes\":[]}"));
}

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included
// below; without it the meta-object would be missing when linking.
VARNOTH_TEST_GUILESS_MAIN(tst_ScriptCommandDispatcher)
#include "tst_ScriptCommandDispatcher.moc"
