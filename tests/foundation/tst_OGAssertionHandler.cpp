/*
 * Checks how a failed assertion is worded and what follows it: an exception, a log line, silence,
 * an alert or the end of the process. The tests trip assertions in a free function, an instance
 * method and a static method, or call the handler directly. Handlers are installed through
 * m_services and ended by cleanup(), because a thread without one raises OGException instead. Log
 * text is read back through a FoundationLog, which has to be alive before the assertion fails. The
 * quitting case runs in a child copy of this program.
 */
#include "foundation/OGAssertionHandler.h"

#include "platform/core/OGException.h"
#include "support/ExternalProcess.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QtTest>

#include <thread>
#include <unistd.h>

namespace {

// The log lines of the foundation while it lives, each ended by a newline.
class FoundationLog
{
public:
    QByteArray text() const
    {
        QByteArray text;
        for (const LoggedLine& line : m_capture.lines(QStringLiteral("varnoth.foundation")))
            text += line.message.toUtf8() + '\n';
        return text;
    }

private:
    LogCapture m_capture;
};

// The signature and the unnamed namespace are part of the text that actions() expects, "void
// {anonymous}::freeFunction(int)", so moving the function or changing its parameter breaks that
// test.
void freeFunction(int value)
{
    OGCAssert(value > 100, "free %1", value);
}

} // namespace

// Outside the anonymous namespace, so that its name reads plainly.
class Widget
{
public:
    virtual ~Widget() = default;
    void frob(int value)
    {
        // Holds the number of the line just below, which methodNames() expects in the report.
        // Nothing may come between this statement and the assertion.
        frobLine = __LINE__ + 1;
        OGAssert(value > 100, "value %1 is too small", value);
    }
    // A static method has no object to take the class from, so the class is passed by name. The
    // report then starts with + instead of -.
    static void make(int value) { OGClassAssert(Widget, value > 100, "cannot make %1", value); }
    static inline int frobLine = 0;
};

class tst_OGAssertionHandler : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, even one that failed early,
    // so no handler leaks into the next.
    void cleanup() { m_services.end(); }
    void reportFormat();
    void withoutHandlerAssertionsRaise();
    void handlerIsPerThread();
    void actions_data();
    void actions();
    void methodNames();
    void alertContinues();
    void alertQuitEndsProcess();

private:
    TestServices m_services;
};

void tst_OGAssertionHandler::reportFormat()
{
    QCOMPARE(OGAssertionHandler::report(QStringLiteral("-[OGQueue dequeueObject]"), QStringLiteral("OGQueue.m"), 42,
                                        QStringLiteral("queue is broken")),
             QStringLiteral("OGQueue.m:42\n\n-[OGQueue dequeueObject]: queue is broken"));
}

void tst_OGAssertionHandler::withoutHandlerAssertionsRaise()
{
    Widget widget;
    try {
        widget.frob(1);
        QFAIL("no exception");
    } catch (const OGException& exception) {
        QCOMPARE(exception.name(), QStringLiteral("NSInternalInconsistencyException"));
        QCOMPARE(exception.reason(), QStringLiteral("value 1 is too small"));
    }
    QVERIFY_THROWS_EXCEPTION(OGException, freeFunction(3));
    widget.frob(101); // holds: nothing happens
}

void tst_OGAssertionHandler::handlerIsPerThread()
{
    m_services.install(&OGAssertionHandler::setCurrentHandler, OGAssertionHandler::assertionHandler());
    QCOMPARE(OGAssertionHandler::currentHandler()->handlerAction(), 0);
    FoundationLog capture;
    // Action 0 swallows the failure on this thread; an exception here would end the test.
    Widget().frob(1); // ignored: no log, no exception
    bool raised = false;
    // The new thread has no handler of its own, so the same call raises there. The exception must
    // be caught inside the thread, since one that leaves it would terminate the program.
    std::thread other([&] {
        try {
            Widget().frob(1);
        } catch (const OGException& exception) {
            raised = exception.name() == OGException::InternalInconsistencyException;
        }
    });
    // Joining first makes it valid to read the flag without a lock.
    other.join();
    QVERIFY(raised);
    QCOMPARE(capture.text(), QByteArray());
}

void tst_OGAssertionHandler::actions_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("logged");
    QTest::newRow("ignore") << 0 << false;
    QTest::newRow("log") << 1 << true;
    QTest::newRow("alert") << 2 << true;
    // Values outside the known actions behave like 0: neither a log line nor an exception.
    QTest::newRow("unknown") << 7 << false;
    QTest::newRow("negative") << -1 << false;
}

