// The new image archive sheet: filled from the clipboard, Add following the
// name and the image, one sheet at a time on its window, and scanning with
// SANE's own test backend in a private configuration folder.
#include "editors/archives/OGNewImageArchiveWindowController.h"

#include "appkit/views/OGDropZoneImageView.h"
#include "platform/imaging/ImageType.h"
#include "platform/ui/Sheet.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <dlfcn.h>

namespace {

// Lower-cases the format name before it reaches writtenByQt, so callers can write "PNG" or "JPEG".
QByteArray encoded(const QImage& image, const char* format)
{
    return writtenByQt(image, QByteArray(format).toLower());
}

// Draws a filled rectangle over a plain ground, so the picture is more than one flat colour. At
// 160 by 120 the rectangle starts at (40, 30) and measures 80 by 60.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(230, 200, 120));
    QPainter painter(&image);
    painter.setBrush(QColor(60, 90, 160));
    painter.drawRect(width / 4, height / 4, width / 2, height / 2);
    return image;
}

// One call of the sheet's add callback, with its three arguments in the order they arrive.
struct Added
{
    QString name;
    QByteArray data;
    QString type;
};

// The path is for 64-bit x86 Linux with multiarch folders. Where the file does not exist, the two
// tests that need this backend are skipped.
const char* const SaneTestBackend = "/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1";

} // namespace

// Each test runs between init() and cleanup() with a new parent window. What a sheet hands on ends
// up in m_added, so a test proves an add by one entry there and a refusal by an empty list.
class tst_OGNewImageArchiveSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clipboardImageFillsTheSheet();
    void addFollowsNameAndImage_data();
    void addFollowsNameAndImage();
    void oneSheetAtATimeOnItsWindow();
    void cancelHandsNothingOn();
    void withoutScannerTheButtonIsHidden();
    void emptySaneConfigurationHidesTheScanControls();
    void scanShowsThePromptsThenTheImage();

private:
    // Opens the sheet on the test's window; adds go to m_added.
    OGNewImageArchiveWindowController* open();
    // Rewrites both SANE configuration files. Call it before open(), because the new sheet's
    // scanner has to find them in place.
    void configureSane(const QByteArray& backends);

    std::unique_ptr<QWidget> m_window;
    QList<Added> m_added;
    // Lives as long as the test object, so the path put into SANE_CONFIG_DIR stays valid for every
    // test.
    QTemporaryDir m_saneConfig;
    bool m_haveSaneTestBackend = false;
    TestServices m_services;
};

void tst_OGNewImageArchiveSheet::initTestCase()
{
    m_haveSaneTestBackend = QFile::exists(QString::fromLatin1(SaneTestBackend));
    // SANE unloads its backend at every exit; kept loaded, the backend's own
    // leftovers carry its name, which the leak check's suppressions know.
    if (m_haveSaneTestBackend)
        QVERIFY(dlopen(SaneTestBackend, RTLD_NOW | RTLD_NODELETE));
    // SANE reads this folder, and only this one, whenever it starts.
    qputenv("SANE_CONFIG_DIR", m_saneConfig.path().toLocal8Bit());
}

// Sets up everything a sheet reads while opening: the SANE files, the scanner factory and the
// clipboard. The tests change these afterwards and only then call open().
void tst_OGNewImageArchiveSheet::init()
{
    // Starts with no backend at all, so only a test that asks for the scanner sees one.
    configureSane("");
    // Each sheet gets its scanner from this factory. create() can return nothing, hence the check
    // before the poll interval is set.
    m_services.install(&OGNewImageArchiveWindowController::setScannerFactory, [] {
        auto scanner = OGImageScanner::create();
        if (scanner)
            scanner->setPollInterval(50);
        return scanner;
    });
    // The sheet fills itself from the clipboard, so an image left by an earlier test would enable
    // Add from the start.
    QApplication::clipboard()->clear();
    m_added.clear();
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 560);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Takes things down from the sheet outwards: cancel what is still open, wait until no controller
// is current, deliver the pending deletions, and only then destroy the parent window and end the
// services.
void tst_OGNewImageArchiveSheet::cleanup()
{
    if (OGNewImageArchiveWindowController* open = OGNewImageArchiveWindowController::current())
        open->cancel();
    QVERIFY(waitFor([] { return !OGNewImageArchiveWindowController::current(); }, 5000));
    // Objects released with deleteLater() are destroyed here, while their parent window still
    // exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window.reset();
    m_services.end();
}

