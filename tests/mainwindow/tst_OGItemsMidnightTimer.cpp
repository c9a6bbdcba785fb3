#include "mainwindow/OGMidnightTimer.h"

#include "platform/core/ManualClock.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QTest>

// The timer that redraws relative dates after midnight, on a clock that moves
// only when told to, against the calendar as Python's zoneinfo reads the
// system's time zone database.
class tst_OGItemsMidnightTimer : public QObject
{
    Q_OBJECT

private slots:
    void firesAfterEachLocalMidnight_data();
    void firesAfterEachLocalMidnight();
    void checkDateCatchesAMissedMidnight();
};

namespace {

constexpr int Days = 4;

// For each of `Days` days from the start: the first instant (seconds since
// the epoch) at which the local clock reads 00:00:01 of the next day or later.
// Found by walking the clock, not by arithmetic on offsets.
const char* const ExpectedFireTimes = R"(
import sys, datetime, zoneinfo
zone = zoneinfo.ZoneInfo(sys.argv[1])
t = int(sys.argv[2])
def local(s):
    return datetime.datetime.fromtimestamp(s, zone).replace(tzinfo=None)
for _ in range(int(sys.argv[3])):
    wanted = datetime.datetime.combine(local(t).date() + datetime.timedelta(days=1), datetime.time(0, 0, 1))
    while local(t + 600) < wanted:
        t += 600
    while local(t) < wanted:
        t += 1
    print(t)
)";

} // namespace

void tst_OGItemsMidnightTimer::firesAfterEachLocalMidnight_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("start");
    // Local wall-clock start, noon of the day before the day of interest.
    QTest::newRow("Berlin, plain days") << "Europe/Berlin"
                                        << "2026-06-10T12:00:00";
    QTest::newRow("Berlin, 23-hour day") << "Europe/Berlin"
                                         << "2026-03-28T12:00:00";
    QTest::newRow("Berlin, 25-hour day") << "Europe/Berlin"
                                         << "2026-10-24T12:00:00";
    // Late in the evening before a 23-hour day, a day's worth of seconds
    // reaches past the next midnight.
    QTest::newRow("Berlin, late before a 23-hour day") << "Europe/Berlin"
                                                       << "2026-03-28T23:30:00";
    QTest::newRow("Berlin, just before midnight") << "Europe/Berlin"
                                                  << "2026-10-24T23:59:59";
    // Santiago moves its clock at midnight: forward in September (00:00:01
    // does not exist), back in April (the hour before midnight comes twice).
    QTest::newRow("Santiago, clock forward at midnight") << "America/Santiago"
                                                         << "2026-09-05T12:00:00";
    QTest::newRow("Santiago, clock back at midnight") << "America/Santiago"
                                                      << "2026-04-04T12:00:00";
}

void tst_OGItemsMidnightTimer::firesAfterEachLocalMidnight()
{
    QFETCH(QString, zone);
    QFETCH(QString, start);
    const QTimeZone timeZone(zone.toUtf8());
    QVERIFY(timeZone.isValid());
    const QDateTime startTime(QDateTime::fromString(start, Qt::ISODate).date(),
                              QDateTime::fromString(start, Qt::ISODate).time(), timeZone);

    const ProcessResult python =
        runPython(QString::fromLatin1(ExpectedFireTimes),
                  {zone, QString::number(startTime.toSecsSinceEpoch()), QString::number(Days)});
    QVERIFY2(python.ok(), python.report().constData());
    QList<qint64> expected;
    for (const QByteArray& line : python.out.trimmed().split('\n'))
        expected.append(line.toLongLong());
    QCOMPARE(expected.size(), Days);

    auto clock = std::make_shared<ManualClock>(startTime);
    OGMidnightTimer timer(clock);
    timer.setTimeZone(timeZone);
    QList<qint64> fired;
    connect(&timer, &OGMidnightTimer::fired, this, [&] {
        fired.append(clock->currentMSecsSinceEpoch() / 1000);
        // A timer firing again and again at one moment is stopped, so that
        // the comparison below shows it instead of the test hanging.
        if (fired.size() > 4 * Days)
            timer.stop();
    });
    timer.start();
    // Walking the clock second by second through the days would be slow; a
    // timer that loops shows up as more fires within the span, one that
    // skips as fewer.
    clock->advance((expected.last() - startTime.toSecsSinceEpoch()) * 1000);

    auto show = [&](const QList<qint64>& times) {
        QStringList shown;
        for (qint64 secs : times)
            shown.append(QDateTime::fromSecsSinceEpoch(secs, timeZone).toString(Qt::ISODateWithMs)
                         + QDateTime::fromSecsSinceEpoch(secs, timeZone).timeZoneAbbreviation());
        return shown.join(QLatin1String(", "));
    };
    QVERIFY2(fired == expected, qPrintable(QStringLiteral("fired %1\nwanted %2").arg(show(fired), show(expected))));
    // And it is armed for the next one.
    QVERIFY(timer.isActive());
    QCOMPARE(OGMidnightTimer::nextFireDate(clock->currentDateTimeUtc(), timeZone), timer.fireDate());
}

// Asleep over midnight: the timer was stopped, so waking finds a new day and
// fires at once; on the same day it only arms again.
void tst_OGItemsMidnightTimer::checkDateCatchesAMissedMidnight()
{
    const QTimeZone berlin("Europe/Berlin");
    auto clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 6, 10), QTime(23, 0), berlin));
    OGMidnightTimer timer(clock);
    timer.setTimeZone(berlin);
    int fires = 0;
    connect(&timer, &OGMidnightTimer::fired, this, [&] { ++fires; });
    timer.start();
    timer.stop();
    clock->advance(2 * 3600 * 1000);
    QCOMPARE(fires, 0);
    timer.checkDate();
    QCOMPARE(fires, 1);
    QCOMPARE(timer.fireDate(), QDateTime(QDate(2026, 6, 12), QTime(0, 0, 1), berlin));
    timer.checkDate();
    QCOMPARE(fires, 1);
    QVERIFY(timer.isActive());
}

VARNOTH_TEST_MAIN(tst_OGItemsMidnightTimer)
#include "tst_OGItemsMidnightTimer.moc"
