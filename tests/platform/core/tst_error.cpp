/*
 * Checks the text an error shows with and without a description of its own, the wrapping of one
 * error in another, and the exception raised for an operation that a subclass has to supply. The
 * tests share no state, so their order does not matter.
 */
#include "platform/core/Error.h"
#include "platform/core/OGException.h"
#include "support/TestPrograms.h"

#include <QTest>

class TestError : public QObject
{
    Q_OBJECT
private slots:
    void descriptionFallsBackToDomainAndCode()
    {
        const Error plain(QStringLiteral("OGErrorDomain"), 42);
        QCOMPARE(plain.localizedDescription(),
                 QStringLiteral("The operation couldn\u2019t be completed. (OGErrorDomain error 42.)"));
        const Error described = Error::withDescription(QStringLiteral("OGErrorDomain"), 42, QStringLiteral("Disk full"),
                                                       QStringLiteral("No space"));
        QCOMPARE(described.localizedDescription(), QStringLiteral("Disk full"));
        QCOMPARE(described.localizedFailureReason(), QStringLiteral("No space"));
        QVERIFY(described.is(QStringLiteral("OGErrorDomain"), 42));
        QVERIFY(Error().isNull());
    }

    // The inner error must come back equal after being wrapped, and must not itself report an
    // underlying error, which would make a walk down the chain go on too far.
    void underlyingErrorRoundTrips()
    {
        const Error inner = Error::posix(ENOENT, QStringLiteral("/nowhere"));
        const Error outer = Error(QStringLiteral("OGErrorDomain"), 7).withUnderlyingError(inner);
        QVERIFY(outer.underlyingError().has_value());
        QCOMPARE(*outer.underlyingError(), inner);
        QCOMPARE(inner.userInfoValue(Error::FilePathKey).toString(), QStringLiteral("/nowhere"));
        QVERIFY(!inner.underlyingError().has_value());
    }

    // QFAIL ends the test when the call returns normally; without it, a call that raised nothing
    // would pass.
    void abstractOperationsRaiseWithTheirName()
    {
        try {
            OGException::raiseAbstract("-[OGCollection items]");
            QFAIL("no exception");
        } catch (const OGException& e) {
            QCOMPARE(e.name(), OGException::InternalInconsistencyException);
            QCOMPARE(e.reason(), QStringLiteral("Error: -[OGCollection items] must be overriden by subclasses."));
        }
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"