// dll.conf names the backends SANE loads: "test\n" turns on the test backend and an empty text
// turns on none. test.conf is written either way but matters only when that backend is loaded.
// Truncating drops the previous test's contents, and both files are closed on return, so the text
// is on disk before a sheet opens.
void tst_OGNewImageArchiveSheet::configureSane(const QByteArray& backends)
{
    QFile dll(m_saneConfig.filePath(QStringLiteral("dll.conf")));
    QVERIFY(dll.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dll.write(backends);
    QFile test(m_saneConfig.filePath(QStringLiteral("test.conf")));
    QVERIFY(test.open(QIODevice::WriteOnly | QIODevice::Truncate));
    test.write("number_of_devices 1\ntest-picture \"Color pattern\"\n");
}

// Returns once the sheet's window is visible or five seconds have passed. If a sheet is already
// open on the window, the controller returned is that one.
OGNewImageArchiveWindowController* tst_OGNewImageArchiveSheet::open()
{
    auto* controller = OGNewImageArchiveWindowController::beginNewImageArchiveSheet(
        m_window.get(), [this](const QString& name, const QByteArray& data, const QString& type) {
            m_added.append({name, data, type});
        });
    waitFor([controller] { return controller->window() && controller->window()->isVisible(); }, 5000);
    return controller;
}

// Follows one PNG from the clipboard through the sheet to the callback. The bytes are compared
// exactly at both ends, so encoding the image again on the way would fail the test even if the
// picture looked the same.
void tst_OGNewImageArchiveSheet::clipboardImageFillsTheSheet()
{
    const QByteArray png = encoded(picture(160, 120), "PNG");
    auto* clip = new QMimeData;
    // Set as raw bytes under its MIME type, not as a QImage, so the sheet can be held to these
    // very bytes.
    clip->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of the mime data. This has to come before open(), which is
    // when the sheet looks at it.
    QApplication::clipboard()->setMimeData(clip);

    OGNewImageArchiveWindowController* sheet = open();
    QCOMPARE(sheet->name(), QStringLiteral("untitled"));
    QCOMPARE(sheet->nameEditField()->text(), QStringLiteral("untitled"));
    QCOMPARE(sheet->imageType(), ImageType::PNG);
    QCOMPARE(sheet->imageData(), png);
    QVERIFY(sheet->imageView()->hasImage());
    QCOMPARE(sheet->imageView()->image().size(), QSize(160, 120));
    QVERIFY(sheet->canAdd());
    QVERIFY(sheet->addButton()->isEnabled());
    Screenshot::write(sheet->window(), QStringLiteral("new-image-archive-sheet"));

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // The callback may come after the click has returned, so the test waits, then checks that it
    // came exactly once.
    QVERIFY(waitFor([&] { return !m_added.isEmpty(); }, 5000));
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].name, QStringLiteral("untitled"));
    QCOMPARE(m_added[0].data, png);
    QCOMPARE(m_added[0].type, ImageType::PNG);
    QVERIFY(waitFor([] { return !OGNewImageArchiveWindowController::current(); }, 5000));
}

// Add needs both a name and an image, so of the four combinations only "Garden" with its image
// kept expects true.
void tst_OGNewImageArchiveSheet::addFollowsNameAndImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("clearImage");
    QTest::addColumn<bool>("canAdd");
    QTest::newRow("name and image") << QStringLiteral("Garden") << false << true;
    QTest::newRow("the name emptied") << QString() << false << false;
    QTest::newRow("the image cleared") << QStringLiteral("Garden") << true << false;
    QTest::newRow("neither") << QString() << true << false;
}

