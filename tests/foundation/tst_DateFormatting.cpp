/*
 * Checks the text OGDateFormatter writes for a date, the text it reads back, the settings it
 * refuses, and the value transformer that works through such a formatter. Tests that expect an
 * exact text for a valid date replace the clock through setCurrentDateProvider, so the words for
 * today and yesterday do not depend on when the test runs. The entry function sets the time zone
 * and language variables before it creates the application, and initTestCase confirms the zone
 * before the other tests rely on it. Expected texts are typed with ordinary spaces, so output
 * containing a time goes through plain() before an exact comparison.
 */
#include "foundation/OGDateFormatter.h"
#include "foundation/OGDateValueTransformer.h"
#include "platform/core/OGException.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimeZone>

// Every case runs in Berlin (summer time began on 2026-03-29 at 02:00) and,
// unless a row says otherwise, in American English.
namespace {

// The zone is given by name, so it does not depend on TZ, which is set only later, in
// tst_DateFormattingMain.
const QTimeZone berlin("Europe/Berlin");

// The result carries its zone, so it names the same instant whatever the system zone is. Avoid
// 02:00 to 02:59 on 2026-03-29: the clocks jump over that hour, so such a time does not exist in
// Berlin.
QDateTime local(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), berlin);
}

// ICU puts a narrow no-break space before AM and PM; the test reads it as a space.
QString plain(QString text)
{
    // Only the two no-break spaces are changed; commas, words and digits still have to match
    // exactly. The parameter is a copy because replace() works in place.
    return text.replace(QChar(0x202F), u' ').replace(QChar(0x00A0), u' ');
}

} // namespace

// Qt Test runs the private slots in the order they are declared; initTestCase runs once before
// them, and a slot ending in _data supplies the rows for the slot of the same name. Q_OBJECT in a
// source file needs the generated .moc included at the end.
class tst_DateFormatting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void todayAndYesterday_data();
    void todayAndYesterday();
    void realClock();
    void stylesAndTheTimeAfterTheWord();
    void relativeWordsLeftOut();
    void refusedSettings();
    void nonDates();
    void parsing();
    void transformer();
};

void tst_DateFormatting::initTestCase()
{
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    // A zone missing from the system's time zone data gives an invalid object, which would spoil
    // the dates built by local().
    QVERIFY(berlin.isValid());
}

void tst_DateFormatting::todayAndYesterday_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("text");
    // The day before this morning lasted only 23 hours, so counting back in blocks of 24 hours and
    // counting calendar days can give different answers.
    const QDateTime morning = local(2026, 3, 30, 10, 0);
    QTest::newRow("09:30 today") << "en_US" << morning << local(2026, 3, 30, 9, 30) << "Today, 9:30 AM";
    QTest::newRow("later today") << "en_US" << morning << local(2026, 3, 30, 23, 59) << "Today, 11:59 PM";
    // Only 10 hours and 1 minute back, yet yesterday: the calendar day decides, not the distance
    // in hours.
    QTest::newRow("23:59 the day before") << "en_US" << morning << local(2026, 3, 29, 23, 59) << "Yesterday, 11:59 PM";
    // From 00:30 winter time to 10:00 summer time on the next day is 32.5 hours, although the
    // clock faces suggest 33.5. The row below is 33 hours and 1 minute back and already gets a
    // full date.
    QTest::newRow("yesterday before the summer-time change")
        << "en_US" << morning << local(2026, 3, 29, 0, 30) << "Yesterday, 12:30 AM";
    QTest::newRow("two days back") << "en_US" << morning << local(2026, 3, 28, 23, 59) << "March 28, 2026 at 11:59 PM";
    // Only today and yesterday have words; a date in the future gets the full form, even one day
    // ahead.
    QTest::newRow("tomorrow") << "en_US" << morning << local(2026, 3, 31, 9, 0) << "March 31, 2026 at 9:00 AM";
    // The same day and month in another year must not count as today, so the year takes part in
    // the comparison.
    QTest::newRow("a year ago today") << "en_US" << morning << local(2025, 3, 30, 9, 30) << "March 30, 2025 at 9:30 AM";
    // 22:30 UTC on the 29th is 00:30 in Berlin on the 30th. Both the day and the printed time must
    // come from the converted date, not from the date's own fields.
    QTest::newRow("UTC date that is today in Berlin")
        << "en_US" << morning << QDateTime(QDate(2026, 3, 29), QTime(22, 30), QTimeZone::utc()) << "Today, 12:30 AM";
    // This row and the next lie less than 24 hours back, so a rule based on elapsed time would
    // call them today.
    QTest::newRow("just after midnight, 23h40m back is yesterday")
        << "en_US" << local(2026, 3, 30, 0, 10) << local(2026, 3, 29, 0, 30) << "Yesterday, 12:30 AM";
    QTest::newRow("just after midnight, ten minutes back is yesterday")
        << "en_US" << local(2026, 3, 30, 0, 5) << local(2026, 3, 29, 23, 55) << "Yesterday, 11:55 PM";
    // Day, month and year all differ here although the dates are neighbours, so subtracting day
    // numbers (1 - 31) would not find yesterday.
    QTest::newRow("across the new year") << "en_US" << local(2027, 1, 1, 8, 0) << local(2026, 12, 31, 18, 0)
                                         << "Yesterday, 6:00 PM";
    QTest::newRow("German today (no translation: English word)")
        << "de_DE" << morning << local(2026, 3, 30, 9, 30) << "Today, 09:30";
    // The joining word "um" comes from the locale, just as "at" does in the English rows.
    QTest::newRow("German long date") << "de_DE" << morning << local(2026, 3, 28, 23, 59)
                                      << QString::fromUtf8("28. März 2026 um 23:59");
}

