#include "interchange/OGExportPanel.h"
#include "interchange/OGFileExporter.h"
#include "interchange/OGInterchangeServices.h"
#include "interchange/ui/OGExportPanelController.h"

#include "model/OGAuthenticationController.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionTestStore.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "model/OGPDFArchive.h"
#include "model/OGPassword.h"
#include "model/OGProgressPanelController.h"
#include "model/OGSerialNumber.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Sheet.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ImageFixtures.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace objectstore;

namespace {

// A progress panel that keeps what the export told it and cancels, as the
// user would, once run() has been called `cancelAfterRuns` times.
class RecordingProgressPanel : public OGWindowlessProgressPanelController
{
public:
    // The log belongs to the test and not to the panel, because the exporter owns the panel it
    // gets from the factory and may destroy it before the test looks at what was recorded.
    struct Log
    {
        QStringList messages;
        QStringList informativeTexts;
        double maximum = 0;
        int runs = 0;
        int closes = 0;
        // A negative value never cancels. With 3, the first two runs answer true and the third
        // answers false; 0 would cancel on the first run just as 1 does.
        int cancelAfterRuns = -1;
        std::function<void(int)> onRun; // called with the number of runs so far
    };

    explicit RecordingProgressPanel(Log* log) : m_log(log) {}

    void setMessageText(const QString& text) override
    {
        OGWindowlessProgressPanelController::setMessageText(text);
        m_log->messages << text;
    }
    void setInformativeText(const QString& text) override
    {
        OGWindowlessProgressPanelController::setInformativeText(text);
        m_log->informativeTexts << text;
    }
    void setProgressMaxValue(double value) override
    {
        OGWindowlessProgressPanelController::setProgressMaxValue(value);
        m_log->maximum = value;
    }
    // Only counted: the base class is not called, so a test can tell how often the export closed
    // the panel.
    void close() override { ++m_log->closes; }
    bool run(Error* error) override
    {
        // Counted before the hook is called, so onRun gets 1 on the first run.
        ++m_log->runs;
        if (m_log->onRun)
            m_log->onRun(m_log->runs);
        // Decided after the hook, so onRun is still called on the run that cancels. The flag is
        // only ever set, so each later run() answers false as well.
        if (m_log->cancelAfterRuns >= 0 && m_log->runs >= m_log->cancelAfterRuns)
            m_cancelled = true;
        // A caller may pass no error. The return value alone then tells it about the cancel.
        if (m_cancelled && error)
            *error = userCancelledError();
        return !m_cancelled;
    }
    void cancel() override { m_cancelled = true; }
    bool isCanceled() const override { return m_cancelled; }

private:
    Log* m_log;
    bool m_cancelled = false;
};

// Milliseconds since the epoch, the unit in which QDateTime gives an item's date, so the two
// compare directly. A time that cannot be read gives -1.
qint64 modificationTimeMs(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Nanoseconds are cut to whole milliseconds and not rounded: 946684800 s and 123999999 ns give
    // 946684800123. The seconds are widened to 64 bits before they are multiplied.
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A file that cannot be opened and a file without content both give an empty array, so the result
// alone does not tell them apart.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
// 0100644 becomes 0644. A path that stat() cannot read gives -1, which no real mode equals.
int modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The process's umask for the life of the object.
class ScopedUmask
{
public:
    // umask() sets the new mask and returns the old one in a single call, which is what the
    // destructor needs. The mask holds for the whole process, so files created on other threads
    // come under it too.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    // A copy would set the old mask again at the end of its own life, in the middle of the scope
    // the first object guards.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// The password the library is created with, and the one the scripted prompts are answered with.
// Both uses must stay the same text or the prompts are answered wrongly.
const QString Master = QStringLiteral("master password");
// The accented letters make the secret differ between text encodings, so comparing file bytes with
// its UTF-8 form checks the encoding as well. The plain start is what the data-driven password
// test searches for to prove that no secret got out.
const QString Secret = QStringLiteral("hunter2-\u00e9t\u00e9-secret");

} // namespace

// Qt Test runs init() and cleanup() around each case, and around each row of a case that has a
// _data function. The members below therefore carry state from init() to cleanup(), except where a
// field is noted as living longer.
class OGFileExporterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTripThroughOtherTools();
    void equalNamesGetNumberedVariants();
    void namesTakenDuringTheExportAreNotWrittenOver();
    void progressCountsFromOneAndCancelKeepsWrittenFiles();
    void failingItemStopsTheBatch();
    void failedWriteLeavesNoLaterFile();
    void exportedItemsTurnBackIntoFaults();
    void itemsHandedOverAsFaultsWriteTheSameFiles();
    void encryptedItemAmongFaultsIsStillAskedForItsKey();
    void datesAreLeftAloneWhenTheDefaultSaysSo();
    void scriptExportOfOneItem_data();
    void scriptExportOfOneItem();
    void scriptExportOfSeveralItems();
    void scriptExportWithoutLocationRunsPanels();
    void interactiveExportThroughPanels();
    void withoutPanelsTheExportIsCancelled();
    void filePanelFilterHidesFiles();
    void passwordExportAsksOnceWarnsAndKeepsTheFileToItsOwner();
    void oneExportOfManySecretsAsksOnce();
    void passwordSecretsAsTheUserChose_data();
    void passwordSecretsAsTheUserChose();

private:
    // Gives null when the entity's class is not T. The object belongs to m_context and is not in
    // the store until that context is saved.
    template <typename T> std::shared_ptr<T> insert(const QString& entity)
    {
        return std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
    }
    std::shared_ptr<OGNote> note(const QString& name, const QString& text)
    {
        auto item = insert<OGNote>(QStringLiteral("Note"));
        item->setName(name);
        // The check sits in a lambda of its own because a failed check leaves its function with a
        // bare return, which does not compile in a function that returns a value. A failure is
        // recorded, and the note is still returned.
        [&] { QVERIFY_OK(item->setAttributedStringValue(AttributedString(text))); }();
        return item;
    }
    QString tempPath(const QString& name) const { return m_dir->filePath(name); }
    // The items again as unread faults of a context of their own, as a
    // caller that fetched them without their values hands them over.
    OGFileExporter::ItemList asFaults(const OGFileExporter::ItemList& items,
                                      std::unique_ptr<OGManagedObjectContext>& context)
    {
        // The new context reads through the shared coordinator and knows nothing of unsaved
        // changes in the context the items came from, so callers save first. It is handed back to
        // the caller because the faults need it alive to read their values.
        context = std::make_unique<OGManagedObjectContext>(
            OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
        OGFileExporter::ItemList faults;
        for (const auto& item : items)
            faults << std::dynamic_pointer_cast<OGItem>(context->objectWithID(item->objectID()));
        return faults;
    }
    // Keeps the context until cleanup(). A second call in the same test would replace the context
    // of the first list, so a test that needs two lists passes a context of its own for one of
    // them.
    OGFileExporter::ItemList asFaults(const OGFileExporter::ItemList& items) { return asFaults(items, m_faultContext); }

    // A library of its own with a master password, for the cases of password
    // items: the shared one may hold key records of other cases. Its prompts
    // are answered and counted by the scripted panels; the key cache runs on
    // m_now. The store manager's services come back at cleanup.
    void openPasswordLibrary();
    void closePasswordLibrary();
    // A saved password item whose clear text is dropped, and the master
    // password no longer at hand, as after a while.
    std::shared_ptr<OGPassword> lockedPassword(const QString& name, const QString& secret);
    void lockEverything();
    // The master password for one prompt, and again for a second prompt that
    // must not come: the count of prompts tells, not a refused export.
    void answerOnePrompt()
    {
        m_panels->enterPassword(Master);
        m_panels->enterPassword(Master);
    }
    static std::unique_ptr<QWidget> shownWindow()
    {
        auto window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
        return window;
    }

    // The export panel and what it writes bookmarks with, as the application installs them.
    void installExportPanel();

    // Destroying the object deletes the folder and everything in it, so cleanup() lets it go last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContext> m_faultContext;
    RecordingProgressPanel::Log m_progress;

    // Holds a value only while a password library is open: the services to put back when it
    // closes.
    std::optional<OGModelStoreServices> m_storeManagerServices;
    std::unique_ptr<LibraryStack> m_passwordStack;
    OGEncryptionTestStore m_keyStore;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_passwordContext;
    // init() does not reset the clock. A case that moves it on leaves the later time to the cases
    // after it, so tests should add to it and not count on a start value.
    double m_now = 1000000.0;
    // Installed for the whole run. A test that ends these services has to install them again for
    // the tests that follow.
    TestServices m_services;
    // Installed by init() or by a test for its own use, and taken back by cleanup() after each
    // case.
    TestServices m_hooks;
};

void OGFileExporterTest::initTestCase()
{
    installExportPanel();
}

void OGFileExporterTest::installExportPanel()
{
    // Called once at the start and again by the test that takes the panels away, so it must stay
    // complete in itself: what is added only in initTestCase() would be missing after that test.
    m_services.install(&OGClippingFileServices::install, OGInterchangeServices::clippingFileServices())
        .install(&OGExportPanel::setFactory, &OGExportPanelController::create)
        .install(&OGExportPanel::setSecretsQuestion, &OGExportPanelController::askWithSheet);
}

void OGFileExporterTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    QVERIFY(coordinator);
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
    // Besides zeroing the counts this drops the onRun hook of the case before, which may refer to
    // local variables of a test that has returned.
    m_progress = {};
    // Each export gets a panel of its own, and all of them write to the same log. A test that
    // exports twice sees the counts of both added up.
    m_hooks.install(&OGProgressPanelController::setFactory,
                    [this] { return std::make_unique<RecordingProgressPanel>(&m_progress); });
    // One case stores this setting. Removing it lets each case start from the exporter's own
    // default, under which the files get their items' dates.
    UserDefaults::standardUserDefaults().removeObject(OGFileExporter::SetFileSystemDateAttributesKey);
}

void OGFileExporterTest::cleanup()
{
    // Comes first because the password library's database lies inside m_dir: its context and store
    // must be closed before the folder is deleted.
    closePasswordLibrary();
    m_hooks.end();
    m_faultContext.reset();
    m_context.reset();
    m_dir.reset();
}

void OGFileExporterTest::roundTripThroughOtherTools()
{
    const QByteArray pdf = makePDF({QStringLiteral("Quarterly figures")}, QStringLiteral("Figures"), QString());
    auto archive = insert<OGPDFArchive>(QStringLiteral("PDFArchive"));
    archive->setName(QStringLiteral("Figures"));
    archive->blob()->setData(pdf);

    const QByteArray png = writtenByQt(twoColourImage(16, 8), "png");
    auto image = insert<OGImageArchive>(QStringLiteral("ImageArchive"));
    image->setName(QStringLiteral("Picture"));
    image->setImageType(QStringLiteral("public.png"));
    image->blob()->setData(png);

    auto text = note(QStringLiteral("Minutes"), QStringLiteral("The board met on Tuesday."));
    {
        // Formatted text leaves as RTF.
        AttributedString formatted(QStringLiteral("The board met on Tuesday."));
        TextAttributes bold;
        bold.fontFamily = QStringLiteral("Helvetica");
        bold.fontSize = 12;
        bold.bold = true;
        // The range covers nine characters, "The board". This formatting is why the note is
        // expected as Minutes.rtf, while unformatted notes in the other tests leave as .txt.
        formatted.setAttributes(TextRange{0, 9}, bold);
        QVERIFY_OK(text->setAttributedStringValue(formatted));
    }

    auto bookmark = insert<OGWebBookmark>(QStringLiteral("WebBookmark"));
    bookmark->setName(QStringLiteral("Example"));
    bookmark->setURLString(QStringLiteral("https://example.org/page?a=1"));

    QVERIFY_OK(m_context->save());

    const OGFileExporter::ItemList items{archive, image, text, bookmark};
    Error error;
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_dir->path(), &error);
    QVERIFY(written);
    // The result lists the paths in the order of the items handed over. The checks below rely on
    // that when they take the PDF at 0, the image at 1, the note at 2 and the bookmark at 3.
    QCOMPARE(*written, (QStringList{tempPath("Figures.pdf"), tempPath("Picture.png"), tempPath("Minutes.rtf"),
                                    tempPath("Example.webloc")}));

