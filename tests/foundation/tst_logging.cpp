// The log functions write under logging categories: a line names the category
// of its component, QT_LOGGING_RULES (here QLoggingCategory::setFilterRules())
// switches it, and the functions' own switches still decide as before. The
// shared debug runtime of this process runs with its defaults and sync log
// level 0 (no run log); the switches' other values are exercised in
// tst_OGDebugRuntime's child processes.
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "support/DebugRuntimeServices.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"

#include <QtTest>

namespace {

// A category of the test's own, so its rules leave the components' categories alone. A line logged
// without a category shows up under varnoth.foundation instead.
VARNOTH_LOGGING_CATEGORY(lcTest, "varnoth.test")

LoggedLine line(const char* category, QtMsgType type, const QString& message)
{
    return {QString::fromLatin1(category), type, message};
}

} // namespace

class tst_logging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineGate_data();
    void lineGate();
    void platformLogLines();
    void debugLines();
    void syncLines();

private:
    // Empty until initTestCase() has prepared the environment. A plain member would be built with
    // the test object, before those variables are set.
    std::optional<DebugRuntimeServices> m_debugRuntime;
};

void tst_logging::initTestCase()
{
    // The environment is settled before the runtime is built below, so that values inherited from
    // the shell or the build system do not decide the results.
    qputenv("SyncLogLevel", "0");
    qunsetenv("LogFileName");
    qunsetenv("OGLoggingEnabled");
    qunsetenv("OGDebugRuntimeEnabled");
    m_debugRuntime.emplace();
    // The later tests count on both values: debugLines() expects OGDebugLog() to stay silent
    // without a rule, and syncLines() expects nothing above level 0 in its first pass.
    QVERIFY(!OGDebugRuntime::sharedRuntime().loggingEnabled());
    QCOMPARE(OGDebugRuntime::sharedRuntime().syncLogLevel(), 0);
}

void tst_logging::lineGate_data()
{
    QTest::addColumn<QString>("rules");
    // The message type travels as an int and is cast back to QtMsgType in lineGate().
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("switchedOn");
    QTest::addColumn<bool>("written");
    // Read together, the rows say that a line needs its switch or an enabled debug rule, and that
    // info and warning lines also need their own type left on by the rules.
    QTest::newRow("debug-off") << "" << int(QtDebugMsg) << false << false;
    QTest::newRow("debug-switched-on") << "" << int(QtDebugMsg) << true << true;
    // For a debug line the switch alone is enough, even against a rule that turns debug off. The
    // info-silenced row shows the opposite for info, where the rule wins over the switch.
    QTest::newRow("debug-switch-beats-rule") << "varnoth.test.debug=false" << int(QtDebugMsg) << true << true;
    QTest::newRow("info-switched-on") << "" << int(QtInfoMsg) << true << true;
    QTest::newRow("info-switched-off") << "" << int(QtInfoMsg) << false << false;
    QTest::newRow("info-silenced") << "varnoth.test.info=false" << int(QtInfoMsg) << true << false;
    QTest::newRow("warning-silenced") << "varnoth.test.warning=false" << int(QtWarningMsg) << true << false;
    // The rule stands in for the switch: switchedOn is false, yet the line is written.
    QTest::newRow("debug-rule") << "varnoth.test.debug=true" << int(QtDebugMsg) << false << true;
    // Turning debug on opens the category for the other types too, so an info line passes with its
    // switch off.
    QTest::newRow("debug-rule-writes-all") << "varnoth.test.debug=true" << int(QtInfoMsg) << false << true;
    // Two rules, parted by a newline. The debug rule would let the warning through, but the rule
    // against warnings still holds it back.
    QTest::newRow("debug-rule-keeps-silence")
        << "varnoth.test.debug=true\nvarnoth.test.warning=false" << int(QtWarningMsg) << false << false;
    QTest::newRow("wildcard-rule") << "varnoth.*.debug=true" << int(QtDebugMsg) << false << true;
    // The rule names another category, so varnoth.test keeps its default and the switch decides.
    QTest::newRow("other-category") << "varnoth.other.debug=true" << int(QtDebugMsg) << false << false;
}

void tst_logging::lineGate()
{
    QFETCH(QString, rules);
    QFETCH(int, type);
    QFETCH(bool, switchedOn);
    QFETCH(bool, written);
    // The rules go in before the gate is asked, because logLineEnabled() answers from the
    // category's state at that moment.
    LogCapture capture(rules);
    QCOMPARE(logLineEnabled(lcTest(), QtMsgType(type), switchedOn), written);
}

