#include "store/OGPersistentStoreManager.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A program that opens the library and uses the shared managers leaves main
// and exits 0: the services end in the reverse order of their making, before
// static destruction, instead of after the tables and registries they use.
// Whether they really ended shows in the store: SQLite removes the write-ahead
// log when the library's last connection closes.
class tst_ProgramExit : public QObject
{
    Q_OBJECT

private slots:
    void exitsCleanly_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("closed");
        QTest::newRow("returns from main") << QString() << true;
        QTest::newRow("after the event loop") << QStringLiteral("--exec") << true;
        QTest::newRow("no application object, services ended by the program") << QStringLiteral("--tear-down") << true;
        // Nothing ends the services: they are left to the system, as if killed.
        QTest::newRow("no application object, nothing ended") << QStringLiteral("--no-application") << false;
    }

    void exitsCleanly()
    {
        QFETCH(QString, mode);
        QFETCH(bool, closed);
        // A library of its own, made by the program.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("VARNOTH_KEYCHAIN_BACKEND"), QStringLiteral("file"));
        // Services left to the system at exit are, by design, never freed: the
        // leak checker of a sanitizer build would call that a fault.
        if (!closed) {
            const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
            environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer.isEmpty()
                                                                   ? QStringLiteral("detect_leaks=0")
                                                                   : sanitizer + QStringLiteral(":detect_leaks=0"));
        }
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("home"))));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(EXITINGPROGRAM_PATH), mode.isEmpty() ? QStringList() : QStringList{mode});
        QVERIFY(program.waitForFinished(120000));
        const QByteArray output = program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(output.contains("used"), errors.constData());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(program.exitCode() == 0, errors.constData());
        QVERIFY2(!errors.contains("double free") && !errors.contains("ERROR: AddressSanitizer"), errors.constData());

        const QString database =
            home.filePath(QStringLiteral("home/Varnoth/Database.varnothstorage/Contents/Database/"));
        QVERIFY(QFileInfo::exists(database + OGDatabaseFilename));
        QCOMPARE(!QFileInfo::exists(database + OGDatabaseFilename + QStringLiteral("-wal")), closed);
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_ProgramExit)
#include "tst_ProgramExit.moc"