    // The stored files come out byte for byte.
    const QString pdfSource = tempPath("source.pdf");
    const QString pngSource = tempPath("source.png");
    {
        // Leaving the block closes the file and so flushes it. Without that, cmp could read a
        // source that is still partly in Qt's buffer.
        QFile file(pdfSource);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
    }
    {
        QFile file(pngSource);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    for (const auto& [exported, source] :
         {std::pair{written->at(0), pdfSource}, std::pair{written->at(1), pngSource}}) {
        // cmp exits with success only when both files hold the same bytes, so a difference in
        // length fails as well.
        const ProcessResult compared = runProcess(QStringLiteral("cmp"), {exported, source});
        QVERIFY2(compared.ok(), compared.report().constData());
    }

    const ProcessResult plain =
        runProcess(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"),
                                              QStringLiteral("plain"), written->at(2)});
    // A tool that could not be started is told apart from one that ran and reported an error: the
    // first leads to a skip, the second fails the check that follows.
    if (!plain.started)
        QSKIP_MISSING_TOOL("pandoc is not installed");
    QVERIFY2(plain.ok(), plain.report().constData());
    QCOMPARE(QString::fromUtf8(plain.out).trimmed(), QStringLiteral("The board met on Tuesday."));

    // The environment variable PYTHON3 can name another interpreter. plistlib recognises both the
    // XML and the binary form of a property list, so the check holds for either.
    const ProcessResult plist = runProcess(
        qEnvironmentVariable("PYTHON3", QStringLiteral("python3")),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['URL'])"), written->at(3)});
    QVERIFY2(plist.ok(), plist.report().constData());
    QCOMPARE(QString::fromUtf8(plist.out).trimmed(), QStringLiteral("https://example.org/page?a=1"));
    // The location file and its sidecar are what the bookmark writes itself.
    QVERIFY(QDir().mkpath(tempPath("alone")));
    // A folder of its own lets the second file take the same name, so both location files and both
    // sidecars can be compared name by name.
    QVERIFY_OK(OGFileExporter::sharedFileExporter().exportItemToFile(*bookmark, tempPath("alone/Example.webloc")));
    for (const QString& name : {QStringLiteral("Example.webloc"), QStringLiteral("._Example.webloc")}) {
        QVERIFY(QFileInfo::exists(tempPath(name)));
        QCOMPARE(contents(tempPath(name)), contents(tempPath(QStringLiteral("alone/") + name)));
    }

    // Each file carries its item's modification date.
    for (int i = 0; i < items.size(); ++i) {
        QVERIFY(items[i]->dateModified().isValid());
        QCOMPARE(modificationTimeMs(written->at(i)), items[i]->dateModified().toMSecsSinceEpoch());
    }
}