void tst_logging::platformLogLines()
{
    LogCapture capture;
    // The second argument itself reads %1. It has to come out as plain text, so the line expected
    // is "stored 3 of %1".
    OGLog(lcTest(), QStringLiteral("stored %1 of %2"), 3, QStringLiteral("%1"));
    OGLog(QStringLiteral("no category given\n"));
    // Written past the category's filter, texts as they are.
    writeLogLine(lcTest(), QtDebugMsg, QStringLiteral("100% %1 %s"));
    writeLogLine(lcTest(), QtCriticalMsg, QStringLiteral("broken"));
    // The rules change in mid-test while the lines captured so far are kept. The rule covers
    // varnoth.test alone, so the OGLog() call without a category below is still written.
    capture.setRules(QStringLiteral("varnoth.test.info=false"));
    OGLog(lcTest(), QStringLiteral("silenced"));
    OGLog(lcTest(), QStringLiteral("silenced %1"), 1);
    OGLog(QStringLiteral("other category"));
    const QList<LoggedLine> expected{
        line("varnoth.test", QtInfoMsg, QStringLiteral("stored 3 of %1")),
        line("varnoth.foundation", QtInfoMsg, QStringLiteral("no category given")),
        line("varnoth.test", QtDebugMsg, QStringLiteral("100% %1 %s")),
        line("varnoth.test", QtCriticalMsg, QStringLiteral("broken")),
        line("varnoth.foundation", QtInfoMsg, QStringLiteral("other category")),
    };
    // Asking for the "varnoth." categories keeps lines from elsewhere, such as Qt's own, out of
    // the result. Comparing whole lists checks order and number as well, so a line that should
    // have been silent fails the test.
    QCOMPARE(capture.lines(QStringLiteral("varnoth.")), expected);
}

void tst_logging::debugLines()
{
    LogCapture capture;
    // Neither a switch nor a rule is on here, so this line must be missing from the expected list,
    // like the "flag off" line after it.
    OGDebugLog(lcTest(), QStringLiteral("off %1"), 1);
    OGDebugLogIfRuntimeFlag(lcTest(), false, QStringLiteral("flag off"));
    OGDebugLogIfRuntimeFlag(lcTest(), true, QStringLiteral("flag on %1"), 2);
    OGDebugLogIfRuntimeFlag(true, QStringLiteral("flag on, no category"));
    // From here the rule does what the switch or the flag did before, for varnoth.test. The last
    // call goes to varnoth.foundation, which the rule does not name, and stays silent.
    capture.setRules(QStringLiteral("varnoth.test.debug=true"));
    OGDebugLog(lcTest(), QStringLiteral("rule on %1"), 3);
    OGDebugLogIfRuntimeFlag(lcTest(), false, QStringLiteral("flag off, rule on"));
    OGDebugLog(QStringLiteral("other category"));
    const QList<LoggedLine> expected{
        line("varnoth.test", QtDebugMsg, QStringLiteral("flag on 2")),
        line("varnoth.foundation", QtDebugMsg, QStringLiteral("flag on, no category")),
        line("varnoth.test", QtDebugMsg, QStringLiteral("rule on 3")),
        line("varnoth.test", QtDebugMsg, QStringLiteral("flag off, rule on")),
    };
    QCOMPARE(capture.lines(QStringLiteral("varnoth.")), expected);
}

void tst_logging::syncLines()
{
    LogCapture capture;
    // The four levels come out as 0, 100, 200 and 300, and each line carries its level in its
    // text. The first two are info lines, the last two debug lines.
    auto writeAll = [] {
        for (qint64 level : {OGSyncLogLevelAlways, OGSyncLogLevelError, OGSyncLogLevelProgress, OGSyncLogLevelDetail})
            OGSyncLog(level, QStringLiteral("sync %1"), level);
    };
    writeAll(); // level 0: only the line of level 0
    capture.setRules(QStringLiteral("varnoth.cloudsync.debug=true"));
    writeAll(); // every line
    // These rules take the place of the debug rule, so levels 100 to 300 are off again, and the
    // level 0 line is silenced as an info line. The passes write 1, 4 and 0 lines, which makes the
    // five expected.
    capture.setRules(QStringLiteral("varnoth.cloudsync.info=false"));
    writeAll(); // nothing
    const QList<LoggedLine> expected{
        line("varnoth.cloudsync", QtInfoMsg, QStringLiteral("sync 0")),
        line("varnoth.cloudsync", QtInfoMsg, QStringLiteral("sync 0")),
        line("varnoth.cloudsync", QtInfoMsg, QStringLiteral("sync 100")),
        line("varnoth.cloudsync", QtDebugMsg, QStringLiteral("sync 200")),
        line("varnoth.cloudsync", QtDebugMsg, QStringLiteral("sync 300")),
    };
    QCOMPARE(capture.lines(QStringLiteral("varnoth.")), expected);
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
VARNOTH_TEST_GUILESS_MAIN(tst_logging)
#include "tst_logging.moc"
