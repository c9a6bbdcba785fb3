#include "platform/imaging/ImageType.h"
#include "platform/imaging/OGImageScanner.h"
#include "support/LogCapture.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>

namespace {

struct RecordingDelegate : OGImageScannerDelegate
{
    struct Completion
    {
        QByteArray data;
        QString type;
    };
    QList<Completion> completions;
    QList<bool> visibility;
    QStringList progress;

    void scanComplete(const QByteArray& data, const QString& type) override { completions << Completion{data, type}; }
    void scannerVisibilityChanged(bool visible) override { visibility << visible; }
    void scanProgressUpdated(const QString& status) override { progress << status; }
};

// The same pixels, whatever format either image was decoded to.
bool samePixels(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

const char* const Color = "test-picture \"Color pattern\"\n";

// Waits for a read of the device list that comes back from now on: it ran on
// the scanner's thread after everything asked of that thread before.
bool nextPoll(const OGImageScanner& scanner)
{
    const int before = scanner.completedPollCount();
    return waitFor([&] { return scanner.completedPollCount() > before; }, 10000);
}

} // namespace

class tst_OGImageScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolutionChoice_data();
    void resolutionChoice();
    void sourceAndModeChoice();
    void scanGivesScanimagesPixelsOnce();
    void threePassGivesTheSameImage();
    void emptiedConfigurationHidesTheScanner();
    void cancelDuringSlowRead();
    void deviceFailures_data();
    void deviceFailures();
    void noScannerOnlyRecordsTheType();

private:
    // Writes SANE's configuration for the next scanner object: dll.conf
    // naming `backends`, test.conf with `testOptions`.
    void configure(const QByteArray& testOptions, const QByteArray& backends = "test\n");
    // A scanner that has found its devices, with `delegate`.
    std::unique_ptr<OGImageScanner> scannerFor(RecordingDelegate& delegate);
    QImage scanimage(const QStringList& arguments);

    QTemporaryDir m_config;
    QImage m_reference; // scanimage's colour scan of the flatbed's whole area at 100 dpi
};

void tst_OGImageScanner::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1")))
        QSKIP_MISSING_TOOL("SANE's test backend is not installed");
    QVERIFY(m_config.isValid());
    // SANE unloads its backend at every exit; kept loaded, the backend's own
    // leftovers carry its name, which the leak check's suppressions know.
    QVERIFY(dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE));
    // SANE reads this folder, and only this one, at every initialisation.
    qputenv("SANE_CONFIG_DIR", m_config.path().toLocal8Bit());
}