void OGFileExporterTest::equalNamesGetNumberedVariants()
{
    const OGFileExporter::ItemList items{note(QStringLiteral("Same"), QStringLiteral("one")),
                                         note(QStringLiteral("Same"), QStringLiteral("two")),
                                         note(QStringLiteral("Same"), QStringLiteral("three"))};
    // A file of that name already in the folder counts as taken too.
    QFile taken(tempPath("Same-2.txt"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    // The notes are not saved before the export: it takes their values from the live objects and
    // does not need them in the store.
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_dir->path());
    QVERIFY(written);
    // The first note takes the plain name and the second gets -1. For the third, -2 is already
    // taken by the file made above, so counting goes on to -3.
    QCOMPARE(*written, (QStringList{tempPath("Same.txt"), tempPath("Same-1.txt"), tempPath("Same-3.txt")}));
    QVERIFY(contents(tempPath("Same-3.txt")).contains("three"));
    QCOMPARE(contents(tempPath("Same-2.txt")), QByteArray());
}

// The folder's names are looked at once, when the export starts: a file that
// appears meanwhile under a name chosen for an item keeps its content, and
// the item's file takes the next free name, whether the writer's threads or
// the item itself write it.
void OGFileExporterTest::namesTakenDuringTheExportAreNotWrittenOver()
{
    OGFileExporter::ItemList items;
    for (int i = 0; i < 4; ++i)
        items << note(QStringLiteral("Note %1").arg(i), QStringLiteral("text %1").arg(i));
    // Four notes come first, so the two items whose names get taken are the last in the list. That
    // leaves time for the hook to create its files, and mid(4) below picks out exactly their
    // results.
    items << note(QStringLiteral("Later"), QStringLiteral("the later note"));
    auto bookmark = insert<OGWebBookmark>(QStringLiteral("WebBookmark"));
    bookmark->setName(QStringLiteral("Mark"));
    bookmark->setURLString(QStringLiteral("https://example.org/mark"));
    items << bookmark;
    QVERIFY_OK(m_context->save());
    const QStringList intruders{tempPath("Later.txt"), tempPath("Later-1.txt"), tempPath("Mark.webloc")};
    // The first run() happens after the exporter has looked at the folder, which makes it the
    // moment to create files it does not know about.
    m_progress.onRun = [&](int runs) {
        // Later runs must not touch the files again. Otherwise the hook itself would restore the
        // content and hide an overwrite by the exporter.
        if (runs != 1)
            return;
        for (const QString& path : intruders) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not ours");
        }
    };
    Error error;
    const auto written =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory(asFaults(items), m_dir->path(), &error);
    QVERIFY(written);
    // For "Later" both the plain name and -1 were taken meanwhile, so the next free one is -2. For
    // "Mark" only the plain name was, so it becomes -1.
    QCOMPARE(written->mid(4), (QStringList{tempPath("Later-2.txt"), tempPath("Mark-1.webloc")}));
    for (const QString& path : intruders)
        QCOMPARE(contents(path), QByteArray("not ours"));
    QVERIFY(contents(tempPath("Later-2.txt")).contains("the later note"));
    QVERIFY(contents(tempPath("Mark-1.webloc")).contains("https://example.org/mark"));
    // Files still being written carry the ending .partial. Hidden files are listed too, so a
    // leftover with a leading dot would be found.
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden).isEmpty());
}

void OGFileExporterTest::progressCountsFromOneAndCancelKeepsWrittenFiles()
{
    OGFileExporter::ItemList items;
    for (int i = 0; i < 5; ++i)
        items << note(QStringLiteral("Note %1").arg(i), QStringLiteral("text %1").arg(i));
    // The third run() answers false, yet three files and three messages are expected: the cancel
    // takes effect after the third item and keeps the fourth from being started.
    m_progress.cancelAfterRuns = 3;
    Error error;
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_dir->path(), &error);
    // A cancel is no failure: the files written so far stay and are reported.
    QVERIFY(written);
    // The list has a value and the error is set at the same time. A caller has to look at both to
    // tell a finished export from one that was stopped.
    QCOMPARE(written->size(), 3);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 3);
    QCOMPARE(error.code(), 3072);
    QCOMPARE(m_progress.maximum, 5.0);
    QCOMPARE(m_progress.messages,
             (QStringList{QStringLiteral("Exporting Items (1 of 5)"), QStringLiteral("Exporting Items (2 of 5)"),
                          QStringLiteral("Exporting Items (3 of 5)")}));
    // The panel shows the name of the file, with its extension, and not the bare name of the item.
    QCOMPARE(m_progress.informativeTexts.first(), QStringLiteral("Note 0.txt"));
    // The panel is closed once even though the export was cut short.
    QCOMPARE(m_progress.closes, 1);
}

void OGFileExporterTest::failingItemStopsTheBatch()
{
    auto first = note(QStringLiteral("First"), QStringLiteral("one"));
    auto empty = insert<OGPDFArchive>(QStringLiteral("PDFArchive")); // no content: cannot be written
    empty->setName(QStringLiteral("Empty"));
    auto third = note(QStringLiteral("Third"), QStringLiteral("three"));
    Error error;
    const auto written =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory({first, empty, third}, m_dir->path(), &error);
    QVERIFY(written);
    // The batch still gives the list of files written before the failure, with the reason in the
    // error argument. The third item is never reached although nothing is wrong with it.
    QCOMPARE(*written, QStringList{tempPath("First.txt")});
    QVERIFY(!error.domain().isEmpty());
    QVERIFY(!QFileInfo::exists(tempPath("Third.txt")));

    // With a single item there is no partial result to hand back, so the failure is the result
    // itself.
    const auto one = OGFileExporter::sharedFileExporter().exportItemToDirectory(empty, m_dir->path());
    QVERIFY(!one);
    // The exporter is shared, so this also shows that a failed batch leaves nothing behind in it.
    // The name comes out without a number because the batch created no Third.txt.
    const auto other = OGFileExporter::sharedFileExporter().exportItemToDirectory(third, m_dir->path());
    QVERIFY_OK(other);
    QCOMPARE(*other, tempPath("Third.txt"));
}

// Files are written on other threads while the next items are read: a write
// that fails there stops the batch as a failing item does. The files before
// it stay, no file after it appears (written or not by then), and nothing
// half-written is left behind.
void OGFileExporterTest::failedWriteLeavesNoLaterFile()
{
    const QByteArray pdf = makePDF({QStringLiteral("Too large")}, QStringLiteral("Large"), QString());
    OGFileExporter::ItemList items;
    for (int i = 0; i < 5; ++i)
        items << note(QStringLiteral("Before %1").arg(i), QStringLiteral("text"));
    auto large = insert<OGPDFArchive>(QStringLiteral("PDFArchive"));
    large->setName(QStringLiteral("Large"));
    large->blob()->setData(pdf);
    items << large;
    // Many small notes behind the large file give the writing threads work to do while its write
    // fails, so files after it can really be under way at that moment.
    for (int i = 0; i < 40; ++i)
        items << note(QStringLiteral("After %1").arg(i), QStringLiteral("text"));

    // A file size limit below the PDF's makes its write fail (EFBIG).
    struct rlimit previous;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because a process without
    // privileges could not raise it again.
    struct rlimit limited = previous;
    // Half the PDF's size stops the PDF partway through, while the notes of a single word must
    // still fit below it.
    limited.rlim_cur = rlim_t(pdf.size() / 2);
    // Going over the limit raises SIGXFSZ, which by default ends the process. While the signal is
    // ignored, write() fails with an error instead, so this has to come before the limit is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // No check may stand between here and the lines that restore the limit: a failed check returns
    // at once and would leave the limit on for the rest of the run.
    Error error;
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_dir->path(), &error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(written);
    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << tempPath(QStringLiteral("Before %1.txt").arg(i));
    QCOMPARE(*written, expected);
    QCOMPARE(error.code(), 512);
    // The error names the path the item was meant to get, not a temporary file used while writing.
    QCOMPARE(error.userInfo().value(Error::FilePathKey).toString(), tempPath(QStringLiteral("Large.pdf")));
    // Hidden files are included so that half-written leftovers count as well. The folder must hold
    // exactly the five files before the PDF.
    QStringList onDisk = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList names;
    for (const QString& path : expected)
        names << QFileInfo(path).fileName();
    onDisk.sort();
    QCOMPARE(onDisk, names);
}