void tst_DateFormatting::todayAndYesterday()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, date);
    QFETCH(QString, text);
    OGDateFormatter formatter;
    formatter.setLocale(QLocale(locale));
    // The lambda holds its own copy of the time, because the formatter calls it later, while
    // formatting.
    formatter.setCurrentDateProvider([now] { return now; });
    QCOMPARE(plain(formatter.stringForObjectValue(date)), text);
}

void tst_DateFormatting::realClock()
{
    OGDateFormatter formatter;
    formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // No provider is set here, so the formatter has to use the system clock by itself.
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(formatter.stringFromDate(now).startsWith("Today, "));
    // The expected year is read from the shifted date itself, which also holds for 29 February,
    // where addYears() falls back to the 28th.
    const QDateTime lastYear = now.addYears(-1);
    QVERIFY(formatter.stringFromDate(lastYear).contains(QString::number(lastYear.date().year())));
}

void tst_DateFormatting::stylesAndTheTimeAfterTheWord()
{
    OGDateFormatter formatter;
    formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    formatter.setCurrentDateProvider([] { return local(2026, 3, 30, 10, 0); });
    // These are the values of a newly made formatter; the rows of todayAndYesterday rely on them
    // for the long date and the short time.
    QCOMPARE(formatter.dateStyle(), OGDateFormatter::LongStyle);
    QCOMPARE(formatter.timeStyle(), OGDateFormatter::ShortStyle);
    QCOMPARE(formatter.formatterBehavior(), OGDateFormatter::Behavior10_4);

    // The time style also applies behind the word, so the seconds appear in both forms.
    formatter.setTimeStyle(OGDateFormatter::MediumStyle);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 30, 9, 30, 15))), QString("Today, 9:30:15 AM"));
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 20, 9, 30, 15))), QString("March 20, 2026 at 9:30:15 AM"));

    // The short date is joined by a comma, the long one by "at". The word replaces the date part
    // whatever its style, so yesterday reads the same as with the long style.
    formatter.setDateStyle(OGDateFormatter::ShortStyle);
    formatter.setTimeStyle(OGDateFormatter::ShortStyle);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 20, 9, 30))), QString("3/20/26, 9:30 AM"));
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 29, 9, 30))), QString("Yesterday, 9:30 AM"));

    // Without a time style the separator goes too, leaving no trailing comma.
    formatter.setTimeStyle(OGDateFormatter::NoStyle);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 20, 9, 30))), QString("3/20/26"));
}

// Callers with words of their own (the list's date cell) turn the formatter's
// off: today and yesterday are then formatted like any other day, also by a
// time-only formatter, which would otherwise read "Today, 9:30 AM".
void tst_DateFormatting::relativeWordsLeftOut()
{
    OGDateFormatter formatter;
    formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    formatter.setCurrentDateProvider([] { return local(2026, 3, 30, 10, 0); });
    QVERIFY(formatter.doesRelativeDateFormatting());
    formatter.setDoesRelativeDateFormatting(false);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 30, 9, 30))), QString("March 30, 2026 at 9:30 AM"));
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 29, 9, 30))), QString("March 29, 2026 at 9:30 AM"));
    // With no date style and the words off, only the time is left, even for today.
    formatter.setDateStyle(OGDateFormatter::NoStyle);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 30, 9, 30))), QString("9:30 AM"));
    formatter.setDateStyle(OGDateFormatter::ShortStyle);
    formatter.setTimeStyle(OGDateFormatter::NoStyle);
    QCOMPARE(plain(formatter.stringFromDate(local(2026, 3, 30, 9, 30))), QString("3/30/26"));
}

