// The program as its launcher loads it: a library that maps none of the large
// libraries its plug-ins bring, and plug-ins that each load against it with
// every symbol they take from it. A program of its own: the other shell
// tests link the program's code directly.
//
// The keychain's Secret Service back-end is such a plug-in; a copy of this
// program placed as the launcher is, beside the plug-in folder, opens it
// through the program's own face under a D-Bus session of its own with GNOME
// Keyring started unlocked. Printing is another: such a copy prints a page
// into a PDF through the program's print operation, read back with poppler's
// pdfinfo and pdftotext.
#include "platform/keychain/KeychainBackend.h"
#include "platform/ui/PrintOperation.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/UnlockedKeyring.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <memory>
#include <sys/stat.h>

namespace {

const char* const SecretServiceChildArgument = "--secret-service-child";
const char* const PrintChildArgument = "--print-child";
// Where the print child prints into.
const char* const PrintChildFileVariable = "VARNOTH_TEST_PRINTED_PDF";
const QString PrintedTitle = QStringLiteral("Printed by the program");
const QString PrintedText = QStringLiteral("A page through the plug-in");

QString mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

// A copy of this program where the launcher is installed in `scratch`, and
// the build's plug-in folder where the plug-ins are: the program finds its
// plug-ins relative to its executable's folder, as the launcher's.
QString placeAsTheLauncher(const QTemporaryDir& scratch)
{
    const QString program = scratch.filePath(QStringLiteral(VARNOTH_INSTALL_BINDIR "/")
                                             + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QString plugInFolder = scratch.filePath(QStringLiteral(VARNOTH_INSTALL_PLUGIN_DIR));
    if (!QDir().mkpath(QFileInfo(program).absolutePath()) || !QDir().mkpath(QFileInfo(plugInFolder).absolutePath())
        || !QFile::copy(QCoreApplication::applicationFilePath(), program)
        || !QFile::link(QStringLiteral(VARNOTH_PLUGIN_FOLDER), plugInFolder))
        return {};
    return program;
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
    void programReachesTheSecretService();
    void programPrintsThroughThePlugIn();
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
    QTest::newRow("keyring") << QStringLiteral("libsecret-1.so");
    QTest::newRow("desktop applications") << QStringLiteral("libgio-2.0.so");
    QTest::newRow("printing") << QStringLiteral("libQt6PrintSupport.so");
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
    // Printing first: the browser engine brings Qt's print support as well.
    QTest::newRow("print") << QStringLiteral("print") << QStringLiteral("libQt6PrintSupport.so");
    QTest::newRow("webengine") << QStringLiteral("webengine") << QStringLiteral("libQt6WebEngineCore.so");
    QTest::newRow("movie") << QStringLiteral("movie") << QStringLiteral("libQt6Multimedia.so");
    QTest::newRow("javascript") << QStringLiteral("javascript") << QStringLiteral("libQt6Qml.so");
    QTest::newRow("pdf") << QStringLiteral("pdf") << QStringLiteral("libpoppler.so");
    // GIO first: the Secret Service's libsecret brings it as well.
    QTest::newRow("gio") << QStringLiteral("gio") << QStringLiteral("libgio-2.0.so");
    QTest::newRow("secretservice") << QStringLiteral("secretservice") << QStringLiteral("libsecret-1.so");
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

void tst_ProgramPlugIns::programReachesTheSecretService()
{
    if (!UnlockedKeyring::toolsInstalled())
        QSKIP_MISSING_TOOL(UnlockedKeyring::missingToolsReason());

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString program = placeAsTheLauncher(scratch);
    QVERIFY(!program.isEmpty());

    UnlockedKeyring::run(scratch.path(), program, SecretServiceChildArgument,
                         QStringLiteral("PASS   : ProgramSecretServiceChild::storeReadRemove"));
}

void tst_ProgramPlugIns::programPrintsThroughThePlugIn()
{
    if (!toolInstalled(QStringLiteral("pdfinfo")) || !toolInstalled(QStringLiteral("pdftotext")))
        QSKIP_MISSING_TOOL("poppler-utils are not installed");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString program = placeAsTheLauncher(scratch);
    QVERIFY(!program.isEmpty());
    const QString pdf = scratch.filePath(QStringLiteral("printed.pdf"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(PrintChildFileVariable), pdf);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {QString::fromLatin1(PrintChildArgument)});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        QFAIL(
            qPrintable(QStringLiteral("the print child did not finish:\n") + QString::fromLocal8Bit(child.readAll())));
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // The child ran its checks rather than skipping them.
    QVERIFY2(output.contains(QStringLiteral("PASS   : ProgramPrintChild::printsThroughTheFace")), qPrintable(output));

    const ProcessResult info = runProcess(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.ok(), info.report().constData());
    const QRegularExpression title(QStringLiteral("^Title:\\s*(.*)$"), QRegularExpression::MultilineOption);
    QCOMPARE(title.match(QString::fromUtf8(info.out)).captured(1).trimmed(), PrintedTitle);
    const ProcessResult text = runProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.ok(), text.report().constData());
    QVERIFY2(QString::fromUtf8(text.out).contains(PrintedText), text.out.constData());
}

// Runs in the copy of this program, on the private session bus with the
// keyring unlocked: the program's own face of the Secret Service, found in
// the program's library as the keychain calls it, loads the plug-in.
class ProgramSecretServiceChild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeReadRemove();

private:
    bool (*m_isReachable)() = nullptr;
    std::unique_ptr<KeychainBackend> (*m_makeBackend)() = nullptr;
};

void ProgramSecretServiceChild::initTestCase()
{
    void* program = ::dlopen(VARNOTH_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    QVERIFY2(program, ::dlerror());
    // KeychainSecretService::isReachable() and makeBackend().
    m_isReachable = reinterpret_cast<bool (*)()>(::dlsym(program, "_ZN21KeychainSecretService11isReachableEv"));
    m_makeBackend = reinterpret_cast<std::unique_ptr<KeychainBackend> (*)()>(
        ::dlsym(program, "_ZN21KeychainSecretService11makeBackendEv"));
    QVERIFY2(m_isReachable && m_makeBackend, "the program has no face of the Secret Service");
}

void ProgramSecretServiceChild::storeReadRemove()
{
    QVERIFY2(!mappedFiles().contains(QStringLiteral("/libsecret-1.so")), "libsecret was mapped before it was needed");
    QVERIFY2(m_isReachable(), "the keyring daemon runs but the program does not reach it");
    QVERIFY(mappedFiles().contains(QStringLiteral("/libvarnoth-secretservice.so")));

    const std::unique_ptr<KeychainBackend> backend = m_makeBackend();
    QCOMPARE(backend->name(), QStringLiteral("Secret Service"));
    KeychainItem item;
    item.service = QStringLiteral("Varnoth");
    item.account = QStringLiteral("varnoth-program-test-%1").arg(QCoreApplication::applicationPid());
    item.label = QStringLiteral("Varnoth Password");
    item.secret = "s3cret";
    auto added = backend->add(item);
    QVERIFY2(added, qPrintable(added ? QString() : added.error().debugDescription()));

    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), item.service,
                                                 QStringLiteral("account"), item.account});
    QVERIFY(lookup.waitForFinished(30000));
    QCOMPARE(lookup.readAllStandardOutput(), item.secret);

    auto found = backend->find(item.service, item.account, true);
    QVERIFY2(found, qPrintable(found ? QString() : found.error().debugDescription()));
    QCOMPARE(found->secret, item.secret);
    auto removed = backend->remove(item.service, item.account);
    QVERIFY2(removed, qPrintable(removed ? QString() : removed.error().debugDescription()));
}