void OGFileExporterTest::exportedItemsTurnBackIntoFaults()
{
    OGFileExporter::ItemList items;
    for (int i = 0; i < 120; ++i)
        items << note(QStringLiteral("N%1").arg(i), QStringLiteral("text"));
    // Only objects whose values are in the store can be turned back into faults, since the dropped
    // values have to be read again from there.
    QVERIFY_OK(m_context->save());
    // Changed after the save, so this note has a value that exists only in memory. It sits among
    // the first 51 items, which would otherwise all be dropped.
    auto edited = std::dynamic_pointer_cast<OGNote>(items[10]);
    edited->setComments(QStringLiteral("unsaved"));
    const auto written = OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, m_dir->path());
    QVERIFY(written);
    QCOMPARE(written->size(), 120);
    // Let go after the items at 0, 50 and 100; the rest are still filled, and
    // an item with unsaved changes is never dropped.
    for (int i = 0; i < 120; ++i) {
        // Items 0 to 100 were let go in three steps, apart from the edited one. Items 101 to 119
        // come after the last step and stay filled. The state is tested before any value is read,
        // because reading would fill a fault again.
        const bool expectFault = i <= 100 && i != 10;
        QVERIFY2(items[i]->isFault() == expectFault, qPrintable(QStringLiteral("item %1").arg(i)));
    }
    QCOMPARE(edited->comments(), QStringLiteral("unsaved"));
    // Faults still read their values back.
    QCOMPARE(items[0]->name(), QStringLiteral("N0"));
}

void OGFileExporterTest::itemsHandedOverAsFaultsWriteTheSameFiles()
{
    // More than two windows of the export's batched reads, of every kind
    // the reads fill differently.
    const QByteArray pdf = makePDF({QStringLiteral("Page")}, QStringLiteral("Title"), QString());
    const QByteArray png = writtenByQt(twoColourImage(16, 8), "png");
    OGFileExporter::ItemList items;
    // The five kinds take turns, so 130 items give 26 of each and every stretch of five neighbours
    // holds them all.
    for (int i = 0; i < 130; ++i) {
        // Items 97 to 129 take the names of items 0 to 32 again. Item 97 is an image named "Item
        // 0" while item 0 is a plain note, so the two files share a base name but not an
        // extension.
        const QString name = QStringLiteral("Item %1").arg(i % 97); // some names repeat
        switch (i % 5) {
        case 0:
            items << note(name, QStringLiteral("plain text %1").arg(i));
            break;
        case 1: {
            AttributedString formatted(QStringLiteral("formatted text %1").arg(i));
            TextAttributes bold;
            bold.fontFamily = QStringLiteral("Helvetica");
            bold.fontSize = 12;
            bold.bold = true;
            // Nine characters, the word "formatted". One bold run is enough to make the note leave
            // as formatted text.
            formatted.setAttributes(TextRange{0, 9}, bold);
            auto item = note(name, QString());
            QVERIFY_OK(item->setAttributedStringValue(formatted));
            items << item;
            break;
        }
        case 2: {
            auto image = insert<OGImageArchive>(QStringLiteral("ImageArchive"));
            image->setName(name);
            image->setImageType(QStringLiteral("public.png"));
            image->blob()->setData(png);
            items << image;
            break;
        }
        case 3: {
            auto archive = insert<OGPDFArchive>(QStringLiteral("PDFArchive"));
            archive->setName(name);
            archive->blob()->setData(pdf);
            items << archive;
            break;
        }
        default: {
            auto bookmark = insert<OGWebBookmark>(QStringLiteral("WebBookmark"));
            bookmark->setName(name);
            bookmark->setURLString(QStringLiteral("https://example.org/%1").arg(i));
            items << bookmark;
        }
        }
    }
    QVERIFY_OK(m_context->save());

    const QString filled = tempPath("filled");
    const QString faulted = tempPath("faulted");
    QVERIFY(QDir().mkpath(filled) && QDir().mkpath(faulted));
    // Read one by one from the store, as each item and blob fills on its
    // first read, against read by the export in batches.
    std::unique_ptr<OGManagedObjectContext> readContext;
    const OGFileExporter::ItemList read = asFaults(items, readContext);
    for (const auto& item : read) {
        (void)item->name();
        // Reading the name fills only the item; the blob is an object of its own and needs a read
        // too. The cast gives null for an item that is not blob-based, and such an item is done
        // after the first read.
        if (auto* blobBased = dynamic_cast<OGBlobBasedItem*>(item.get()))
            (void)blobBased->blob()->bytes();
    }
    const auto fromFilled = OGFileExporter::sharedFileExporter().exportItemsToDirectory(read, filled);
    const OGFileExporter::ItemList faults = asFaults(items);
    // Checked before the export, since a list already filled would take the same path as the first
    // export and the comparison would prove nothing.
    for (const auto& fault : faults)
        QVERIFY(fault && fault->isFault());
    const auto fromFaults = OGFileExporter::sharedFileExporter().exportItemsToDirectory(faults, faulted);
    QVERIFY(fromFilled && fromFaults);
    QCOMPARE(fromFaults->size(), items.size());
    // Hidden files are listed as well, so the bookmarks' sidecars, whose names begin with a dot,
    // have to match too.
    const QDir::Filters all = QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(faulted).entryList(all), QDir(filled).entryList(all));
    for (int i = 0; i < items.size(); ++i) {
        const QString name = QFileInfo(fromFilled->at(i)).fileName();
        QCOMPARE(QFileInfo(fromFaults->at(i)).fileName(), name);
        // Compared as a plain condition so that a failure prints the file's name instead of its
        // bytes.
        QVERIFY2(contents(fromFaults->at(i)) == contents(fromFilled->at(i)), qPrintable(name));
        QCOMPARE(modificationTimeMs(fromFaults->at(i)), items[i]->dateModified().toMSecsSinceEpoch());
    }
    // The written ones were let go as they are with filled items.
    for (int i = 0; i < items.size(); ++i)
        QVERIFY2(faults[i]->isFault() == (i <= 100), qPrintable(QStringLiteral("item %1").arg(i)));
}