void tst_DateFormatting::refusedSettings()
{
    OGDateFormatter formatter;
    try {
        formatter.setDateFormat("yyyy-MM-dd");
        // QFAIL returns from the test function, so this line is reached only if the call above did
        // not throw.
        QFAIL("setDateFormat did not throw");
    } catch (const OGException& e) {
        QCOMPARE(e.name(), OGException::InvalidArgumentException);
        QCOMPARE(
            e.reason(),
            QString("OGDateFormatter requires that you use setDateStyle and setTimeStyle instead of setDateFormat"));
    }
    // The default behavior is refused as well, although a new formatter already reports
    // Behavior10_4.
    for (auto behavior : {OGDateFormatter::Behavior10_0, OGDateFormatter::BehaviorDefault}) {
        try {
            formatter.setFormatterBehavior(behavior);
            QFAIL("setFormatterBehavior did not throw");
        } catch (const OGException& e) {
            QCOMPARE(e.name(), OGException::InvalidArgumentException);
            QCOMPARE(e.reason(), QString("OGDateFormatter requires NSDateFormatterBehavior10_4"));
        }
    }
    // Outside a try block on purpose: the one accepted value must pass without an exception.
    formatter.setFormatterBehavior(OGDateFormatter::Behavior10_4);
}

void tst_DateFormatting::nonDates()
{
    OGDateFormatter formatter;
    // The result must be a null string, not merely an empty one, so callers can tell "not a date"
    // from text. Text that looks like a date is not parsed, and an invalid QDateTime counts as no
    // date.
    QVERIFY(formatter.stringForObjectValue(QVariant()).isNull());
    QVERIFY(formatter.stringForObjectValue(QVariant(QString("March 3"))).isNull());
    QVERIFY(formatter.stringForObjectValue(QVariant(42)).isNull());
    QVERIFY(formatter.stringForObjectValue(QVariant(QDateTime())).isNull());
}

void tst_DateFormatting::parsing()
{
    OGDateFormatter formatter;
    formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    formatter.setCurrentDateProvider([] { return local(2026, 3, 30, 10, 0); });
    // Ten days before the fixed clock, so it is written as a date and not as a word. It has no
    // seconds because the short time style would drop them and the round trip would not match.
    const QDateTime date = local(2026, 3, 20, 14, 45);
    const auto parsed = formatter.dateFromString(formatter.stringFromDate(date));
    QVERIFY(parsed.has_value());
    QCOMPARE(parsed->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    // Text with a relative word is refused, so what the formatter writes for today cannot be read
    // back. Callers must be ready for an empty result.
    QVERIFY(!formatter.dateFromString("Today, 9:30 AM"));
    QVERIFY(!formatter.dateFromString("not a date"));
    QVERIFY(!formatter.dateFromString(""));
}

void tst_DateFormatting::transformer()
{
    QCOMPARE(OGDateValueTransformer::transformedValueClass(), QMetaType::fromType<QDateTime>());
    QVERIFY(OGDateValueTransformer::allowsReverseTransformation());

    auto never = OGDateValueTransformer::dateValueTransformerWithNullPlaceholderString("Never");
    // Settings made through dateFormatter() must affect the transformer's own output, as the texts
    // below show.
    never->dateFormatter()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    never->dateFormatter()->setCurrentDateProvider([] { return local(2026, 3, 30, 10, 0); });
    // The placeholder stands for both an empty variant and an invalid date, and it turns back into
    // an empty variant.
    QCOMPARE(never->transformedValue(QVariant()), QVariant(QString("Never")));
    QCOMPARE(never->transformedValue(QVariant(QDateTime())), QVariant(QString("Never")));
    QCOMPARE(never->reverseTransformedValue(QString("Never")), QVariant());
    QCOMPARE(plain(never->transformedValue(local(2026, 3, 30, 9, 30)).toString()), QString("Today, 9:30 AM"));
    // A value of the wrong type gives an empty variant, not the placeholder, which is kept for
    // missing dates.
    QCOMPARE(never->transformedValue(QString("not a date")), QVariant());

    const QDateTime date = local(2026, 3, 20, 14, 45);
    const QVariant text = never->transformedValue(date);
    // The text goes back exactly as it was written, without plain(), so the parser has to accept
    // the formatter's own spaces.
    QCOMPARE(never->reverseTransformedValue(text).toDateTime().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    QCOMPARE(never->reverseTransformedValue(QString("garbage")), QVariant());
    QCOMPARE(never->reverseTransformedValue(QVariant()), QVariant());
    QCOMPARE(never->reverseTransformedValue(QVariantList{1, 2}), QVariant());
    QCOMPARE(never->reverseTransformedValue(QVariant(12)), QVariant());

    // Without a placeholder, nothing is transformed into nothing.
    auto plainTransformer = OGDateValueTransformer::dateValueTransformer();
    QVERIFY(plainTransformer->nullPlaceholderString().isNull());
    QCOMPARE(plainTransformer->transformedValue(QVariant()), QVariant());
    // The formatter is shared, not copied.
    auto shared = std::make_shared<OGDateFormatter>();
    plainTransformer->setDateFormatter(shared);
    QCOMPARE(plainTransformer->dateFormatter().get(), shared.get());
}

static int tst_DateFormattingMain(int argc, char** argv)
{
    // Before QCoreApplication and the first date: Qt and ICU read these once.
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tst_DateFormatting test;
    return QTest::qExec(&test, argc, argv);
}
VARNOTH_TEST_PROGRAM(tst_DateFormattingMain)

#include "tst_DateFormatting.moc"
