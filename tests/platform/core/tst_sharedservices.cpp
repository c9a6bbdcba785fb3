#include "platform/core/SharedInstance.h"
#include "platform/core/SharedServices.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <stdexcept>

namespace {

QStringList ended;

// A service that notes its end, and may ask for another service as it ends.
struct Probe
{
    QString name;
    std::function<void()> atEnd;
    ~Probe()
    {
        ended << name;
        if (atEnd)
            atEnd();
    }
};

constinit SharedInstance<Probe> first;
constinit SharedInstance<Probe> second;
constinit SharedInstance<Probe> third;

Probe& make(SharedInstance<Probe>& holder, const QString& name, std::function<void()> atEnd = {})
{
    return *holder.get([&] { return std::unique_ptr<Probe>(new Probe{name, std::move(atEnd)}); });
}

} // namespace

class tst_SharedServices : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        SharedServices::tearDownAll();
        ended.clear();
    }

    // The newest ends first, so that nothing ends before what it uses.
    void endsNewestFirst()
    {
        make(first, "first");
        make(second, "second");
        make(third, "third");
        SharedServices::tearDownAll();
        QCOMPARE(ended, QStringList({"third", "second", "first"}));
        QVERIFY(!SharedServices::contains(&first));
    }

    // A test's reset ends one service through the same path, and a service
    // made again counts as the newest.
    void resetEndsOneAndRemakingIsNewest()
    {
        make(first, "first");
        make(second, "second");
        first.reset();
        QCOMPARE(ended, QStringList({"first"}));
        QVERIFY(SharedServices::contains(&second));
        first.reset(); // nothing left to end
        QCOMPARE(ended.size(), 1);

        make(first, "first again");
        SharedServices::tearDownAll();
        QCOMPARE(ended, QStringList({"first", "first again", "second"}));
    }

    // A service that asks for another as it ends (a listener saving through
    // the store, say) gets it, and that one is ended too.
    void serviceMadeWhileEndingIsEnded()
    {
        make(first, "first");
        make(second, "second", [] { make(third, "made while ending"); });
        SharedServices::tearDownAll();
        QCOMPARE(ended, QStringList({"second", "made while ending", "first"}));
        QVERIFY(!SharedServices::contains(&third));
    }

    // One service raising as it ends does not keep the others alive.
    void raisingTeardownDoesNotStopTheRest()
    {
        make(first, "first");
        int key = 0;
        SharedServices::add(&key, [] { throw std::runtime_error("broken"); });
        make(second, "second");
        SharedServices::tearDownAll();
        QCOMPARE(ended, QStringList({"second", "first"}));
        QVERIFY(!SharedServices::contains(&key));
    }

    // The services end with the application object, before main returns,
    // and those of a later application object end with that one.
    void endWithTheApplicationObject()
    {
        int argc = 1;
        char name[] = "tst_sharedservices";
        char* argv[] = {name, nullptr};
        for (const QString& round : {QStringLiteral("one"), QStringLiteral("two")}) {
            {
                QCoreApplication application(argc, argv);
                make(first, "first " + round);
                make(second, "second " + round);
                QVERIFY(ended.isEmpty());
            }
            QCOMPARE(ended, QStringList({"second " + round, "first " + round}));
            ended.clear();
        }
    }
};

VARNOTH_TEST_APPLESS_MAIN(tst_SharedServices)
#include "tst_sharedservices.moc"
