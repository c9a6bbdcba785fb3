// The program as its launcher loads it: a library that maps none of the large
// libraries its plug-ins bring, and plug-ins that each load against it with
// every symbol they take from it. A program of its own: the other shell
// tests link the program's code directly.
#include "support/TestPrograms.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <dlfcn.h>

namespace {

QString mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

} // namespace

class tst_ProgramPlugIns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programMapsNoneOfThePlugInsLibraries_data();
    void programMapsNoneOfThePlugInsLibraries();
    void everyPlugInLoadsAgainstTheProgram_data();
    void everyPlugInLoadsAgainstTheProgram();
    void launcherAnswersTheVersionAlone();
};

void tst_ProgramPlugIns::initTestCase()
{
    // As the launcher loads it.
    QVERIFY2(::dlopen(VARNOTH_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_GLOBAL), ::dlerror());
}

void tst_ProgramPlugIns::programMapsNoneOfThePlugInsLibraries_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("browser engine") << QStringLiteral("libQt6WebEngineCore.so");
    QTest::newRow("movie player") << QStringLiteral("libQt6Multimedia.so");
    QTest::newRow("script engine") << QStringLiteral("libQt6Qml.so");
    QTest::newRow("scanners") << QStringLiteral("libsane.so");
    QTest::newRow("PDF engine") << QStringLiteral("libpoppler.so");
    // Loaded when data is first encrypted or a large input first digested
    // (platform/core/OpenSslLibrary.h).
    QTest::newRow("cipher library") << QStringLiteral("libcrypto.so");
}

void tst_ProgramPlugIns::programMapsNoneOfThePlugInsLibraries()
{
    QFETCH(QString, library);
    QVERIFY2(!mappedFiles().contains(QLatin1Char('/') + library), qPrintable(library));
}

void tst_ProgramPlugIns::everyPlugInLoadsAgainstTheProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("library");
    QTest::newRow("webengine") << QStringLiteral("webengine") << QStringLiteral("libQt6WebEngineCore.so");
    QTest::newRow("movie") << QStringLiteral("movie") << QStringLiteral("libQt6Multimedia.so");
    QTest::newRow("javascript") << QStringLiteral("javascript") << QStringLiteral("libQt6Qml.so");
    QTest::newRow("pdf") << QStringLiteral("pdf") << QStringLiteral("libpoppler.so");
}

void tst_ProgramPlugIns::everyPlugInLoadsAgainstTheProgram()
{
    QFETCH(QString, name);
    QFETCH(QString, library);
    const QByteArray path = QByteArray(VARNOTH_PLUGIN_FOLDER "/libvarnoth-") + name.toLatin1() + ".so";
    // Every symbol bound now, as the program's loader asks: one the program
    // does not export fails here.
    void* plugIn = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(plugIn, ::dlerror());
    const QByteArray start = "varnoth_plugin_" + name.toLatin1() + "_start";
    QVERIFY2(::dlsym(plugIn, start.constData()), start.constData());
    QVERIFY2(mappedFiles().contains(QLatin1Char('/') + library), qPrintable(library));
}

void tst_ProgramPlugIns::launcherAnswersTheVersionAlone()
{
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The loader names every library it maps.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    launcher.setProcessEnvironment(environment);
    launcher.start(QStringLiteral(VARNOTH_EXECUTABLE), {QStringLiteral("--version")});
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(launcher.readAllStandardOutput()), QStringLiteral("Varnoth " VARNOTH_VERSION "\n"));
    const QString loaded = QString::fromUtf8(launcher.readAllStandardError());
    QVERIFY2(loaded.contains(QStringLiteral("file=")), "the loader said nothing");
    QVERIFY2(!loaded.contains(QStringLiteral("libQt6")), qPrintable(loaded.left(2000)));
    QVERIFY2(!loaded.contains(QStringLiteral("libvarnoth-program")), "the program was loaded");
}

VARNOTH_TEST_GUILESS_MAIN(tst_ProgramPlugIns)
#include "tst_ProgramPlugIns.moc"