void tst_OGAssertionHandler::actions()
{
    QFETCH(int, action);
    QFETCH(bool, logged);
    auto handler = OGAssertionHandler::assertionHandler();
    handler->setHandlerAction(action);
    m_services.install(&OGAssertionHandler::setCurrentHandler, handler);
    FoundationLog capture;
    // Has to return in all rows, as nothing here catches an exception.
    freeFunction(5);
    const QByteArray text = capture.text();
    QCOMPARE(text.contains("Assertion Failed: "), logged);
    if (logged) {
        QVERIFY(text.contains("tst_OGAssertionHandler.cpp:"));
        QVERIFY(text.contains("\n\nvoid {anonymous}::freeFunction(int): free 5\n"));
    }
}

void tst_OGAssertionHandler::methodNames()
{
    auto handler = OGAssertionHandler::assertionHandler();
    handler->setHandlerAction(OGAssertionHandler::Log);
    m_services.install(&OGAssertionHandler::setCurrentHandler, handler);
    FoundationLog capture;
    Widget().frob(2);
    Widget::make(3);
    // The true flag marks a class method, which gives "+[OGQueue queue]".
    handler->handleFailureInMethod(QStringLiteral("OGQueue"), true, QStringLiteral("queue"),
                                   QStringLiteral("OGQueue.m"), 42, QStringLiteral("class"));
    const QByteArray text = capture.text();
    QVERIFY2(text.contains(QByteArray(__FILE__) + ':' + QByteArray::number(Widget::frobLine)
                           + "\n\n-[Widget frob]: value 2 is too small\n"),
             text.constData());
    QVERIFY2(text.contains("\n\n+[Widget make]: cannot make 3\n"), text.constData());
    QVERIFY2(text.contains("\nAssertion Failed: OGQueue.m:42\n\n+[OGQueue queue]: class\n"), text.constData());
}

void tst_OGAssertionHandler::alertContinues()
{
    auto handler = OGAssertionHandler::assertionHandler();
    handler->setHandlerAction(OGAssertionHandler::LogAndAlert);
    m_services.install(&OGAssertionHandler::setCurrentHandler, handler);
    QStringList shown;
    m_services.install(&OGAssertionHandler::setAlertPresenter, [&](const QString& message, const QString& informative) {
        // Two entries per alert, so the comparison below also fails if the alert is shown twice.
        shown << message << informative;
        return OGAssertionHandler::AlertChoice::Continue;
    });
    FoundationLog capture;
    handler->handleFailureInFunction(QStringLiteral("f"), QStringLiteral("a.cpp"), 9, QStringLiteral("d"));
    QVERIFY(capture.text().contains("Assertion Failed: a.cpp:9\n\nf: d\n"));
    QCOMPARE(shown, QStringList({"Assertion Failure", "a.cpp:9\n\nf: d"}));
}

void tst_OGAssertionHandler::alertQuitEndsProcess()
{
    // Only the child has this variable set; it trips the assertion instead of starting another
    // child.
    if (qEnvironmentVariableIsSet("VARNOTH_ASSERTION_CHILD")) {
        auto handler = OGAssertionHandler::assertionHandler();
        handler->setHandlerAction(OGAssertionHandler::LogAndAlert);
        m_services.install(&OGAssertionHandler::setCurrentHandler, handler);
        m_services.install(&OGAssertionHandler::setAlertPresenter,
                           [](const QString&, const QString&) { return OGAssertionHandler::AlertChoice::Quit; });
        // The Quit answer must end the process in this call. The text printed next reaches the
        // parent only if it did not.
        freeFunction(0);
        std::printf("carried on\n");
        return;
    }
    // The argument limits the child to this one test function.
    const ProcessResult child =
        runProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("alertQuitEndsProcess")},
                   {.environment = {{QStringLiteral("VARNOTH_ASSERTION_CHILD"), QStringLiteral("1")}}});
    QVERIFY2(child.finished, child.report().constData());
    QVERIFY2(child.exitCode == -1, ("did not crash: " + child.report()).constData()); // -1: it crashed
    // The test library's handler writes the line to standard output.
    const QByteArray output = child.out + child.err;
    QVERIFY2(output.contains("Assertion Failed: "), output.constData());
    QVERIFY(!output.contains("carried on"));
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGAssertionHandler)
#include "tst_OGAssertionHandler.moc"