void tst_OGImageScanner::configure(const QByteArray& testOptions, const QByteArray& backends)
{
    QFile dll(m_config.filePath("dll.conf"));
    QVERIFY(dll.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dll.write(backends);
    QFile test(m_config.filePath("test.conf"));
    QVERIFY(test.open(QIODevice::WriteOnly | QIODevice::Truncate));
    test.write("number_of_devices 1\n" + testOptions);
}

std::unique_ptr<OGImageScanner> tst_OGImageScanner::scannerFor(RecordingDelegate& delegate)
{
    auto scanner = OGImageScanner::create();
    if (!scanner)
        return nullptr;
    scanner->setDelegate(&delegate);
    scanner->setPollInterval(50);
    if (!waitFor([&] { return !scanner->scanners().isEmpty(); }, 10000))
        return nullptr;
    return scanner;
}

QImage tst_OGImageScanner::scanimage(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("VARNOTH_SCANIMAGE"), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QImage();
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

void tst_OGImageScanner::resolutionChoice_data()
{
    using D = OGImageScanner::OptionDescription;
    QTest::addColumn<int>("constraint");
    QTest::addColumn<QList<double>>("values"); // a list, or minimum, maximum, quantum
    QTest::addColumn<double>("expected");      // 0: no choice

    QTest::newRow("75/150/300") << int(D::List) << QList<double>{75, 150, 300} << 150.0;
    QTest::newRow("first at least 100, in the device's order") << int(D::List) << QList<double>{300, 150} << 300.0;
    QTest::newRow("exactly 100") << int(D::List) << QList<double>{50, 100, 200} << 100.0;
    QTest::newRow("none reaches 100") << int(D::List) << QList<double>{75, 50} << 75.0;
    QTest::newRow("empty list") << int(D::List) << QList<double>{} << 0.0;
    QTest::newRow("range around 100") << int(D::Range) << QList<double>{1, 1200, 1} << 100.0;
    QTest::newRow("range below 100") << int(D::Range) << QList<double>{25, 75, 1} << 75.0;
    QTest::newRow("range above 100") << int(D::Range) << QList<double>{150, 600, 1} << 150.0;
    QTest::newRow("range in steps") << int(D::Range) << QList<double>{0, 1200, 30} << 120.0;
    QTest::newRow("unconstrained") << int(D::None) << QList<double>{} << 100.0;
}

void tst_OGImageScanner::resolutionChoice()
{
    QFETCH(int, constraint);
    QFETCH(QList<double>, values);
    QFETCH(double, expected);
    OGImageScanner::OptionDescription description;
    description.constraint = OGImageScanner::OptionDescription::Constraint(constraint);
    if (description.constraint == OGImageScanner::OptionDescription::Range) {
        description.minimum = values[0];
        description.maximum = values[1];
        description.quantum = values[2];
    } else {
        description.values = values;
    }
    QCOMPARE(OGImageScanner::chooseResolution(description).value_or(0), expected);
}

void tst_OGImageScanner::sourceAndModeChoice()
{
    const QString none = QStringLiteral("(none)");
    QCOMPARE(OGImageScanner::chooseSource({"Automatic Document Feeder", "Flatbed"}).value_or(none), "Flatbed");
    QCOMPARE(OGImageScanner::chooseSource({"Transparency", "ADF Duplex", "ADF Front"}).value_or(none), "ADF Duplex");
    QCOMPARE(OGImageScanner::chooseSource({"Transparency", "Negative"}).value_or(none), "Transparency");
    QCOMPARE(OGImageScanner::chooseSource({}).value_or(none), none);
    QCOMPARE(OGImageScanner::chooseMode({"Lineart", "Gray", "Color"}).value_or(none), "Color");
    QCOMPARE(OGImageScanner::chooseMode({"Lineart", "Gray"}).value_or(none), "Gray");
    QCOMPARE(OGImageScanner::chooseMode({"Lineart", "Halftone"}).value_or(none), none);
    // SANE's test devices call themselves virtual devices; cameras are no scanners.
    QVERIFY(OGImageScanner::isScannerType("virtual device"));
    QVERIFY(OGImageScanner::isScannerType("flatbed scanner"));
    QVERIFY(!OGImageScanner::isScannerType("still camera"));
    QVERIFY(!OGImageScanner::isScannerType("video camera"));
}

void tst_OGImageScanner::scanGivesScanimagesPixelsOnce()
{
    // Small reads: the image comes in hundreds of bands.
    configure(QByteArray(Color) + "read-limit true\nread-limit-size 4096\n");
    RecordingDelegate delegate;
    auto scanner = scannerFor(delegate);
    QVERIFY(scanner);
    QCOMPARE(delegate.visibility, QList<bool>{true});
    QCOMPARE(scanner->preferredScanner(), QStringLiteral("test:0"));

    scanner->scanImageType(ImageType::PNG);
    QVERIFY(scanner->isScanning());
    QVERIFY(waitFor([&] { return !delegate.completions.isEmpty(); }, 60000));
    QVERIFY(!scanner->isScanning());
    // A read of the device list that comes back now ran on the scanner's
    // thread after the scan: whatever the scan sent has arrived.
    QVERIFY(nextPoll(*scanner));
    QCOMPARE(delegate.completions.size(), 1); // once, whole, never band by band
    QCOMPARE(delegate.completions[0].type, ImageType::PNG);
    QCOMPARE(ImageType::typeOfData(delegate.completions[0].data), ImageType::PNG);
    QVERIFY(delegate.progress.contains(QStringLiteral("Scanning")));
    QVERIFY(delegate.progress.contains(QStringLiteral("Scanning: 100%")));

    // The same settings, given to scanimage by hand.
    m_reference = scanimage({"-d", "test:0", "--source", "Flatbed", "--mode", "Color", "--depth", "8", "--resolution",
                             "100", "-l", "0", "-t", "0", "-x", "200", "-y", "200", "--format=png"});
    QVERIFY(!m_reference.isNull());
    QCOMPARE(m_reference.size(), QSize(787, 787));
    const QImage scanned = QImage::fromData(delegate.completions[0].data, "PNG");
    QVERIFY(samePixels(scanned, m_reference));
    QVERIFY(!scanned.isGrayscale());
}

void tst_OGImageScanner::threePassGivesTheSameImage()
{
    if (m_reference.isNull())
        QSKIP("needs the reference scan of the test before");
    // A device that sends red, green and blue as three frames, green first.
    configure(QByteArray(Color) + "three-pass true\nthree-pass-order GBR\n");
    RecordingDelegate delegate;
    auto scanner = scannerFor(delegate);
    QVERIFY(scanner);
    scanner->scanImageType(ImageType::PNG);
    QVERIFY(waitFor([&] { return !delegate.completions.isEmpty(); }, 60000));
    QCOMPARE(delegate.completions.size(), 1);
    QVERIFY(samePixels(QImage::fromData(delegate.completions[0].data, "PNG"), m_reference));
}

void tst_OGImageScanner::emptiedConfigurationHidesTheScanner()
{
    configure(Color);
    RecordingDelegate delegate;
    auto scanner = scannerFor(delegate);
    QVERIFY(scanner);
    QCOMPARE(delegate.visibility, QList<bool>{true});
    configure(Color, QByteArray());
    QVERIFY(waitFor([&] { return delegate.visibility.size() == 2; }, 10000));
    QCOMPARE(delegate.visibility, (QList<bool>{true, false}));
    QCOMPARE(scanner->scanners(), QStringList());
    // With no scanner, a scan only records the type.
    scanner->scanImageType(ImageType::TIFF);
    QVERIFY(!scanner->isScanning());
    QCOMPARE(scanner->imageType(), ImageType::TIFF);
}

void tst_OGImageScanner::cancelDuringSlowRead()
{
    // A tenth of a second after every kilobyte: minutes for the whole page.
    configure(QByteArray(Color)
              + "read-limit true\nread-limit-size 1024\nread-delay true\nread-delay-duration 100000\n");
    RecordingDelegate delegate;
    auto scanner = scannerFor(delegate);
    QVERIFY(scanner);
    QList<Error> presented;
    scanner->setErrorPresenter([&](const Error& error) { presented << error; });

    for (int round = 0; round < 2; ++round) {
        delegate.progress.clear();
        scanner->scanImageType(ImageType::PNG);
        QVERIFY(waitFor([&] { return delegate.progress.contains(QStringLiteral("Scanning: 0%")); }, 20000));
        // Cancelled while the backend's reader thread sleeps between two
        // pieces: the backend cancels that thread asynchronously, and one
        // cancelled while it allocates leaves the allocator locked for good.
        // The backend tells nobody when it sleeps; a third of its 100 ms
        // pause aims the cancel into it (what is checked holds either way).
        QTest::qWait(30);
        // startScan while scanning cancels.
        scanner->startScan();
        QVERIFY(waitFor([&] { return delegate.completions.size() == round + 1; }, 20000));
        QVERIFY(delegate.completions.last().data.isNull());
        QVERIFY(delegate.completions.last().type.isEmpty());
        QVERIFY(!scanner->isScanning());
        // The second round opens the device again: the session was closed.
    }
    QCOMPARE(presented.size(), 0);
}

void tst_OGImageScanner::deviceFailures_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("busy") << QByteArray("SANE_STATUS_DEVICE_BUSY") << "Device busy";
    QTest::newRow("vanished mid-scan") << QByteArray("SANE_STATUS_IO_ERROR") << "Error during device I/O";
    QTest::newRow("jammed") << QByteArray("SANE_STATUS_JAMMED") << "Document feeder jammed";
}

void tst_OGImageScanner::deviceFailures()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, reason);
    // A small page, which the backend's reader thread has written whole
    // before the failed scan is ended (see the scanner's end of a scan).
    configure(QByteArray(Color) + "geometry_max 10.0\nread-status-code \"" + status + "\"\n");
    RecordingDelegate delegate;
    auto scanner = scannerFor(delegate);
    QVERIFY(scanner);
    QList<Error> presented;
    scanner->setErrorPresenter([&](const Error& error) {
        presented << error;
        // Presented before the delegate hears that nothing came.
        QVERIFY(delegate.completions.isEmpty());
    });
    LogCapture log;
    scanner->scanImageType(ImageType::PNG);
    QVERIFY(waitFor([&] { return !delegate.completions.isEmpty(); }, 20000));
    QVERIFY(delegate.completions[0].data.isNull());
    QCOMPARE(presented.size(), 1);
    QCOMPARE(presented[0].domain(), OGImageScanner::ErrorDomain);
    QCOMPARE(presented[0].localizedFailureReason(), reason);
    const bool logged = std::ranges::any_of(log.lines(), [](const LoggedLine& line) {
        return line.message.startsWith(QStringLiteral("device: \ntest:0\ndidEncounterError: \n"));
    });
    QVERIFY(logged);
}

void tst_OGImageScanner::noScannerOnlyRecordsTheType()
{
    configure(Color, QByteArray());
    RecordingDelegate delegate;
    auto scanner = OGImageScanner::create();
    QVERIFY(scanner);
    scanner->setDelegate(&delegate);
    scanner->setPollInterval(50);
    // Several polls find nothing.
    QVERIFY(waitFor([&] { return scanner->completedPollCount() >= 3; }, 10000));
    QCOMPARE(delegate.visibility, QList<bool>());
    scanner->scanImageType(ImageType::PNG);
    QVERIFY(!scanner->isScanning());
    QCOMPARE(scanner->imageType(), ImageType::PNG);
    QVERIFY(nextPoll(*scanner));
    QCOMPARE(delegate.completions.size(), 0);
}

VARNOTH_TEST_GUILESS_MAIN(tst_OGImageScanner)
#include "tst_OGImageScanner.moc"