void tst_OGNewImageArchiveSheet::addFollowsNameAndImage()
{
    QFETCH(QString, name);
    QFETCH(bool, clearImage);
    QFETCH(bool, canAdd);
    OGNewImageArchiveWindowController* sheet = open();
    QVERIFY(!sheet->canAdd()); // an empty clipboard: no image yet
    QVERIFY(!sheet->addButton()->isEnabled());

    // Pasted into the drop zone, as the user would.
    auto* clip = new QMimeData;
    clip->setData(QStringLiteral("image/jpeg"), encoded(picture(90, 60), "JPEG"));
    QApplication::clipboard()->setMimeData(clip);
    sheet->imageView()->paste();
    QCOMPARE(sheet->imageType(), ImageType::JPEG);

    // Clears whatever name the sheet began with. Typing an empty string sends no keys, so the rows
    // without a name leave the field empty.
    sheet->nameEditField()->selectAll();
    QTest::keyClick(sheet->nameEditField(), Qt::Key_Backspace);
    QTest::keyClicks(sheet->nameEditField(), name);
    if (clearImage)
        sheet->imageView()->clearImage();
    QCOMPARE(sheet->name(), name);
    QCOMPARE(sheet->canAdd(), canAdd);
    QCOMPARE(sheet->addButton()->isEnabled(), canAdd);

    // Return never adds what Add would not.
    sheet->ok();
    // Gives an add that was merely queued the chance to arrive before the count: one for the first
    // row, none for the other three.
    QCoreApplication::processEvents();
    QCOMPARE(m_added.size(), canAdd ? 1 : 0);
    if (canAdd)
        QCOMPARE(m_added[0].name, name);
}

void tst_OGNewImageArchiveSheet::oneSheetAtATimeOnItsWindow()
{
    OGNewImageArchiveWindowController* first = open();
    QCOMPARE(ui::Sheet::attachedSheet(m_window.get()), first->window());
    QCOMPARE(first->window()->windowModality(), Qt::WindowModal);
    // A second request returns the first controller instead of opening another sheet, even with an
    // empty callback.
    QCOMPARE(OGNewImageArchiveWindowController::beginNewImageArchiveSheet(m_window.get(), {}), first);
    QCOMPARE(OGNewImageArchiveWindowController::current(), first);
}