void OGFileExporterTest::encryptedItemAmongFaultsIsStillAskedForItsKey()
{
    // Encrypting needs the master key; exporting asks for it again.
    const QByteArray masterKey(48, '\x5a');
    OGBlob::KeyAccess access;
    // Both ways to the key answer with the same bytes for any object, so setting up the encrypted
    // note needs no prompt.
    access.cachedKey = [masterKey](const ObjectRef&) { return masterKey; };
    access.requestKey = [masterKey](const ObjectRef&, int, bool, bool) { return masterKey; };
    m_hooks.install(&OGBlob::setKeyAccess, access);

    OGFileExporter::ItemList items;
    for (int i = 0; i < 60; ++i)
        items << note(QStringLiteral("Open %1").arg(i), QStringLiteral("open text"));
    auto secret = note(QStringLiteral("Secret"), QString());
    auto blob = secret->noteBlob();
    blob->setCipher(OGBlob::PreferredCipher);
    blob->setEncryptionKey(m_context->insertNewObject(QStringLiteral("EncryptionKey")));
    blob->setAttributedString(AttributedString(QStringLiteral("secret text")));
    // The encrypted note stands behind 55 open ones. If its key were asked for only when its turn
    // came, files of the open notes would already exist, and the empty folder checked at the end
    // shows that it is asked for earlier.
    items.insert(55, secret);
    QVERIFY_OK(m_context->save());

    // Nobody can answer the password panel: the export is refused before
    // the first file is written.
    QList<unsigned> asked;
    m_hooks.install(&OGAuthenticationController::setFactory,
                    [&asked](const std::shared_ptr<OGEncryptionKey>&, unsigned reason) {
                        asked << reason;
                        return std::unique_ptr<OGAuthenticationController>();
                    });
    Error error;
    // Unlike a cancel during the writing, a refusal before the first file gives no list at all,
    // only the error.
    const auto written =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory(asFaults(items), m_dir->path(), &error);
    QVERIFY(!written);
    QVERIFY(error.is(Error::CocoaDomain, 3072));
    // Comparing the whole list checks two things at once: there was exactly one request, and it
    // gave exporting as its reason.
    QCOMPARE(asked, QList<unsigned>{OGRequestReasonExporting});
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
}

void OGFileExporterTest::datesAreLeftAloneWhenTheDefaultSaysSo()
{
    auto item = note(QStringLiteral("Old"), QStringLiteral("text"));
    QVERIFY_OK(m_context->save());
    // Set after the save and through the generic setter, so the date stays as given here. The odd
    // 123 ms show whether fractions of a second reach the file.
    item->setValue(u"dateModified", QDateTime::fromMSecsSinceEpoch(946684800123)); // 2000-01-01
    UserDefaults::standardUserDefaults().setBool(OGFileExporter::SetFileSystemDateAttributesKey, false);
    const auto written = OGFileExporter::sharedFileExporter().exportItemToDirectory(item, m_dir->path());
    QVERIFY_OK(written);
    // With the setting off the file keeps the time at which it was written. Anything more than 365
    // days of 86400000 ms after the item's date counts as that.
    QVERIFY(modificationTimeMs(*written) > 946684800123 + 86400000LL * 365);
    UserDefaults::standardUserDefaults().setBool(OGFileExporter::SetFileSystemDateAttributesKey, true);
    // The first file is still in the folder, so this one gets another name. The check therefore
    // uses the returned path and not a fixed one.
    const auto again = OGFileExporter::sharedFileExporter().exportItemToDirectory(item, m_dir->path());
    QVERIFY_OK(again);
    QCOMPARE(modificationTimeMs(*again), 946684800123);
}

void OGFileExporterTest::scriptExportOfOneItem_data()
{
    QTest::addColumn<QString>("location"); // relative to the test folder; "" is the folder itself
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    // A folder as the target takes the name from the item and never replaces a file: with Memo.txt
    // present the result is Memo-1.txt.
    QTest::newRow("folder") << "" << QStringList() << "Memo.txt";
    QTest::newRow("folder, name taken") << "" << QStringList{"Memo.txt"} << "Memo-1.txt";
    QTest::newRow("file with the type's extension") << "chosen.TXT" << QStringList() << "chosen.TXT";
    // A path that already ends in the type's extension, in upper or lower case, is taken as the
    // exact file meant. This is the one row in which an existing file is overwritten.
    QTest::newRow("file with the type's extension, replaced")
        << "chosen.txt" << QStringList{"chosen.txt"} << "chosen.txt";
    QTest::newRow("no extension: added") << "report" << QStringList() << "report.txt";
    // Once the exporter has added the extension the path is no longer the one the script named, so
    // an existing file is kept and a number is added.
    QTest::newRow("no extension: added, made unique") << "report" << QStringList{"report.txt"} << "report-1.txt";
    // An extension of another type counts as part of the name: report.md keeps its ending and gets
    // .txt after it.
    QTest::newRow("other extension: added") << "report.md" << QStringList() << "report.md.txt";
}

void OGFileExporterTest::scriptExportOfOneItem()
{
    QFETCH(QString, location);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    for (const QString& name : existing) {
        QFile file(tempPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("already here");
    }
    auto item = note(QStringLiteral("Memo"), QStringLiteral("Script export"));
    const QString target = location.isEmpty() ? m_dir->path() : tempPath(location);
    const auto result =
        OGFileExporter::sharedFileExporter().handleExportScriptCommand(OGFileExporter::ItemList{item}, target);
    QVERIFY(result);
    QCOMPARE(*result, QStringList{tempPath(expected)});
    QVERIFY(contents(tempPath(expected)).contains("Script export"));
    for (const QString& name : existing) {
        // The row that replaces its file expects the new content under the old name, so that file
        // is left out. All other files from before must still hold their marker text.
        if (name != expected)
            QCOMPARE(contents(tempPath(name)), QByteArray("already here"));
    }
}

void OGFileExporterTest::scriptExportOfSeveralItems()
{
    const OGFileExporter::ItemList items{note(QStringLiteral("A"), QStringLiteral("a")),
                                         note(QStringLiteral("B"), QStringLiteral("b"))};
    auto& exporter = OGFileExporter::sharedFileExporter();

    const auto toFolder = exporter.handleExportScriptCommand(items, m_dir->path());
    QVERIFY(toFolder);
    QCOMPARE(*toFolder, (QStringList{tempPath("A.txt"), tempPath("B.txt")}));

    // A.txt exists by now, written by the call above, so this target is a file and not a folder.
    // The path tried next does not exist at all and gets the same error number.
    const auto toFile = exporter.handleExportScriptCommand(items, tempPath("A.txt"));
    QVERIFY(!toFile);
    QCOMPARE(toFile.error().number(), -1703);
    QCOMPARE(toFile.error().text(),
             QStringLiteral("When exporting multiple items, the \"to\" parameter must refer to a folder."));
    const auto toNothing = exporter.handleExportScriptCommand(items, tempPath("missing"));
    QCOMPARE(toNothing.error().number(), -1703);

    // No items at all is an empty result and not an error.
    const auto none = exporter.handleExportScriptCommand(std::nullopt, m_dir->path());
    QVERIFY(none);
    QVERIFY(none->isEmpty());

    // A failure inside the batch reaches the script as -10000 with its text.
    auto empty = insert<OGPDFArchive>(QStringLiteral("PDFArchive"));
    // The first item can be written and the second cannot. Where exportItemsToDirectory would
    // return the files so far, the script command answers with the error alone.
    const auto failed = exporter.handleExportScriptCommand(OGFileExporter::ItemList{items[0], empty}, m_dir->path());
    QVERIFY(!failed);
    QCOMPARE(failed.error().number(), -10000);
    QVERIFY(!failed.error().text().isEmpty());
}

void OGFileExporterTest::scriptExportWithoutLocationRunsPanels()
{
    auto item = note(QStringLiteral("Panel"), QStringLiteral("chosen in a panel"));
    auto other = note(QStringLiteral("Other"), QStringLiteral("other"));
    auto& exporter = OGFileExporter::sharedFileExporter();
    const QString sub = tempPath("sub");
    QVERIFY(QDir().mkpath(sub));

    DialogScript dialogs;
    // The answers are used in order, one for each command below: a typed name, a cancel, a folder,
    // and a cancel again. Adding a command in between shifts all the answers after it.
    dialogs.answerWithPath(tempPath("picked")).answer(ui::Sheet::Cancel).answerWithPath(sub).answer(ui::Sheet::Cancel);
    const auto one = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item}, QString());
    QVERIFY(one);
    // The panel adds the type's extension to a typed name without one.
    QCOMPARE(*one, QStringList{tempPath("picked.txt")});
    QVERIFY(contents(tempPath("picked.txt")).contains("chosen in a panel"));
    QCOMPARE(dialogs.records().at(0).title, QStringLiteral("Export"));
    auto* savePanel = qobject_cast<QFileDialog*>(dialogs.records().at(0).dialog.data());
    QVERIFY(!savePanel); // kept by nobody once the command answered

    const auto cancelled = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item}, QString());
    QVERIFY(!cancelled);
    QCOMPARE(cancelled.error().number(), -128);

    const auto several = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item, other}, QString());
    QVERIFY(several);
    QCOMPARE(*several, (QStringList{QDir(sub).filePath("Panel.txt"), QDir(sub).filePath("Other.txt")}));
    QVERIFY(dialogs.records().at(2).texts.contains(
        QStringLiteral("Choose the folder where you would like to export these items.")));

    const auto severalCancelled = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item, other}, QString());
    QCOMPARE(severalCancelled.error().number(), -128);
    // Four commands ran four panels, so none asked twice and the cancelled ones did not ask again.
    QCOMPARE(dialogs.records().size(), 4);
    QVERIFY(dialogs.failures().isEmpty());
}

