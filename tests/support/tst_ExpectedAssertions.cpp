// A failed QVERIFY_OK or QCOMPARE_OK names the error it met. The failing
// checks run in a child copy of this program, whose output is read here.
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// Runs checks that must fail in a child copy of the program and reads their messages from its
// output. The parent starts itself with --failing, which makes main run FailingChecks instead of
// the real tests. initTestCase() stores the child's output once in m_output, and the tests then
// look up each check's own failure in it. failure() and value() supply the two outcomes an
// expected can have.
std::expected<int, Error> failure()
{
    const Error underlying = Error::posix(ENOENT, QStringLiteral("/no/such/file"));
    return std::unexpected(Error::withDescription(QStringLiteral("OGTestDomain"), 42,
                                                  QStringLiteral("The library could not be opened."),
                                                  QStringLiteral("The file is missing."))
                               .withUnderlyingError(underlying));
}

std::expected<int, Error> value(int number)
{
    return number;
}

} // namespace

// The checks that fail, run by the child.
class FailingChecks : public QObject
{
    Q_OBJECT

private slots:
    void verifyOk() { QVERIFY_OK(failure()); }
    // There is no value to compare with 7, so the message has to carry the error instead.
    void compareOkWithoutValue() { QCOMPARE_OK(failure(), 7); }
    void compareOkWithOtherValue() { QCOMPARE_OK(value(6), 7); }
};

class tst_ExpectedAssertions : public QObject
{
    Q_OBJECT

    QByteArray m_output;

private slots:
    void initTestCase()
    {
        const ProcessResult child = runProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("--failing")});
        QVERIFY2(child.finished, child.report().constData());
        // QTest's exit code is its number of failures: three failing slots give 3, and a slot that
        // passed by mistake would give 2.
        QCOMPARE(child.exitCode, 3); // one failure a check
        m_output = child.out;
    }

    void failureNamesTheError_data()
    {
        QTest::addColumn<QByteArray>("check");
        QTest::newRow("QVERIFY_OK") << QByteArray("FailingChecks::verifyOk()");
        QTest::newRow("QCOMPARE_OK") << QByteArray("FailingChecks::compareOkWithoutValue()");
    }

    void failureNamesTheError()
    {
        QFETCH(QByteArray, check);
        const qsizetype at = m_output.indexOf("FAIL!  : " + check);
        QVERIFY2(at >= 0, m_output.constData());
        // Cut from this FAIL line to its own Loc: line, so text from another check's failure
        // cannot satisfy the search.
        const QByteArray message = m_output.mid(at, m_output.indexOf("Loc:", at) - at);
        // NSPOSIXErrorDomain comes only from the underlying error, so finding it shows that the
        // nested error is printed too.
        for (const QByteArray& part :
             {QByteArray("Domain=OGTestDomain"), QByteArray("Code=42"), QByteArray("The library could not be opened."),
              QByteArray("The file is missing."), QByteArray("NSPOSIXErrorDomain")})
            QVERIFY2(message.contains(part), message.constData());
    }

    void valueIsCompared()
    {
        const qsizetype at = m_output.indexOf("FAIL!  : FailingChecks::compareOkWithOtherValue()");
        QVERIFY2(at >= 0, m_output.constData());
        const QByteArray message = m_output.mid(at, m_output.indexOf("Loc:", at) - at);
        QVERIFY2(message.contains("Compared values are not the same"), message.constData());
        // The message quotes the expression as the check wrote it.
        QVERIFY2(message.contains("value(6)"), message.constData());
    }

    void errorsCompareReadably()
    {
        char* text = QTest::toString(Error::posix(ENOENT));
        QVERIFY(QByteArray(text).startsWith("Error Domain=NSPOSIXErrorDomain Code=2 "));
        // QTest::toString() returns an array from new[] that the caller owns.
        delete[] text;
    }
};

static int tst_ExpectedAssertionsMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments();
    // The flag is taken out before qExec(), which would reject an option it does not know.
    if (arguments.removeAll(QStringLiteral("--failing")) > 0) {
        FailingChecks checks;
        return QTest::qExec(&checks, arguments);
    }
    tst_ExpectedAssertions test;
    return QTest::qExec(&test, arguments);
}
VARNOTH_TEST_PROGRAM(tst_ExpectedAssertionsMain)

#include "tst_ExpectedAssertions.moc"
