// A test that cannot run for want of a tool skips by hand and fails where the
// tools are required (scripts/test). The skipping checks run in a child copy
// of this program, whose output is read here.
#include "support/ExternalProcess.h"
#include "support/RequiredTools.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QtTest>

// The checks that skip or fail, run by the child.
class MissingTools : public QObject
{
    Q_OBJECT

private slots:
    void toolMissing()
    {
        QSKIP_MISSING_TOOL("frobnicate is not installed");
        QFAIL("went on after the tool was found missing");
    }
    void reasonOfATemporary()
    {
        QSKIP_MISSING_TOOL(qPrintable(QStringLiteral("%1 is not installed").arg(QStringLiteral("grommet"))));
    }
    void daemonMissing() { QSKIP_MISSING_TOOL_IF(true, "the daemon is not installed"); }
    void daemonWouldNotStart() { QSKIP_MISSING_TOOL_IF(false, "the daemon did not start here"); }
};

class tst_RequiredTools : public QObject
{
    Q_OBJECT

    // The child's output, with the tools required or not.
    static QByteArray childOutput(bool required)
    {
        const ProcessResult child =
            runProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("--missing-tools")},
                       {.environment = {{QString::fromLatin1(RequiredTools::Variable),
                                         required ? QStringLiteral("1") : QStringLiteral("0")}}});
        if (!child.finished)
            return child.report();
        return child.out + "exit " + QByteArray::number(child.exitCode);
    }

private slots:
    void skipsByHand()
    {
        const QByteArray output = childOutput(false);
        for (const char* line :
             {"SKIP   : MissingTools::toolMissing() frobnicate is not installed",
              "SKIP   : MissingTools::reasonOfATemporary() grommet is not installed",
              "SKIP   : MissingTools::daemonMissing() the daemon is not installed",
              "SKIP   : MissingTools::daemonWouldNotStart() the daemon did not start here", "exit 0"})
            QVERIFY2(output.contains(line), output.constData());
        QVERIFY2(!output.contains("went on"), output.constData());
    }

    void failsWhereRequired()
    {
        const QByteArray output = childOutput(true);
        for (const char* line :
             {"FAIL!  : MissingTools::toolMissing() frobnicate is not installed (VARNOTH_REQUIRE_TOOLS=1",
              "FAIL!  : MissingTools::reasonOfATemporary() grommet is not installed (VARNOTH_REQUIRE_TOOLS=1",
              "FAIL!  : MissingTools::daemonMissing() the daemon is not installed (VARNOTH_REQUIRE_TOOLS=1",
              // Not for want of a tool: still a skip.
              "SKIP   : MissingTools::daemonWouldNotStart() the daemon did not start here", "exit 3"})
            QVERIFY2(output.contains(line), output.constData());
        QVERIFY2(!output.contains("went on"), output.constData());
    }

    // The Xvfb scripts' exit status for a missing tool: 77, which ctest
    // counts as a skip, or a failure.
    void scriptsFailWhereRequired_data()
    {
        QTest::addColumn<QString>("required");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("by hand") << QStringLiteral("0") << 77;
        QTest::newRow("required") << QStringLiteral("1") << 1;
    }
    void scriptsFailWhereRequired()
    {
        QFETCH(QString, required);
        QFETCH(int, exitCode);
        const ProcessResult script =
            runPython(QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import smoke; "
                                     "sys.exit(smoke.missing_tool('frobnicate missing'))"),
                      {QStringLiteral(VARNOTH_SOURCE_DIR "/tests/shell/xvfb")},
                      {.environment = {{QString::fromLatin1(RequiredTools::Variable), required}}});
        QVERIFY2(script.finished && script.exitCode == exitCode, script.report().constData());
        QVERIFY2(script.out.contains("frobnicate missing"), script.report().constData());
    }
};

static int tst_RequiredToolsMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments();
    if (arguments.removeAll(QStringLiteral("--missing-tools")) > 0) {
        MissingTools checks;
        return QTest::qExec(&checks, arguments);
    }
    tst_RequiredTools test;
    return QTest::qExec(&test, arguments);
}
VARNOTH_TEST_PROGRAM(tst_RequiredToolsMain)
#include "tst_RequiredTools.moc"