void OGFileExporterTest::interactiveExportThroughPanels()
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    auto item = note(QStringLiteral("Sheet"), QStringLiteral("from a sheet"));
    auto empty = insert<OGPDFArchive>(QStringLiteral("PDFArchive"));
    empty->setName(QStringLiteral("Nothing"));

    DialogScript dialogs;
    dialogs.answerWithPath(tempPath("Sheet.txt"));
    OGFileExporter::sharedFileExporter().exportItem(item, &window);
    QVERIFY(dialogs.waitForDialogs(1));
    // With a window the export runs from a sheet and exportItem() returns before the file is
    // there, so the test polls for it.
    QTRY_VERIFY(QFileInfo::exists(tempPath("Sheet.txt")));
    QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::Sheet);
    QCOMPARE(dialogs.records().at(0).window.data(), &window);

    // A failing item is presented; the error names why.
    dialogs.answerWithPath(tempPath("Nothing.pdf")).answer(QStringLiteral("OK"));
    // This export shows two dialogs, the save panel and then the alert. With the sheet from before
    // that makes three, and the alert is record 2.
    OGFileExporter::sharedFileExporter().exportItem(empty, &window);
    QVERIFY(dialogs.waitForDialogs(3));
    QCOMPARE(dialogs.records().at(2).kind, ui::DialogKind::AlertSheet);

    // Several items: a folder panel, application-modal without a window.
    const QString folder = tempPath("out");
    QVERIFY(QDir().mkpath(folder));
    dialogs.answerWithPath(folder);
    OGFileExporter::sharedFileExporter().exportItems({item, note(QStringLiteral("Two"), QStringLiteral("2"))});
    QVERIFY(dialogs.waitForDialogs(4));
    // The folder is new, so Sheet.txt needs no number although a file of that name exists one
    // level up.
    QTRY_COMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"Sheet.txt", "Two.txt"}));
    QCOMPARE(dialogs.records().at(3).kind, ui::DialogKind::ModalDialog);
    QCOMPARE(dialogs.records().at(3).title, QStringLiteral("Export"));
    QVERIFY(dialogs.failures().isEmpty());
}

void OGFileExporterTest::withoutPanelsTheExportIsCancelled()
{
    // Until the panel library installs its panels the exporter cannot ask:
    // the script hears a cancel and the menu commands do nothing.
    m_services.end();
    // The later tests need the panels again. The guard installs them on every way out, including a
    // failed check that returns early.
    const auto reinstall = qScopeGuard([this] { installExportPanel(); });
    auto item = note(QStringLiteral("Unasked"), QStringLiteral("never written"));
    auto other = note(QStringLiteral("Other"), QStringLiteral("other"));
    QWidget window;
    window.show();

    DialogScript dialogs;
    auto& exporter = OGFileExporter::sharedFileExporter();
    const auto one = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item}, QString());
    QVERIFY(!one);
    QCOMPARE(one.error().number(), -128);
    const auto several = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item, other}, QString());
    QVERIFY(!several);
    QCOMPARE(several.error().number(), -128);
    exporter.exportItem(item, &window);
    exporter.exportItems({item, other}, &window);
    exporter.exportItems({item, other});
    // A panel opened through the event loop would not show up at once. Handling the waiting events
    // first lets it appear, so the empty record means that none was asked for.
    QCoreApplication::processEvents();
    QVERIFY(dialogs.records().isEmpty());
    QVERIFY(dialogs.failures().isEmpty());
}

