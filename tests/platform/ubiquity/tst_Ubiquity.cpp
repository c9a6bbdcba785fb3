#include <QTest>
class tst_Ubiquity : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(tst_Ubiquity)
#include "tst_Ubiquity.moc"
