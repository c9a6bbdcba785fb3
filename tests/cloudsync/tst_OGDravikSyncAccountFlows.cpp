#include <QTest>
class OGDravikSyncAccountFlowsTest : public QObject
{
    Q_OBJECT
private slots:
    void nothing() {}
};
QTEST_GUILESS_MAIN(OGDravikSyncAccountFlowsTest)
#include "tst_OGDravikSyncAccountFlows.moc"