void OGFileExporterTest::filePanelFilterHidesFiles()
{
    for (const char* name : {"keep.txt", "hide.bin"}) {
        QFile file(tempPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<ui::FilePanel> panel(ui::FilePanel::openPanel());
    QStringList asked;
    // The filter is set before the folder, so it is in force when the first files come in. It
    // notes each name it is asked about and answers false for the one to be hidden.
    panel->setFilenameFilter([&asked](const QString& path) {
        asked << QFileInfo(path).fileName();
        return !path.endsWith(QStringLiteral(".bin"));
    });
    panel->setDirectoryPath(m_dir->path());
    panel->show();
    auto* proxy = panel->proxyModel();
    QVERIFY(proxy);
    // The file list fills from a thread of its own.
    QTRY_VERIFY(asked.contains(QStringLiteral("keep.txt")) && asked.contains(QStringLiteral("hide.bin")));
    // Rows are counted in the filtered model, so the folder's index from the file system model has
    // to be mapped into it first.
    const QModelIndex root =
        proxy->mapFromSource(static_cast<QFileSystemModel*>(proxy->sourceModel())->index(m_dir->path()));
    // Both names have passed the filter by now. Had the test not waited for that, hide.bin could
    // be absent merely because it was not loaded yet.
    QStringList shown;
    for (int row = 0; row < proxy->rowCount(root); ++row)
        shown << proxy->index(row, 0, root).data().toString();
    QCOMPARE(shown, QStringList{QStringLiteral("keep.txt")});
}

void OGFileExporterTest::openPasswordLibrary()
{
    // Kept before the library is opened, because opening it installs services of its own over
    // these.
    m_storeManagerServices = OGModelStoreServices::current();
    m_passwordStack = std::make_unique<LibraryStack>();
    openEncryptionTestLibrary(*m_passwordStack, m_dir->filePath(QStringLiteral("Library.sqlite")), m_keyStore, m_panels,
                              m_now);
    m_passwordContext = std::make_unique<OGManagedObjectContext>(m_passwordStack->coordinator);
    // The answer has to be ready before the default key is created, since creating it asks for a
    // new master password.
    m_panels->setPassword(Master);
    QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
    QCoreApplication::processEvents();
    // The prompts of the set-up are forgotten, so a test counts only those its own export causes.
    m_panels->clearPrompts();
}

void OGFileExporterTest::closePasswordLibrary()
{
    // cleanup() calls this after each case, also after those that never opened a password library.
    if (!m_passwordStack)
        return;
    // The context works through the stack's coordinator, so it goes before the stack is closed.
    m_passwordContext.reset();
    closeEncryptionTestLibrary(*m_passwordStack, m_panels);
    m_passwordStack.reset();
    // Taking the value out leaves the member empty, so the services are put back once for each
    // library opened.
    OGModelStoreServices::install(*std::exchange(m_storeManagerServices, std::nullopt));
}

// Gives null when the secret cannot be stored or the save fails, which callers have to check
// before they use the item.
std::shared_ptr<OGPassword> OGFileExporterTest::lockedPassword(const QString& name, const QString& secret)
{
    auto item = std::dynamic_pointer_cast<OGPassword>(m_passwordContext->insertNewObject(OGPassword::EntityName));
    item->setName(name);
    item->setAccount(QStringLiteral("me@example.org"));
    item->setLocation(QStringLiteral("https://bank.example"));
    if (!item->setPassword(secret) || !m_passwordContext->save())
        return nullptr;
    // Locking drops whatever is not in the store, so it has to follow the save.
    lockEverything();
    return item;
}

void OGFileExporterTest::lockEverything()
{
    OGEncryptionKeyCache::shared().resetTimeout();
    // Passing false discards values instead of merging them: each object goes back to its stored
    // state, and any unsaved change in the context is lost.
    for (const objectstore::ObjectRef& object : m_passwordContext->registeredObjects())
        m_passwordContext->refresh(object, false);
    QCoreApplication::processEvents(); // the last request's reason is forgotten
}

// Exporting one password item from its window: the warning as a sheet, one
// prompt for the master password (none again when the file is written after
// the save panel), the secret in a file only its owner may read.
void OGFileExporterTest::passwordExportAsksOnceWarnsAndKeepsTheFileToItsOwner()
{
    // Fixed here so that the mode checked below does not depend on the environment: an ordinary
    // new file would come out as 0666 without 022, which is 0644.
    const ScopedUmask umask(022);
    openPasswordLibrary();
    const auto item = lockedPassword(QStringLiteral("Bank"), Secret);
    QVERIFY(item);
    const auto window = shownWindow();
    answerOnePrompt();
    DialogScript dialogs;
    // The user takes a while in the save panel: the key cache's window closes.
    dialogs.answer("Export Passwords")
        .answer([this](QDialog*) { m_now += 10 * OGEncryptionKeyCache::Timeout; })
        .answerWithPath(tempPath("Bank.txt"));
    OGFileExporter::sharedFileExporter().exportItem(item, window.get());
    QVERIFY(dialogs.waitForDialogs(2));
    QTRY_VERIFY(QFileInfo::exists(tempPath("Bank.txt")));

    const DialogScript::Record& warning = dialogs.records().at(0);
    QCOMPARE(warning.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(warning.window.data(), window.get());
    QCOMPARE(warning.message, QStringLiteral("Export the passwords in clear text?"));
    QVERIFY(warning.informativeText.contains(QStringLiteral("readable by you alone")));
    QCOMPARE(warning.buttons, (QStringList{QStringLiteral("Leave Passwords Out"), QStringLiteral("Export Passwords"),
                                           QStringLiteral("Cancel")}));
    QCOMPARE(dialogs.records().at(1).kind, ui::DialogKind::Sheet);
    QVERIFY(dialogs.failures().isEmpty());

    // Two answers were offered. One prompt uses one and leaves one; a second prompt would make the
    // count 2 and leave none, even though the clock was moved past the key cache's timeout in
    // between.
    QCOMPARE(m_panels->promptCount(OGScriptedPasswordPanels::Panel::Authentication), 1);
    QCOMPARE(m_panels->pendingAnswers(OGScriptedPasswordPanels::Panel::Authentication), 1);
    QCOMPARE(m_panels->prompts().first().requestReason, unsigned(OGRequestReasonExporting));
    QCOMPARE(modeOf(tempPath("Bank.txt")), 0600);
    QCOMPARE(contents(tempPath("Bank.txt")),
             (QStringLiteral("Name: Bank\nLocation: https://bank.example\nAccount: me@example.org\nPassword: ") + Secret
              + QStringLiteral("\nComments: \n"))
                 .toUtf8());
    // The clear text was needed for writing only and must not stay in the item after the export.
    QVERIFY(!item->isCachingCleartextPassword());
}

// Several password items and an encrypted note in one export, while the key
// cache's clocks run out between the files: still one prompt. The files with
// a secret are the owner's alone; the plain note's keeps the umask.
void OGFileExporterTest::oneExportOfManySecretsAsksOnce()
{
    const ScopedUmask umask(022);
    openPasswordLibrary();
    auto plain = std::dynamic_pointer_cast<OGNote>(m_passwordContext->insertNewObject(QStringLiteral("Note")));
    plain->setName(QStringLiteral("Plain"));
    QVERIFY_OK(plain->setAttributedStringValue(AttributedString(QStringLiteral("nothing to hide"))));
    auto sealed = std::dynamic_pointer_cast<OGNote>(m_passwordContext->insertNewObject(QStringLiteral("Note")));
    sealed->setName(QStringLiteral("Sealed"));
    QVERIFY_OK(sealed->setAttributedStringValue(AttributedString(QStringLiteral("sealed words"))));
    // This answer is for encrypting the note. The check that none is left over makes sure it
    // cannot answer a prompt of the export later on.
    m_panels->enterPassword(Master);
    QVERIFY(sealed->encryptWithReason(OGRequestReasonEncrypting));
    QCOMPARE(m_panels->pendingAnswers(OGScriptedPasswordPanels::Panel::Authentication), 0);
    // The save inside covers the whole context, so it also stores the two notes made above before
    // the locking drops their values.
    const auto bank = lockedPassword(QStringLiteral("Bank"), Secret);
    const auto mail = lockedPassword(QStringLiteral("Mail"), QStringLiteral("mail-secret"));
    QVERIFY(bank && mail);
    QVERIFY(sealed->blob()->isEncrypted());
    m_panels->clearPrompts();

    // The clock jumps ten timeouts ahead with each run of the progress panel. By the time the last
    // item is written, three jumps lie behind it.
    m_progress.onRun = [this](int) { m_now += 10 * OGEncryptionKeyCache::Timeout; };
    const QString folder = tempPath("out");
    QVERIFY(QDir().mkpath(folder));
    const auto window = shownWindow();
    answerOnePrompt();
    DialogScript dialogs;
    dialogs.answer("Export Passwords").answerWithPath(folder);
    // A password item stands at each end, with the plain and the encrypted note between, so the
    // secret of the last one is needed long after the only prompt.
    OGFileExporter::sharedFileExporter().exportItems({bank, plain, sealed, mail}, window.get());
    QVERIFY(dialogs.waitForDialogs(2));
    // The encrypted note leaves as a package (a folder), the others as files.
    QTRY_COMPARE(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);
    QCOMPARE(m_progress.runs, 4);

    QCOMPARE(m_panels->promptCount(OGScriptedPasswordPanels::Panel::Authentication), 1);
    QCOMPARE(m_panels->pendingAnswers(OGScriptedPasswordPanels::Panel::Authentication), 1);
    const QDir out(folder);
    QVERIFY(contents(out.filePath("Bank.txt")).contains(Secret.toUtf8()));
    QVERIFY(contents(out.filePath("Mail.txt")).contains("mail-secret"));
    // A package is a folder with the text in a file inside it, which is why the listing above
    // counts folders as well.
    QVERIFY(contents(out.filePath("Sealed.rtfd/TXT.rtf")).contains("sealed words"));
    QCOMPARE(modeOf(out.filePath("Bank.txt")), 0600);
    QCOMPARE(modeOf(out.filePath("Mail.txt")), 0600);
    QCOMPARE(modeOf(out.filePath("Plain.txt")), 0644);
    QVERIFY(dialogs.failures().isEmpty());

    // The next export is another: it asks again.
    m_panels->clearPrompts();
    lockEverything();
    dialogs.answer("Export Passwords");
    // The prompt is answered by the password left over from before, and no window is given, so the
    // warning comes as an application-modal dialog.
    const auto again = OGFileExporter::sharedFileExporter().exportItemToDirectory(bank, tempPath("out"));
    QVERIFY_OK(again);
    QCOMPARE(m_panels->promptCount(OGScriptedPasswordPanels::Panel::Authentication), 1);
}

void OGFileExporterTest::passwordSecretsAsTheUserChose_data()
{
    QTest::addColumn<QString>("via");       // "panel", "script" or "folder"
    QTest::addColumn<QString>("secret");    // of the item
    QTest::addColumn<QString>("warning");   // the button answered; empty: no warning expected
    QTest::addColumn<bool>("givePassword"); // at the prompt, when one comes
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode"); // of the file; -1: no file
    QTest::addColumn<bool>("holdsSecret");

    const QString out = QStringLiteral("Leave Passwords Out");
    const QString in = QStringLiteral("Export Passwords");
    const QString cancel = QStringLiteral("Cancel");
    QTest::newRow("left out, save panel") << "panel" << Secret << out << false << 0 << 022 << 0644 << false;
    QTest::newRow("left out, script") << "script" << Secret << out << false << 0 << 022 << 0644 << false;
    // A mask other than the usual one shows that a file without secrets follows it: 0666 without
    // 027 is 0640.
    QTest::newRow("left out, into a folder") << "folder" << Secret << out << false << 0 << 027 << 0640 << false;
    QTest::newRow("written, save panel") << "panel" << Secret << in << true << 1 << 022 << 0600 << true;
    QTest::newRow("written, script") << "script" << Secret << in << true << 1 << 022 << 0600 << true;
    // With an empty mask an ordinary file would be 0666, so 0600 can only come from the exporter
    // restricting the file itself.
    QTest::newRow("written, into a folder") << "folder" << Secret << in << true << 1 << 0 << 0600 << true;
    QTest::newRow("warning cancelled") << "panel" << Secret << cancel << false << 0 << 022 << -1 << false;
    QTest::newRow("warning cancelled, script") << "script" << Secret << cancel << false << 0 << 022 << -1 << false;
    // The warning was accepted and the prompt did come, so it counts as 1, but refusing it leaves
    // no file.
    QTest::newRow("prompt cancelled") << "panel" << Secret << in << false << 1 << 022 << -1 << false;
    QTest::newRow("prompt cancelled, into a folder") << "folder" << Secret << in << false << 1 << 022 << -1 << false;
    // Nothing secret to write: no warning, no prompt, the umask's mode.
    QTest::newRow("empty secret") << "panel" << QString() << QString() << false << 0 << 022 << 0644 << false;
}

// Without a window, as the script's command and the export into a folder
// run: the warning application-modal. Whatever the answer, no secret byte
// reaches a file the user did not ask to hold one, and a refusal writes
// nothing at all.
void OGFileExporterTest::passwordSecretsAsTheUserChose()
{
    QFETCH(QString, via);
    QFETCH(QString, secret);
    QFETCH(QString, warning);
    QFETCH(bool, givePassword);
    QFETCH(int, prompts);
    QFETCH(int, umask);
    QFETCH(int, mode);
    QFETCH(bool, holdsSecret);

    // The mask is set before the library opens. The object's name differs from the fetched column
    // because that local variable hides the system function of the same name.
    const ScopedUmask scopedUmask{mode_t(umask)};
    openPasswordLibrary();
    const auto item = lockedPassword(QStringLiteral("Bank"), secret);
    QVERIFY(item);
    // A subfolder keeps the library's own database out of the listing that has to be empty after a
    // refusal.
    const QString folder = tempPath("out");
    QVERIFY(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("Bank.txt"));
    // Rows that expect no prompt get a cancel lined up too. A prompt that should not come is then
    // refused instead of waiting, and the count below reports it.
    if (givePassword)
        m_panels->enterPassword(Master);
    else
        m_panels->cancel(OGScriptedPasswordPanels::Panel::Authentication);

    DialogScript dialogs;
    if (!warning.isEmpty())
        dialogs.answer(warning);
    // The save panel comes only after the warning and the prompt were accepted, so rows that end
    // in a refusal must not leave a path unused.
    if (via == u"panel" && mode >= 0)
        dialogs.answerWithPath(file);
    auto& exporter = OGFileExporter::sharedFileExporter();
    if (via == u"panel") {
        exporter.exportItem(item);
    } else if (via == u"script") {
        const auto result = exporter.handleExportScriptCommand(OGFileExporter::ItemList{item}, folder);
        // A mode of -1 stands for "no file", so the same column also says whether the call should
        // succeed.
        QCOMPARE(result.has_value(), mode >= 0);
        if (!result)
            QCOMPARE(result.error().number(), -128);
    } else {
        const auto result = exporter.exportItemToDirectory(item, folder);
        QCOMPARE(result.has_value(), mode >= 0);
        if (!result)
            QVERIFY(result.error().is(Error::CocoaDomain, 3072));
    }

    QVERIFY(dialogs.failures().isEmpty());
    // Each planned answer must have been used, which proves that the warning and the save panel
    // really came up.
    QCOMPARE(dialogs.unusedAnswers(), 0);
    if (!warning.isEmpty()) {
        QCOMPARE(dialogs.records().at(0).kind, ui::DialogKind::ModalAlert);
        QCOMPARE(dialogs.records().at(0).message, QStringLiteral("Export the passwords in clear text?"));
    } else {
        // With nothing to warn about, the first dialog may be the save panel but not an alert.
        QVERIFY(dialogs.records().isEmpty() || dialogs.records().at(0).kind != ui::DialogKind::ModalAlert);
    }
    QCOMPARE(m_panels->promptCount(OGScriptedPasswordPanels::Panel::Authentication), prompts);
    if (mode < 0) {
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QCOMPARE(modeOf(file), mode);
    const QByteArray written = contents(file);
    QVERIFY(written.contains("Account: me@example.org\n"));
    if (holdsSecret) {
        QVERIFY(written.contains((QStringLiteral("Password: ") + secret + QLatin1Char('\n')).toUtf8()));
    } else {
        // The line for the password stays in the file with nothing after its label, so the layout
        // is the same whether the secret is written or left out.
        QVERIFY(written.contains("\nPassword: \nComments: \n"));
        // Only the plain start of the secret is searched for: it would be found in any encoding
        // that keeps ASCII, even if the accented letters came out differently.
        QVERIFY(!written.contains("hunter2"));
    }
    QVERIFY(!item->isCachingCleartextPassword());
}

// The class is declared in this source file and not in a header, so the code moc generates for its
// slots has to be included after it.
VARNOTH_TEST_MAIN(OGFileExporterTest)
#include "tst_OGFileExporter.moc"
