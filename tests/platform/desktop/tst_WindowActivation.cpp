// The one way an activation token reaches the toolkit: what it hands on,
// what it drops, and that it leaves the environment of a session that is not
// a Wayland one alone.
#include "platform/desktop/WindowActivation.h"

#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

// Passes tokens to useActivationToken and watches where they end up. Two of the tests put a
// recording function in the toolkit's place through TestServices, so the list it fills is exactly
// what was handed on. The last one installs nothing and compares the process environment before
// and after.
class WindowActivationTest : public QObject
{
    Q_OBJECT

private slots:
    void tokensFromOtherPrograms_data();
    void tokensFromOtherPrograms();
    void onlyTheMainThreadHandsOn();
    void anotherSessionsEnvironmentIsLeftAlone();
};

void WindowActivationTest::tokensFromOtherPrograms_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("handedOn");
    QTest::newRow("a compositor's token") << QStringLiteral("8f0c2e7a-41b3-4d5e-9a1f-0123456789ab") << true;
    QTest::newRow("an X11 startup id") << QStringLiteral("kwin-1234-host-_TIME8417123") << true;
    // The bound is inclusive: a token of exactly the maximum length passes, and one character more
    // is dropped.
    QTest::newRow("at the bound") << QString(desktop::MaximumActivationTokenLength, QLatin1Char('t')) << true;
    QTest::newRow("none") << QString() << false;
    QTest::newRow("past the bound") << QString(desktop::MaximumActivationTokenLength + 1, QLatin1Char('t')) << false;
    QTest::newRow("10 KB") << QString(10 * 1024, QLatin1Char('A')) << false;
    // The NUL is put in through arg(), giving six characters with the NUL as the fourth.
    QTest::newRow("a NUL inside") << QStringLiteral("tok%1en").arg(QChar(0)) << false;
    // A bad character drops the whole token; the part before the line break is not handed on
    // either.
    QTest::newRow("a new line") << QStringLiteral("tok\nLD_PRELOAD=/tmp/x.so") << false;
    QTest::newRow("a space") << QStringLiteral("tok en") << false;
    QTest::newRow("not ASCII") << QStringLiteral("tok\u00e9n") << false;
}

void WindowActivationTest::tokensFromOtherPrograms()
{
    QFETCH(QString, token);
    QFETCH(bool, handedOn);
    QStringList tokens;
    TestServices services;
    services.install(&desktop::setActivationTokenUser, [&tokens](const QString& given) { tokens.append(given); });
    desktop::useActivationToken(token);
    // Compared straight after the call, with no event loop turn between: handing on happens within
    // the call. A dropped token leaves the list empty, without even an empty string in it.
    QCOMPARE(tokens, handedOn ? QStringList{token} : QStringList{});
}

void WindowActivationTest::onlyTheMainThreadHandsOn()
{
    QStringList tokens;
    TestServices services;
    services.install(&desktop::setActivationTokenUser, [&tokens](const QString& given) { tokens.append(given); });
    std::unique_ptr<QThread> worker(
        QThread::create([] { desktop::useActivationToken(QStringLiteral("from-a-worker")); }));
    worker->start();
    // The list is read only once the worker has ended, so the two threads never use it together
    // and the worker's call is surely over.
    QVERIFY(worker->wait(10000));
    QVERIFY(tokens.isEmpty());
    desktop::useActivationToken(QStringLiteral("from-the-main-thread"));
    QCOMPARE(tokens, QStringList{QStringLiteral("from-the-main-thread")});
}

void WindowActivationTest::anotherSessionsEnvironmentIsLeftAlone()
{
    // A precondition: the comparison below is meant only for a session that is not a Wayland one.
    QVERIFY(!QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
    // The toolkit's own way, no stand-in installed.
    desktop::useActivationToken(QStringLiteral("8f0c2e7a-41b3-4d5e-9a1f-0123456789ab"));
    // The token is one that the table above expects to be handed on, so an unchanged environment
    // does not come from the token being refused.
    QCOMPARE(QProcessEnvironment::systemEnvironment().toStringList(), before);
}

VARNOTH_TEST_MAIN(WindowActivationTest)
#include "tst_WindowActivation.moc"