// Runs in the copy of this program, offscreen: the program's own print
// operation, found in the program's library as the editors call it, loads
// the print plug-in and prints one page into the file the parent named.
class ProgramPrintChild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsThroughTheFace();

private:
    using PrintToPdf = bool (*)(const QString&, const ui::PrintOperation::Options&, const ui::PrintOperation::Render&);
    PrintToPdf m_printToPdf = nullptr;
};

void ProgramPrintChild::initTestCase()
{
    void* program = ::dlopen(VARNOTH_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    QVERIFY2(program, ::dlerror());
    // ui::PrintOperation::printToPdf(path, options, render).
    m_printToPdf = reinterpret_cast<PrintToPdf>(::dlsym(
        program, "_ZN2ui14PrintOperation10printToPdfERK7QStringRKNS0_7OptionsERKSt8functionIFbRKNS_11PrintTargetEdEE"));
    QVERIFY2(m_printToPdf, "the program has no print operation");
}

void ProgramPrintChild::printsThroughTheFace()
{
    const QString path = qEnvironmentVariable(PrintChildFileVariable);
    QVERIFY(!path.isEmpty());
    QVERIFY2(!mappedFiles().contains(QStringLiteral("/libQt6PrintSupport.so")),
             "Qt's print support was mapped before anything printed");

    ui::PrintOperation::Options options;
    options.jobTitle = PrintedTitle;
    int resolution = 0;
    const bool printed = m_printToPdf(path, options, [&](const ui::PrintTarget& target, double scale) {
        resolution = target.resolution;
        QPainter painter;
        if (!painter.begin(target.device))
            return false;
        painter.scale(target.resolution / 72.0 * scale, target.resolution / 72.0 * scale);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        painter.setFont(font);
        painter.drawText(QPointF(0, 40), PrintedText);
        return painter.end();
    });
    QVERIFY(printed);
    QVERIFY(resolution > 0);
    QVERIFY(mappedFiles().contains(QStringLiteral("/libvarnoth-print.so")));
    QVERIFY(mappedFiles().contains(QStringLiteral("/libQt6PrintSupport.so")));
}

static int tst_ProgramPlugInsMain(int argc, char** argv)
{
    TestPrograms::beforeApplication();
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], PrintChildArgument) != 0)
            continue;
        // Printing paints text: an application with fonts and a screen.
        QApplication app(argc, argv);
        QStringList arguments = app.arguments();
        arguments.removeAll(QString::fromLatin1(PrintChildArgument));
        ProgramPrintChild child;
        return QTest::qExec(&child, arguments);
    }
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.removeAll(QString::fromLatin1(SecretServiceChildArgument)) > 0) {
        ProgramSecretServiceChild child;
        return QTest::qExec(&child, arguments);
    }
    tst_ProgramPlugIns test;
    const int status = QTest::qExec(&test, arguments);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_ProgramPlugInsMain)
#include "tst_ProgramPlugIns.moc"