void tst_OGNewImageArchiveSheet::cancelHandsNothingOn()
{
    auto* clip = new QMimeData;
    clip->setData(QStringLiteral("image/png"), encoded(picture(40, 40), "PNG"));
    QApplication::clipboard()->setMimeData(clip);
    OGNewImageArchiveWindowController* sheet = open();
    // Add is possible here, so the empty list at the end is due to Cancel and not to a missing
    // image.
    QVERIFY(sheet->canAdd());
    // QPointer turns null when the dialog is destroyed, which lets the test tell a deleted sheet
    // from a hidden one.
    QPointer<QDialog> window = sheet->window();
    QTest::mouseClick(sheet->window()->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QVERIFY(waitFor([] { return !OGNewImageArchiveWindowController::current(); }, 5000));
    QVERIFY(waitFor([&] { return !window; }, 5000));
    QVERIFY(m_added.isEmpty());
    QVERIFY(!ui::Sheet::attachedSheet(m_window.get()));
}

// Replaces the factory from init() with one that returns nothing, so the sheet has no scanner
// object at all. The next test covers a scanner that exists but finds no device.
void tst_OGNewImageArchiveSheet::withoutScannerTheButtonIsHidden()
{
    m_services.install(&OGNewImageArchiveWindowController::setScannerFactory,
                       [] { return std::unique_ptr<OGImageScanner>(); });
    OGNewImageArchiveWindowController* sheet = open();
    QVERIFY(!sheet->scanner());
    // isHidden() is true only for a widget that was itself hidden, whatever the state of its
    // window.
    QVERIFY(sheet->scanButton()->isHidden());
    sheet->toggleScanAction(); // harmless
    QVERIFY(!sheet->scanButton()->isVisible());
}

void tst_OGNewImageArchiveSheet::emptySaneConfigurationHidesTheScanControls()
{
    if (!m_haveSaneTestBackend)
        QSKIP_MISSING_TOOL("SANE's test backend is not installed");
    configureSane("");
    OGNewImageArchiveWindowController* sheet = open();
    // Unlike the test before, a scanner exists here. Its list is also empty before the first poll,
    // so the wait for a completed poll is what gives the empty list its meaning.
    QVERIFY(sheet->scanner());
    // The device list was read, and found nothing.
    QVERIFY(waitFor([&] { return sheet->scanner()->completedPollCount() >= 1; }, 10000));
    QVERIFY(sheet->scanner()->scanners().isEmpty());
    QVERIFY(!sheet->isScannerVisible());
    QVERIFY(!sheet->scanButton()->isVisible());
}

// Runs a whole scan: the device appears, the button starts it, the prompts change, and the image
// arrives and can be added.
void tst_OGNewImageArchiveSheet::scanShowsThePromptsThenTheImage()
{
    if (!m_haveSaneTestBackend)
        QSKIP_MISSING_TOOL("SANE's test backend is not installed");
    configureSane("test\n");
    OGNewImageArchiveWindowController* sheet = open();
    QVERIFY(waitFor([&] { return sheet->isScannerVisible(); }, 10000));
    QVERIFY(sheet->scanButton()->isVisible());
    QVERIFY(!sheet->canAdd());
    Screenshot::write(sheet->window(), QStringLiteral("new-image-archive-sheet-empty-with-scanner"));

    // Every prompt the drop zone shows, in order, without repeats.
    QStringList prompts;
    // Drops only repeats that follow each other: A, A, B, A becomes A, B, A. The opening prompt
    // can therefore appear again at the end.
    const auto notePrompt = [&] {
        const QString prompt = sheet->imageView()->dropPromptString();
        if (prompts.isEmpty() || prompts.last() != prompt)
            prompts.append(prompt);
    };
    // Samples the prompt while waitFor() lets events through. Declared after the list and the
    // lambda, the timer is destroyed before what it refers to.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, notePrompt);
    watch.start(1);
    notePrompt();

    QTest::mouseClick(sheet->scanButton(), Qt::LeftButton);
    // Noted at once, since the prompt can change again before the timer first fires.
    notePrompt();
    QCOMPARE(sheet->scanButton()->text(), QStringLiteral("Stop Scan"));
    QVERIFY(sheet->scanStatusTextField()->isVisible());
    QVERIFY(sheet->progressIndicator()->isVisible());
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation instead of a
    // share done.
    QCOMPARE(sheet->progressIndicator()->maximum(), 0); // busy
    QVERIFY(waitFor([&] { return !sheet->imageData().isEmpty(); }, 60000));
    watch.stop();
    // The last prompt may be set in the same turn that delivers the image, after the timer's final
    // tick.
    notePrompt();

    QCOMPARE(prompts, (QStringList{QStringLiteral("Drag Image\nHere"), QStringLiteral("Scanner\nWarming Up"),
                                   QStringLiteral("Scanning"), QStringLiteral("Drag Image\nHere")}));
    QCOMPARE(sheet->imageType(), ImageType::PNG);
    // Checks the bytes themselves as well as the type the sheet reports for them.
    QCOMPARE(ImageType::typeOfData(sheet->imageData()), ImageType::PNG);
    QVERIFY(sheet->imageView()->hasImage());
    QVERIFY(sheet->canAdd());
    QCOMPARE(sheet->scanButton()->text(), QStringLiteral("Scan"));
    QCOMPARE(sheet->progressIndicator()->maximum(), 1); // stopped
    QVERIFY(!sheet->progressIndicator()->isVisible());
    Screenshot::write(sheet->window(), QStringLiteral("new-image-archive-sheet-scanned"));

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !m_added.isEmpty(); }, 5000));
    QCOMPARE(QImage::fromData(m_added[0].data).isNull(), false);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
VARNOTH_TEST_MAIN(tst_OGNewImageArchiveSheet)
#include "tst_OGNewImageArchiveSheet.moc"
