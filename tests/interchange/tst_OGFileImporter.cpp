/*
 * Runs fixture files through the shared file importer and checks what reaches the library: item
 * kinds, names, contents, dates, errors, saves, downloads and undo steps. Tests write files into a
 * temporary folder, import their URLs, and look the returned IDs up in a context on the same
 * coordinator, mostly one created after the import. A scripted panel records the progress calls in
 * a log that outlives it, and web archive downloads are caught in a list. Qt Test calls init()
 * before each test and data row to renew this shared state; a setting that init() leaves alone
 * must be put back by the test that changes it.
 */
#include "interchange/OGClippingFile.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGFileTypeService.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGProgressPanelController.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/SaveNotification.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/richtext/RtfdPackage.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/InterchangeServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using objectstore::ManagedObjectID;
using namespace Qt::StringLiterals;

// A progress panel that keeps everything it was told, shows itself only when
// asked, and cancels at the run the test names.
class ScriptedPanel : public OGWindowlessProgressPanelController
{
public:
    // Kept apart from the panel and shared with the test, because the panel belongs to whoever
    // asked the factory for it and may be gone by the time the test looks. The test also writes
    // here: cancelAtRun is set before the import starts.
    struct Log
    {
        QStringList messages;
        QStringList informative;
        // Starts at the value a passing test does not want, so an import that never announces
        // "Saving..." fails the check. The next field does the same with true.
        bool shownBeforeSaving = false;
        bool cancelEnabledWhileSaving = true;
        // Counts the calls of run(), the cancelled one included; it is compared with cancelAtRun
        // after being raised, so runs are numbered from 1.
        int runs = 0;
        int cancelAtRun = 0; // 0: never
        bool closed = false;
    };
    explicit ScriptedPanel(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    void setMessageText(const QString& text) override
    {
        OGWindowlessProgressPanelController::setMessageText(text);
        m_log->messages.append(text);
    }
    // Takes a snapshot at the moment "Saving..." is announced: whether the panel was already shown
    // and whether Cancel was still enabled. With several batches each announcement overwrites the
    // snapshot, so the log describes the latest one.
    void setInformativeText(const QString& text) override
    {
        // The base class is told first, since it holds the text that informativeText() returns and
        // setCancelButtonEnabled() relies on that to know whether a save is being announced.
        OGWindowlessProgressPanelController::setInformativeText(text);
        m_log->informative.append(text);
        if (text == QLatin1String("Saving...")) {
            m_log->shownBeforeSaving = m_visible;
            m_log->cancelEnabledWhileSaving = isCancelButtonEnabled();
        }
    }
    // Covers the other order of events: the importer may announce the save first and disable
    // Cancel afterwards. Together with the snapshot in setInformativeText(), the log ends up right
    // either way round. Enabling Cancel again while the text still reads "Saving..." would be
    // logged as enabled.
    void setCancelButtonEnabled(bool enabled) override
    {
        OGWindowlessProgressPanelController::setCancelButtonEnabled(enabled);
        if (informativeText() == QLatin1String("Saving..."))
            m_log->cancelEnabledWhileSaving = enabled;
    }
    // Visibility is a plain flag that starts false and that run() does not touch, so a true value
    // proves that showWindow() was called.
    bool isVisible() const override { return m_visible; }
    void showWindow() override { m_visible = true; }
    void close() override
    {
        m_visible = false;
        m_log->closed = true;
    }
    // Stands for one turn of the panel. It returns true to go on; from run number cancelAtRun
    // onwards it returns false, marks the panel cancelled and fills in the user-cancelled error if
    // the caller wants one. With cancelAtRun = 3, runs 1 and 2 succeed and run 3 cancels.
    bool run(Error* error) override
    {
        ++m_log->runs;
        // The comparison is >= rather than ==, so a caller that runs the panel again after a
        // cancel is refused again. The first operand keeps 0 from meaning "cancel at once".
        if (m_log->cancelAtRun && m_log->runs >= m_log->cancelAtRun) {
            m_canceled = true;
            if (error)
                *error = userCancelledError();
            return false;
        }
        return true;
    }
    void cancel() override { m_canceled = true; }
    bool isCanceled() const override { return m_canceled; }
    int runModalSession() override { return RunContinuesResponse; }

private:
    // Shared ownership with the test object; a log replaced by init() stays valid for a panel that
    // still holds it.
    std::shared_ptr<Log> m_log;
    bool m_visible = false, m_canceled = false;
};

// Files of every kind, made here or by tools we did not write.
namespace fixtures {

// Encodes a plain square in memory through Qt's own PNG writer. Side and colour let a test have
// pictures with different bytes.
QByteArray png(int side = 8, QColor colour = Qt::red)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpeg()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A one-page PDF with a title and a subject in its information dictionary,
// offsets counted so that strict readers take it.
QByteArray pdf(const QString& title = {}, const QString& subject = {})
{
    // Objects are numbered by their place in this list, starting at 1, and the references inside
    // the strings depend on it: the catalog is 1, the page tree 2, the page 3, its empty content
    // stream 4. A new object has to go after these, or the "n 0 R" references must change with it.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    };
    // The information dictionary is added last and becomes object 5. Title and subject go in as
    // literal PDF strings without escaping, in Latin-1, so callers must keep parentheses and
    // backslashes out of them. An empty value leaves its key out, which lets the title tests tell
    // "no title" apart.
    QByteArray info = "<<";
    if (!title.isEmpty())
        info += " /Title (" + title.toLatin1() + ")";
    if (!subject.isEmpty())
        info += " /Subject (" + subject.toLatin1() + ")";
    info += " >>";
    objects.append(info);
    QByteArray out = "%PDF-1.4\n";
    // Byte position of each object, taken just before it is appended. The header line is 9 bytes,
    // so object 1 starts at 9; it takes 49 bytes with its "1 0 obj" and "endobj" lines, so object
    // 2 starts at 58.
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, because entry 0 heads the list of free
    // objects. Each entry must be exactly 20 bytes, which is why offsets are padded to ten digits
    // (58 becomes 0000000058) and a space stands before the line feed.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // Size counts entry 0 as well, giving 6 for five objects, while Info points at the last
    // object, number 5. The number after startxref is where the table begins, so nothing may be
    // put in front of it once xref has been taken.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info "
           + QByteArray::number(objects.size()) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace fixtures

// The process's resident size now (/proc/self/statm), and its peak since
// the peak was last started afresh (/proc/self/status): a buffer read and
// freed within an import shows only in the peak.
qint64 residentBytes()
{
    // The second field of statm is the resident size in pages, hence the multiplication: 5000
    // pages of 4096 bytes are 20,480,000 bytes. A file that cannot be opened or has too few fields
    // gives -1, which the caller tests for.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// Makes the kernel set the peak back to the present resident size, so that peakResidentBytes()
// afterwards tells of what happened since. Call it directly before the work to be measured.
bool restartPeakResident()
{
    // Writing "5" to clear_refs is the request that resets the peak. QFile buffers the write, and
    // the destructor of this local passes it on, so the reset has been made by the time the
    // function returns.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Finds the "VmHWM:" line, cuts off its six-character label and takes the number before the unit.
// The kernel gives kibibytes, so "VmHWM: 20480 kB" becomes 20480 * 1024 = 20,971,520 bytes. Gives
// -1 if the file or the line is not there.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Qt Test runs the private slots in the order they are declared, initTestCase() once at the start
// and init() before each test or data row; a slot ending in _data supplies the rows of the slot it
// is named after. The scratch folder and the library are shared by the whole run, so tests keep
// their files in subfolders of their own and check the IDs they were given rather than count what
// the library holds.
class tst_OGFileImporter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The log of the current test. The panel factory reads this member when it makes a panel, so
    // set cancelAtRun before calling the importer.
    std::shared_ptr<ScriptedPanel::Log> m_panelLog;
    std::optional<InterchangeServices> m_interchange;
    // What the download starter was asked for, in order: the address and the ID of the archive
    // item. Nothing is fetched from the network.
    QList<std::pair<QUrl, ManagedObjectID>> m_downloads;

    // Writes a fixture, replacing an earlier one of the same name, as happens when data rows share
    // a file name. The name may contain folders, which are created.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = prepare(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // QVERIFY cannot be used in a helper that returns a value, since it leaves the function
        // with a bare return. qFatal ends the run instead, so a test never goes on with a fixture
        // that could not be opened. The other helpers that write files do the same.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write fixture %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

    // A path in the scratch folder whose folder exists.
    QString prepare(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }

    static QList<QUrl> urls(const QStringList& paths)
    {
        QList<QUrl> list;
        for (const QString& path : paths)
            list.append(QUrl::fromLocalFile(path));
        return list;
    }

    // The library's own coordinator. A new context on it reads what the importer saved, and the
    // save observers compare against it to leave out saves made to other stores.
    static std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator()
    {
        return OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    }

    // Looks an object up by ID and casts it to the wanted class. Null means either that no such
    // object exists or that it is of another class, so one QVERIFY on the result checks both.
    template <class Kind> static std::shared_ptr<Kind> fetch(OGManagedObjectContext& context, const ManagedObjectID& id)
    {
        auto object = context.existingObjectWithID(id);
        return object ? std::dynamic_pointer_cast<Kind>(*object) : nullptr;
    }

    // The URL clipping writer's flavours for a location file.
    QString writeURLClipping(const QString& name, const QString& url, const QString& title)
    {
        // The flavours are keyed by their four-byte codes; both texts are stored as UTF-8.
        QMap<quint32, QByteArray> flavours{{OGClippingFile::URLFlavor, url.toUtf8()}};
        // Tests for null, not for empty: QString() leaves the name flavour out, and the item then
        // takes its name from the file, while "" would be written as an empty name.
        if (!title.isNull())
            flavours.insert(OGClippingFile::URLNameFlavor, title.toUtf8());
        const QString path = prepare(name);
        const auto written = OGClippingFile::writeData(flavours, path);
        if (!written)
            qFatal("cannot write clipping: %s", qPrintable(written.error().debugDescription()));
        return path;
    }

    QString writeWebArchive(const QString& name)
    {
        // Written by Python's plistlib, as Safari's files are binary property lists.
        const QString path = prepare(name);
        // The interpreter comes from the PYTHON3 environment variable, or is python3 from the
        // search path. With -c, the first argument after the program text is sys.argv[1], which is
        // how the script gets the target path without quoting.
        QProcess python;
        python.start(qEnvironmentVariable("PYTHON3", QStringLiteral("python3")),
                     {QStringLiteral("-c"),
                      QStringLiteral("import plistlib,sys\n"
                                     "main={'WebResourceData':b'<html><body><p>Saved page</p></body></html>',"
                                     "'WebResourceMIMEType':'text/html','WebResourceTextEncodingName':'UTF-8',"
                                     "'WebResourceURL':'http://example.org/page','WebResourceFrameName':''}\n"
                                     "open(sys.argv[1],'wb').write(plistlib.dumps({'WebMainResource':main},"
                                     "fmt=plistlib.FMT_BINARY))"),
                      path});
        // waitForFinished() is also false if Python could not be started, so a missing
        // interpreter, a run longer than 30 seconds and a script error all end here.
        if (!python.waitForFinished(30000) || python.exitCode() != 0)
            qFatal("python could not write the web archive: %s", python.readAllStandardError().constData());
        return path;
    }

private slots:
    // Installs the two hooks that last for the whole run. Both lambdas go through this to members
    // that init() renews, so they need not be installed again for each test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(coordinator());
        // The log pointer is copied when the panel is made, not when the factory is set. Capturing
        // it here instead would tie later tests to a log that does not belong to them.
        OGProgressPanelController::setFactory([this]() -> std::unique_ptr<OGProgressPanelController> {
            return std::make_unique<ScriptedPanel>(m_panelLog);
        });
        OGWebArchive::setDownloadStarter([this](const QUrl& url, const ManagedObjectID& id) {
            m_downloads.append({url, id});
        });
    }

    // Puts back what tests change: the log, the recorded downloads, the services, the importer's
    // limits and the five preferences it reads. A test that uses another preference or limit must
    // have it reset here, or its value leaks into the tests that follow.
    void init()
    {
        m_panelLog = std::make_shared<ScriptedPanel::Log>();
        m_downloads.clear();
        // emplace() destroys the previous test's services before it builds the new ones, so two
        // sets never exist side by side. The limits and preferences below are set after that.
        m_interchange.emplace();
        // Replaces the small batches of the undo test. With these values the thousand-file test
        // expects two saves for its 993 items, so zero does not stand for one save per file.
        OGFileImporter::setSaveBatchLimits(0, 0);
        // High enough for all the fixtures, the sparse 200 MB one included; refusedBeforeReading()
        // lowers it to 1000 bytes for itself.
        OGFileImporter::setMaximumFileSize(1'000'000'000);
        auto& defaults = UserDefaults::standardUserDefaults();
        // The keys are removed rather than set to a value, so that the importer falls back on its
        // own defaults, such as the extension rules it ships with.
        for (const QString& key : {OGFileImporter::ReadFinderCommentsKey, OGFileImporter::UsePDFTitleForItemNameKey,
                                   OGFileImporter::ExtensionFilterRulesKey, OGFileImporter::PreferredURLBehaviorKey,
                                   OGFileImporter::PreserveFileSystemDateAttributesKey})
            defaults.removeObject(key);
    }

    // The header test reads the first 1024 bytes up to the first zero byte;
    // the search for "%PDF-" is exact, the pattern after it ignores case, and
    // a PostScript header may announce PDF instead.
    void pdfHeader_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("accepted");
        const QByteArray body = fixtures::pdf().mid(9); // without its own header line
        QTest::newRow("plain") << QByteArray("%PDF-1.4\n") << true;
        // The header occupies bytes 900 to 908 here, well inside the first 1024.
        QTest::newRow("at byte 900") << QByteArray(900, ' ') + "%PDF-1.4\n" << true;
        // With 1020 blanks in front, the first 1024 bytes end after "%PDF", and the dash and the
        // version lie outside. The search must not be satisfied with the part it can see.
        QTest::newRow("beyond 1024") << QByteArray(1020, ' ') + "%PDF-1.4\n" << false;
        // The length is given because the literal holds a zero byte: 4 + 1 + 4 + 1 + 8 + 1 = 19
        // bytes. Without it the array would end after "junk", and the row would no longer test a
        // header that follows a zero.
        QTest::newRow("after a zero byte") << QByteArray("junk\0junk %PDF-1.4\n", 19) << false;
        QTest::newRow("lower case") << QByteArray("%pdf-1.4\n") << false;
        QTest::newRow("letters for digits") << QByteArray("%PDF-a.b\n") << false;
        // The first line has the exact "%PDF-" but no digits after it; the PostScript line then
        // decides. A failed version pattern must therefore not end the test of the header.
        QTest::newRow("letters, then PostScript") << QByteArray("%PDF-a.b\n%!PS-Adobe-3.0 PDF-1.4\n") << true;
        QTest::newRow("PostScript, lower-case pdf") << QByteArray("%!PS-Adobe-3.0 pdf-1.4\n") << true;
        QTest::newRow("PostScript with a tab") << QByteArray("%!PS-Adobe-3.0\tPDF-1.4\n") << true;
        QTest::newRow("PostScript without PDF") << QByteArray("%!PS-Adobe-3.0\n") << false;
        // The file continues with the first object, so the importer reads "%PDF-11 0 obj". There
        // is a digit but no point and second digit, which makes it no version.
        QTest::newRow("cut short") << QByteArray("%PDF-1") << false;
        QTest::newRow("empty") << QByteArray() << false;
        Q_UNUSED(body);
    }

    void pdfHeader()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, accepted);
        // The 9 bytes of the fixture's own header line are replaced by the row's. The offsets in
        // the table are not adjusted, so this test is about the header and not about strict
        // reading. The empty row stays wholly empty instead of becoming a body without header.
        const QByteArray bytes = head.isEmpty() ? QByteArray() : head + fixtures::pdf().mid(9);
        const QString path = write(QStringLiteral("header/%1.pdf").arg(QTest::currentDataTag()), bytes);
        QList<ManagedObjectID> ids;
        Error error;
        QCOMPARE(OGFileImporter::sharedFileImporter().importFiles(urls({path}), &ids, &error), accepted);
        QCOMPARE(ids.size(), accepted ? 1 : 0);
        if (!accepted) {
            // When a single file fails, its own error is handed back directly; only with several
            // failures is a collecting error put around them, as the thousand-file test expects.
            QCOMPARE(error.code(), OGFileImporter::FileCouldNotBeImportedError);
            QCOMPARE(error.userInfoValue(Error::FilePathKey).toString(), path);
            return;
        }
        OGManagedObjectContext context(coordinator());
        const auto archive = fetch<OGPDFArchive>(context, ids.first());
        QVERIFY(archive);
        // The stored data must be the file byte for byte, leading blanks or junk included: the
        // importer may look for the header but not trim to it.
        QCOMPARE(archive->blob()->data(), bytes);
    }

    // Type identifiers, HFS codes and extensions, as file-promise drags
    // name them; what the importer takes.
    void canImportTypes_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("importable");
        // Nothing to object to counts as importable, in line with emptyList(), where importing no
        // files succeeds.
        QTest::newRow("nothing") << QStringList{} << true;
        QTest::newRow("plain text") << QStringList{"public.plain-text"} << true;
        QTest::newRow("utf-8 text") << QStringList{"public.utf8-plain-text"} << true;
        // HFS codes are told from extensions and identifiers by their single quotes, which belong
        // to the string.
        QTest::newRow("HFS text") << QStringList{"'TEXT'"} << true;
        QTest::newRow("extensions") << QStringList{"txt", "rtf", "rtfd", "md", "html", "pdf", "png", "jpg"} << true;
        QTest::newRow("web archive") << QStringList{"com.apple.webarchive"} << true;
        QTest::newRow("clippings") << QStringList{"'clpt'", "textclipping", "webloc", "'ilht'"} << true;
        QTest::newRow("picture clipping is not listed") << QStringList{"'clpp'"} << false;
        // The list is taken as a whole: "txt" alone would pass, but one type that cannot be
        // imported refuses the drag.
        QTest::newRow("one of two unknown") << QStringList{"txt", "exe"} << false;
        QTest::newRow("folder") << QStringList{"public.folder"} << false;
        QTest::newRow("unknown HFS code") << QStringList{"'zzzz'"} << false;
        QTest::newRow("public.data") << QStringList{"public.data"} << false;
    }

    void canImportTypes()
    {
        QFETCH(QStringList, types);
        QFETCH(bool, importable);
        QCOMPARE(OGFileImporter::sharedFileImporter().canImportTypes(types), importable);
    }

    // Dynamic identifiers carry their tag, and conform by the type declared
    // for that tag when both sides are dynamic.
    void dynamicTypes()
    {
        // An extension without a declared type still gets an identifier, a dynamic one from which
        // the extension can be read back. That round trip is what the next checks rely on.
        const QString unknown = OGFileTypeService::preferredTypeForFilenameExtension(QStringLiteral("xyzzy"));
        QVERIFY(OGFileTypeService::isDynamicType(unknown));
        QVERIFY(OGFileTypeService::isValidType(unknown));
        QCOMPARE(OGFileTypeService::filenameExtensionOfDynamicType(unknown), QStringLiteral("xyzzy"));
        // The code is four times 0x7A, the letter z, the same one canImportTypes_data() spells
        // 'zzzz'. The first character sits in the highest byte, as the 'TEXT' code below shows:
        // 0x54, 0x45, 0x58, 0x54.
        const QString code = OGFileTypeService::preferredTypeForOSType(0x7A7A7A7A);
        QVERIFY(OGFileTypeService::isDynamicType(code));
        QCOMPARE(OGFileTypeService::OSTypeOfDynamicType(code), quint32(0x7A7A7A7A));
        // Anything unknown is still data, but must not pass for text; if it did, the importer
        // would take any file with an odd extension as a note.
        QVERIFY(OGFileTypeService::typeConformsToType(unknown, OGFileTypeService::Data));
        QVERIFY(!OGFileTypeService::typeConformsToType(unknown, OGFileTypeService::Text));
        QCOMPARE(OGFileTypeService::preferredTypeForOSType(0x54455854), OGFileTypeService::PlainText); // 'TEXT'
        // Extensions are matched without regard to case.
        QCOMPARE(OGFileTypeService::preferredTypeForFilenameExtension(QStringLiteral("PNG")),
                 QStringLiteral("public.png"));
    }

    // File types: extension first, content for unknown extensions, links
    // as their targets; what is no regular file is never typed (or opened).
    void typeOfFile()
    {
        // No extension and no signature to go by: the type has to come from the content being
        // readable as text.
        const QString text = write(QStringLiteral("types/README"), "Just words.\n");
        const QString pngNoExtension = write(QStringLiteral("types/picture"), fixtures::png());
        const QString pdfOddExtension = write(QStringLiteral("types/doc.xyz"), fixtures::pdf());
        // The link is called .txt while its target is a PNG without extension. Typing the link by
        // its own name would give plain text; the expected public.png shows that the target is
        // followed first and its content looked at.
        const QString link = prepare(QStringLiteral("types/link.txt"));
        QVERIFY(QFile::link(pngNoExtension, link));
        const QString broken = prepare(QStringLiteral("types/broken.txt"));
        QVERIFY(QFile::link(prepare(QStringLiteral("types/none")), broken));
        const QString fifo = prepare(QStringLiteral("types/pipe.txt"));
        // A FIFO has no writer here, so opening it for reading would block and the test would hang
        // instead of failing. The .txt name tempts a check that goes by extension alone.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // An empty folder is enough, since a package is recognised by the extension of the folder.
        // Compare "types" below, which is typed as an ordinary folder.
        QDir().mkpath(prepare(QStringLiteral("types/doc.rtfd")));

        QCOMPARE(OGFileTypeService::typeOfFile(text), OGFileTypeService::PlainText);
        QCOMPARE(OGFileTypeService::typeOfFile(pngNoExtension), QStringLiteral("public.png"));
        QCOMPARE(OGFileTypeService::typeOfFile(pdfOddExtension), OGFileTypeService::PDF);
        QCOMPARE(OGFileTypeService::typeOfFile(link), QStringLiteral("public.png"));
        QCOMPARE(OGFileTypeService::typeOfFile(broken), QString());
        QCOMPARE(OGFileTypeService::typeOfFile(fifo), QString());
        QCOMPARE(OGFileTypeService::typeOfFile(QStringLiteral("/dev/null")), QString());
        QCOMPARE(OGFileTypeService::typeOfFile(prepare(QStringLiteral("types"))), OGFileTypeService::Folder);
        QCOMPARE(OGFileTypeService::typeOfFile(prepare(QStringLiteral("types/doc.rtfd"))), OGFileTypeService::RTFD);

        auto& importer = OGFileImporter::sharedFileImporter();
        // The open panel must show plain folders, although they cannot be imported, because the
        // user has to go through them to reach files.
        QVERIFY(importer.panelShouldShowFilename(prepare(QStringLiteral("types"))));
        QVERIFY(importer.panelShouldShowFilename(prepare(QStringLiteral("types/doc.rtfd"))));
        QVERIFY(importer.panelShouldShowFilename(text));
        QVERIFY(!importer.panelShouldShowFilename(fifo));
        QVERIFY(importer.canImportFiles({text, pngNoExtension}));
        QVERIFY(!importer.canImportFiles({text, broken}));
    }

    // Every kind from real files: what each becomes, its name and content.
    void importTable()
    {
        const QString rtfd = prepare(QStringLiteral("table/Rich.rtfd"));
        QVERIFY_OK(RtfdPackage::writeFolder(AttributedString(QStringLiteral("Packaged text")), rtfd));
        // Written before the table because three cases need it: the HTML page and the Markdown
        // notes embed it from their own folder, and it is imported as a picture itself.
        write(QStringLiteral("table/pic.png"), fixtures::png(4, Qt::green));
        // One file and what it should become. The meaning of content depends on the entity; it is
        // empty for the PDF, of which this test checks entity and name only.
        struct Case
        {
            QString path;
            QString entity;
            QString name;
            QString content; // note text, URL, or image type
        };
        const QList<Case> cases{
            {write(QStringLiteral("table/Plain.txt"), "Plain words\n"), "Note", "Plain", "Plain words\n"},
            {write(QStringLiteral("table/Latin.txt"), "caf\xe9 \x80 5\n"), "Note", "Latin", "caf\u00e9 \u20ac 5\n"},
            {write(QStringLiteral("table/Wide.txt"), QByteArray("\xFF\xFE", 2) + QByteArray("h\0i\0", 4)), "Note",
             "Wide", "hi"},
            {write(QStringLiteral("table/Styled.rtf"), "{\\rtf1\\ansi {\\b Bold} text}"), "Note", "Styled",
             "Bold text"},
            {rtfd, "Note", "Rich", "Packaged text"},
            {write(QStringLiteral("table/Page.html"),
                   "<html><head><script>document.write('bad')</script></head><body><p>Hello <b>page</b></p>"
                   "<img src=\"pic.png\"><img src=\"http://127.0.0.1:9/remote.png\"></body></html>"),
             "Note", "Page", "Hello page\uFFFC"},
            {write(QStringLiteral("table/Notes.md"), "# Title\n\nSome *text*.\n\n![A picture](pic.png)\n"), "Note",
             "Notes", "Title\nSome text.\n\uFFFC"},
            {prepare(QStringLiteral("table/pic.png")), "ImageArchive", "pic", "public.png"},
            {write(QStringLiteral("table/Photo.jpeg"), fixtures::jpeg()), "ImageArchive", "Photo", "public.jpeg"},
            {write(QStringLiteral("table/Paper.pdf"), fixtures::pdf()), "PDFArchive", "Paper", {}},
            {writeWebArchive(QStringLiteral("table/Saved.webarchive")), "WebArchive", "Saved", "Saved page"},
            {writeURLClipping(QStringLiteral("table/Site.webloc"), QStringLiteral("https://example.org/a"),
                              QStringLiteral("Example site")),
             "WebBookmark", "Example site", "https://example.org/a"},
            {writeURLClipping(QStringLiteral("table/Untitled.webloc"), QStringLiteral("https://example.org/b"),
                              QString()),
             "WebBookmark", "Untitled", "https://example.org/b"},
        };
        // The clipping and the link are kept out of the table and appended after it, so that
        // indexes below cases.size() match between cases and ids.
        QMap<quint32, QByteArray> textFlavours{{OGClippingFile::UTF8TextFlavor, "Clipped words"}};
        const QString textClipping = prepare(QStringLiteral("table/Clip.textClipping"));
        QVERIFY_OK(OGClippingFile::writeData(textFlavours, textClipping));
        QStringList paths;
        for (const Case& c : cases)
            paths.append(c.path);
        paths.append(textClipping);
        const QString link = prepare(QStringLiteral("table/Linked.txt"));
        QVERIFY(QFile::link(cases.first().path, link));
        paths.append(link);

        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY2(OGFileImporter::sharedFileImporter().importFiles(urls(paths), &ids, &error),
                 qPrintable(error.debugDescription()));
        // One ID per path and in the same order; the lookups below rest on this.
        QCOMPARE(ids.size(), paths.size());
        OGManagedObjectContext context(coordinator());
        // Dispatches on the class actually found, after the entity has been compared. U+FFFC in
        // the expected text is the character that stands for an attachment. The page has two
        // images but only one such character: the local picture comes in, the remote one does not.
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            const auto item = fetch<OGItem>(context, ids.at(i));
            QVERIFY2(item, qPrintable(c.path));
            QCOMPARE(item->entityName(), c.entity);
            QCOMPARE(item->name(), c.name);
            if (const auto note = std::dynamic_pointer_cast<OGNote>(item)) {
                QCOMPARE(note->stringValue(), c.content);
                if (c.content.contains(QChar(0xFFFC)))
                    QVERIFY(note->attributedStringValue()->hasAttachments());
                // The page's script writes this word. It must show up neither as a result of
                // running the script nor as its source text.
                QVERIFY(!note->stringValue().contains(QStringLiteral("bad")));
            } else if (const auto image = std::dynamic_pointer_cast<OGImageArchive>(item)) {
                QCOMPARE(image->imageType(), c.content);
                QFile file(c.path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                // Pictures are kept as the file's own bytes; decoding and encoding them again
                // would change the data.
                QCOMPARE(image->blob()->data(), file.readAll());
            } else if (const auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item)) {
                QCOMPARE(bookmark->URLString(), c.content);
            } else if (const auto archive = std::dynamic_pointer_cast<OGWebArchive>(item)) {
                QVERIFY(archive->webArchive());
                QVERIFY(archive->webArchive()->text().contains(c.content));
            }
        }
        // The table has 13 cases, so the clipping is at index 13 and the link at 14. The link
        // keeps its own name, "Linked", but brings the text of its target.
        const auto clipped = fetch<OGNote>(context, ids.at(cases.size()));
        QCOMPARE(clipped->name(), QStringLiteral("Clip"));
        QCOMPARE(clipped->stringValue(), QStringLiteral("Clipped words"));
        const auto linked = fetch<OGNote>(context, ids.at(cases.size() + 1));
        QCOMPARE(linked->name(), QStringLiteral("Linked"));
        QCOMPARE(linked->stringValue(), QStringLiteral("Plain words\n"));
        // The saved web archive already holds its page, and the URL files became bookmarks under
        // the default preference, so there is nothing to fetch.
        QVERIFY(m_downloads.isEmpty());
    }

    // A README that opens with raw HTML (a centred logo and a badge): Qt's
    // Markdown reader keeps a few characters of it, so the source comes in
    // whole as plain text, with a warning. The same README without its HTML
    // is read as Markdown, its links, list, code and reference definition
    // being no loss.
    void markdownKeepsItsText()
    {
        QFile fixture(QStringLiteral(VARNOTH_TEST_DATA "/interchange/README-with-logo.md"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray readme = fixture.readAll();
        const qsizetype title = readme.indexOf("# Kilnbook");
        // Strictly greater than 0: the fixture must have something before its title, or both
        // halves of this test would import the same text.
        QVERIFY(title > 0);
        const QString withLogo = write(QStringLiteral("markdown/README.md"), readme);
        const QString without = write(QStringLiteral("markdown/Plain README.md"), readme.mid(title));

        // The importer's warning is part of what is tested. Qt Test fails the function if an
        // announced message does not come. The pattern ends in /README.md, so the warning has to
        // concern the file with the logo and not "Plain README.md".
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Markdown reader lost .*/README\\.md; it is imported "
                                                               "as plain text")));
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY2(OGFileImporter::sharedFileImporter().importFiles(urls({withLogo, without}), &ids, &error),
                 qPrintable(error.debugDescription()));
        QCOMPARE(ids.size(), 2);
        OGManagedObjectContext context(coordinator());
        const auto logo = fetch<OGNote>(context, ids.at(0));
        QVERIFY(logo);
        QCOMPARE(logo->stringValue(), QString::fromUtf8(readme));

        const auto plain = fetch<OGNote>(context, ids.at(1));
        QVERIFY(plain);
        const QString text = plain->stringValue();
        for (const QString& kept :
             {QStringLiteral("Kilnbook keeps the firing logs of a small pottery studio"),
              QStringLiteral("cmake --build build"), QStringLiteral("Compare two firings side by side"),
              QStringLiteral("See the manual for the rest"), QStringLiteral("version 3 or later")})
            QVERIFY2(text.contains(kept), qPrintable(kept));
        // Read as Markdown: no markup left.
        QVERIFY(!text.contains(QStringLiteral("## ")));
        // These marks occur in the source as markup. Finding one in the note would mean that this
        // file had also fallen back to plain text, which the kept sentences alone would not
        // reveal.
        QVERIFY(!text.contains(QStringLiteral("**")));
        QVERIFY(!text.contains(QStringLiteral("](docs/manual.md)")));
    }

    // PDF titles (else subjects) name the item when asked to; pdfinfo
    // confirms what the fixtures hold.
    void pdfTitles()
    {
        const QString titled = write(QStringLiteral("titles/a.pdf"), fixtures::pdf("Annual Report", "Finance"));
        const QString subjectOnly = write(QStringLiteral("titles/b.pdf"), fixtures::pdf({}, "Only Subject"));
        const QString neither = write(QStringLiteral("titles/c.pdf"), fixtures::pdf());
        QProcess pdfinfo;
        // An independent reader checks the fixture first. If the hand-made information dictionary
        // were wrong, the names below would fail for a reason that has nothing to do with the
        // importer.
        pdfinfo.start(QStringLiteral("pdfinfo"), {titled});
        QVERIFY(pdfinfo.waitForFinished(30000));
        const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Annual Report"))), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Subject:\\s+Finance"))), qPrintable(info));

        // Off unless set; in importTable(), without this preference, the PDF is named after its
        // file.
        UserDefaults::standardUserDefaults().setBool(OGFileImporter::UsePDFTitleForItemNameKey, true);
        QList<ManagedObjectID> ids;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles(urls({titled, subjectOnly, neither}), &ids));
        OGManagedObjectContext context(coordinator());
        QCOMPARE(fetch<OGItem>(context, ids.at(0))->name(), QStringLiteral("Annual Report"));
        QCOMPARE(fetch<OGItem>(context, ids.at(1))->name(), QStringLiteral("Only Subject"));
        QCOMPARE(fetch<OGItem>(context, ids.at(2))->name(), QStringLiteral("c"));
    }

    // The extension filter: the first applying rule decides; without a
    // deciding rule the extension stays (no hidden flag here); clippings
    // always lose theirs.
    void itemNames_data()
    {
        QTest::addColumn<QVariant>("rules");
        QTest::addColumn<QString>("textName");
        QTest::addColumn<QString>("clippingName");
        // Builds one rule in the form in which the preference stores it: a map from "Type" and
        // "PathExtensionRule" to strings.
        const auto rule = [](const char* type, const char* action) {
            return QVariant(
                QVariantMap{{"Type", QString::fromLatin1(type)}, {"PathExtensionRule", QString::fromLatin1(action)}});
        };
        // An invalid QVariant tells itemNames() to leave the preference unset. This is not the
        // same as the "no rules" row, whose empty list is valid and is stored: the first gives
        // "Memo", the second "Memo.txt".
        QTest::newRow("shipped rules") << QVariant() << "Memo"
                                       << "Clip";
        // Both rules apply to a .txt file, since plain text is also text. Keep comes first, so
        // Delete is not reached.
        QTest::newRow("keep first") << QVariant(
            QVariantList{rule("public.text", "Keep"), rule("public.plain-text", "Delete")})
                                    << "Memo.txt"
                                    << "Clip";
        QTest::newRow("unknown action passed over")
            << QVariant(QVariantList{rule("public.plain-text", "Shout"), rule("public.text", "Delete")}) << "Memo"
            << "Clip";
        // The flag rule does decide: the extension is not hidden, so it stays, and the Delete rule
        // after it has no effect. An action nobody knows, as in the row above, decides nothing and
        // lets the next rule speak.
        QTest::newRow("hidden flag") << QVariant(
            QVariantList{rule("public.text", "UseExtensionHiddenFlag"), rule("public.text", "Delete")})
                                     << "Memo.txt"
                                     << "Clip";
        QTest::newRow("no rules") << QVariant(QVariantList{}) << "Memo.txt"
                                  << "Clip";
        QTest::newRow("rule of another type") << QVariant(QVariantList{rule("public.image", "Delete")}) << "Memo.txt"
                                              << "Clip";
    }

    void itemNames()
    {
        QFETCH(QVariant, rules);
        QFETCH(QString, textName);
        QFETCH(QString, clippingName);
        if (rules.isValid())
            UserDefaults::standardUserDefaults().setObject(OGFileImporter::ExtensionFilterRulesKey, rules);
        const QString text = write(QStringLiteral("names/Memo.txt"), "memo");
        const QString clipping = prepare(QStringLiteral("names/Clip.textClipping"));
        QVERIFY_OK(OGClippingFile::writeData({{OGClippingFile::UTF8TextFlavor, "clip"}}, clipping));
        QList<ManagedObjectID> ids;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles(urls({text, clipping}), &ids));
        OGManagedObjectContext context(coordinator());
        QCOMPARE(fetch<OGItem>(context, ids.at(0))->name(), textName);
        QCOMPARE(fetch<OGItem>(context, ids.at(1))->name(), clippingName);
    }

    // URL clippings become archives when the preference (2) says so,
    // reversed while the drop handler's flag is set; archives are
    // downloaded after the save, by their permanent IDs.
    void URLBehaviour_data()
    {
        QTest::addColumn<int>("preference");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("archive");
        QTest::newRow("archives") << 2 << false << true;
        QTest::newRow("archives reversed") << 2 << true << false;
        QTest::newRow("bookmarks") << 0 << false << false;
        QTest::newRow("bookmarks reversed") << 0 << true << true;
    }

    void URLBehaviour()
    {
        QFETCH(int, preference);
        QFETCH(bool, reversed);
        QFETCH(bool, archive);
        // Only 2 asks for archives. The rows use 0 for the other choice, and the reversal swaps
        // the outcome in both directions.
        UserDefaults::standardUserDefaults().setInteger(OGFileImporter::PreferredURLBehaviorKey, preference);
        auto& importer = OGFileImporter::sharedFileImporter();
        // The importer is one shared object and init() does not touch this flag, so it is set back
        // right after the import to keep the reversal from reaching later tests.
        importer.setURLHandlingPreferenceIsTemporarilyReversed(reversed);
        const QString clipping = writeURLClipping(QStringLiteral("url/Page.webloc"),
                                                  QStringLiteral("https://example.org/a b"), QStringLiteral("A page"));
        QList<ManagedObjectID> ids;
        QVERIFY(importer.importFiles(urls({clipping}), &ids));
        importer.setURLHandlingPreferenceIsTemporarilyReversed(false);
        OGManagedObjectContext context(coordinator());
        const auto item = fetch<OGItem>(context, ids.first());
        QCOMPARE(item->name(), QStringLiteral("A page"));
        if (archive) {
            QCOMPARE(item->entityName(), QStringLiteral("WebArchive"));
            QCOMPARE(m_downloads.size(), 1);
            // The clipping holds a raw space, and the download must be asked for with the encoded
            // address: "a b" becomes "a%20b".
            QCOMPARE(m_downloads.first().first, QUrl(QStringLiteral("https://example.org/a%20b")));
            QCOMPARE(m_downloads.first().second, ids.first());
            // A temporary ID is replaced at the save. A download started with one could not find
            // its item afterwards, which is why the starter has to be called after saving.
            QVERIFY(!ids.first().isTemporary());
        } else {
            QCOMPARE(item->entityName(), QStringLiteral("WebBookmark"));
            QVERIFY(m_downloads.isEmpty());
        }
    }

    // Bad input of every kind fails alone, by its path, among good files
    // (1,000 of them, 7 broken): 993 items in two saves, progress counted from
    // 1, the panel shown for saving, and the files' own dates.
    void thousandFilesWithSevenBroken()
    {
        QStringList paths;
        QStringList broken;
        const QByteArray image = fixtures::png();
        const QByteArray pdf = fixtures::pdf();
        // Four kinds in turn, with the index in the name, so that neighbouring files differ in
        // kind and an ID that has slipped by one place is likely to be noticed.
        for (int i = 0; i < 993; ++i) {
            switch (i % 4) {
            case 0:
                paths.append(write(QStringLiteral("many/n%1.txt").arg(i), "note " + QByteArray::number(i)));
                break;
            case 1:
                paths.append(write(QStringLiteral("many/i%1.png").arg(i), image));
                break;
            case 2:
                paths.append(write(QStringLiteral("many/p%1.pdf").arg(i), pdf));
                break;
            default:
                paths.append(
                    write(QStringLiteral("many/r%1.rtf").arg(i), "{\\rtf1 rich " + QByteArray::number(i) + "}"));
            }
        }
        const QString fifo = prepare(QStringLiteral("many/pipe.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString dangling = prepare(QStringLiteral("many/dangling.txt"));
        QVERIFY(QFile::link(prepare(QStringLiteral("many/gone.txt")), dangling));
        const QString emptyClipping = prepare(QStringLiteral("many/Empty.textClipping"));
        // A valid clipping file whose only flavour is a picture format, so there is nothing in it
        // that the importer can use. It differs from the damaged files in the list in that reading
        // it succeeds.
        QVERIFY_OK(OGClippingFile::writeData({{OGClippingFile::PICTFlavor, "x"}}, emptyClipping));
        broken = {
            fifo,
            dangling,
            write(QStringLiteral("many/binary.txt"), QByteArray("text\0with nul", 13)),
            write(QStringLiteral("many/fake.png"), "not an image at all"),
            write(QStringLiteral("many/fake.pdf"), "%PDX-1.4 nope"),
            write(QStringLiteral("many/fake.webarchive"), "<html>no archive</html>"),
            emptyClipping,
        };
        // Broken files spread through the list.
        for (int i = 0; i < broken.size(); ++i)
            paths.insert(50 + 140 * i, broken.at(i));
        // Inserted from front to back at 50, 190, 330 and so on up to 890. Each insertion moves
        // only what lies behind it, so the earlier ones keep their places, and 993 + 7 gives the
        // thousand.
        QCOMPARE(paths.size(), 1000);

        int saves = 0;
        // Save notifications reach observers from any context, so those of other coordinators are
        // filtered out before counting.
        const auto* library = coordinator().get();
        ObserverToken observer = objectstore::ManagedObjectContext::addDidSaveObserver(
            [&saves, library](const objectstore::SaveNotificationRef& notification) {
                if (notification->coordinator == library)
                    ++saves;
            });
        QList<ManagedObjectID> ids;
        Error error;
        const bool imported = OGFileImporter::sharedFileImporter().importFiles(urls(paths), &ids, &error);
        // Ends the observation before the checks; the callback refers to a local counter.
        observer.reset();

        // False although 993 files came in: the result says whether everything was imported, and
        // ids tells what was.
        QVERIFY(!imported);
        QCOMPARE(ids.size(), 993);
        QCOMPARE(saves, 2);
        QCOMPARE(error.domain(), OGFileImporter::ErrorDomain);
        QCOMPARE(error.code(), OGFileImporter::MultipleFilesCouldNotBeImportedError);
        QStringList reported;
        for (const QVariant& entry : error.userInfoValue(OGFileImporter::ErrorsKey).toList()) {
            const Error fileError = entry.value<Error>();
            QCOMPARE(fileError.code(), OGFileImporter::FileCouldNotBeImportedError);
            reported.append(fileError.userInfoValue(Error::FilePathKey).toString());
        }
        // Errors come in the order of the list and not grouped by cause. This holds because broken
        // was inserted in ascending order.
        QCOMPARE(reported, broken);

        QCOMPARE(m_panelLog->messages.first(), QStringLiteral("Importing Files (1 of 1000)"));
        QVERIFY(m_panelLog->messages.contains(QStringLiteral("Importing Files (1000 of 1000)")));
        QVERIFY(!m_panelLog->messages.contains(QStringLiteral("Importing Files (0 of 1000)")));
        QCOMPARE(m_panelLog->informative.last(), QStringLiteral("Saving..."));
        QVERIFY(m_panelLog->shownBeforeSaving);
        QVERIFY(!m_panelLog->cancelEnabledWhileSaving);
        QVERIFY(m_panelLog->closed);

        OGManagedObjectContext context(coordinator());
        int index = 0;
        for (const QString& path : std::as_const(paths)) {
            // ids has no gaps for failed files, so the index advances only for the good ones.
            // Raising it for each path would shift the comparison from position 50 on.
            if (broken.contains(path))
                continue;
            const auto item = fetch<OGItem>(context, ids.at(index++));
            QVERIFY(item);
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            // Qt dates have millisecond resolution, so the nanoseconds are cut down, not rounded:
            // 1,999,999 ns count as 1 ms.
            const qint64 modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
            QCOMPARE(item->dateModified().toMSecsSinceEpoch(), modifiedMs);
            QVERIFY(item->dateCreated().isValid());
            // One second of leeway, since creation and modification time may come from sources of
            // different precision.
            QVERIFY(item->dateCreated() <= item->dateModified().addSecs(1));
            QVERIFY(item->dateImported() >= item->dateModified());
            if (index == 1)
                QCOMPARE(item->name(), QStringLiteral("n0"));
        }
    }

    // Other bad input: files larger than the store keeps in one value are
    // refused before they are read; sockets and devices are never opened.
    void refusedBeforeReading()
    {
        OGFileImporter::setMaximumFileSize(1000);
        // One byte over the limit, while the next file meets it exactly: a file of 1000 bytes is
        // still accepted.
        const QString large = write(QStringLiteral("refused/large.txt"), QByteArray(1001, 'a'));
        const QString fits = write(QStringLiteral("refused/fits.txt"), QByteArray(1000, 'a'));
        const QString socketPath = prepare(QStringLiteral("refused/sock.txt"));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(socketPath);
        // sun_path is a short fixed array (108 bytes on Linux). The path must be strictly shorter,
        // because the zero-initialised address supplies the terminating zero after the copy. A
        // very long temporary folder fails here instead of writing past the array.
        QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), encoded.size());
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Keeps the socket open until the test ends, whichever check returns first.
        const auto closeListener = qScopeGuard([listener] { ::close(listener); });
        const QString device = prepare(QStringLiteral("refused/null.txt"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), device));
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY(
            !OGFileImporter::sharedFileImporter().importFiles(urls({large, fits, socketPath, device}), &ids, &error));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(error.code(), OGFileImporter::MultipleFilesCouldNotBeImportedError);
        QCOMPARE(error.userInfoValue(OGFileImporter::ErrorsKey).toList().size(), 3);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Multiple files could not be imported."));
        // The collected errors keep the order of the files, so the first belongs to large.txt. Its
        // description names the file without its folder; the path is in the error's user info.
        const Error first = error.userInfoValue(OGFileImporter::ErrorsKey).toList().first().value<Error>();
        QCOMPARE(first.localizedDescription(), QStringLiteral("The file \"large.txt\" could not be imported."));
    }

    // Packages and pages made to reach outside themselves: links out of and
    // within a package, a FIFO and a device in one, a huge file it does not
    // refer to, images up the folder tree. What a package holds that is not
    // its own is refused by name; a page's outside images are left out.
    // Nothing of the outside file reaches the library's files, and what the
    // package does not refer to is never read.
    void hostileDocuments_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("refusedEntry"); // empty: imported, without the outside bytes
        QTest::addColumn<QString>("text");

        QTest::newRow("link out of the package") << u"linkOut.rtfd"_s << u"notes.txt"_s << QString();
        QTest::newRow("link within the package") << u"linkIn.rtfd"_s << u"notes.txt"_s << QString();
        QTest::newRow("text file is a link") << u"textLink.rtfd"_s << u"TXT.rtf"_s << QString();
        QTest::newRow("FIFO") << u"fifo.rtfd"_s << u"pipe.txt"_s << QString();
        QTest::newRow("link to /dev/zero") << u"zero.rtfd"_s << u"zero.bin"_s << QString();
        QTest::newRow("reference up the tree") << u"upTree.rtfd"_s << QString() << u"Before  after"_s;
        QTest::newRow("unreferenced 200 MB file") << u"huge.rtfd"_s << QString() << u"Before  after"_s;
        QTest::newRow("HTML image up the tree") << u"page/Page.html"_s << QString() << u"Picture:"_s;
        QTest::newRow("HTML image through a link") << u"linked/Page.html"_s << QString() << u"Picture:"_s;
        QTest::newRow("Markdown image up the tree") << u"notes/Notes.md"_s << QString() << u"Picture:"_s;
    }

    void hostileDocuments()
    {
        QFETCH(QString, document);
        QFETCH(QString, refusedEntry);
        QFETCH(QString, text);
        // A string found nowhere else, placed in what lies outside the documents. Searching the
        // library's files for it at the end shows whether anything was copied in, by whatever
        // route.
        const QByteArray marker = "VARNOTH-OUTSIDE-BYTES-4c1e9";
        const QString outside = write(u"hostile/outside/secret.txt"_s, marker + '\n');
        QImage picture(6, 6, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        // The marker travels in the picture as text, so an embedded copy of the picture would be
        // found by the same search as the text file.
        picture.setText(u"Comment"_s, QString::fromLatin1(marker));
        QVERIFY(picture.save(prepare(u"hostile/outside/pic.png"_s), "PNG"));

        const QString path = prepare(u"hostile/docs/"_s + document);
        // Makes an RTFD folder whose text refers to one attachment by the given name. If the
        // attachment is left out, the blank before it and the one after it meet, which is where
        // the two blanks in "Before  after" come from.
        const auto package = [&](const QByteArray& reference) {
            QDir().mkpath(path);
            write(u"hostile/docs/"_s + document + u"/TXT.rtf"_s,
                  "{\\rtf1\\ansi Before {{\\NeXTGraphic " + reference + " \\width20 \\height20\n}\\'ac} after}");
        };
        const auto link = [](const QString& target, const QString& at) { QVERIFY(QFile::link(target, at)); };
        if (document == u"linkOut.rtfd") {
            package("notes.txt");
            // A relative link is resolved from the folder that holds it: up from linkOut.rtfd and
            // from docs is hostile, where outside lies. The references in the HTML and Markdown
            // documents climb two levels for the same reason.
            link(u"../../outside/secret.txt"_s, path + u"/notes.txt"_s);
        } else if (document == u"linkIn.rtfd") {
            package("notes.txt");
            // The target belongs to the package, yet the row expects a refusal. The rule is that
            // an attachment must not be a link at all, not that the link must stay inside.
            write(u"hostile/docs/linkIn.rtfd/real.txt"_s, marker);
            link(u"real.txt"_s, path + u"/notes.txt"_s);
        } else if (document == u"textLink.rtfd") {
            QDir().mkpath(path);
            write(u"hostile/outside/other.rtf"_s, "{\\rtf1\\ansi " + marker + "}");
            link(u"../../outside/other.rtf"_s, path + u"/TXT.rtf"_s);
        } else if (document == u"fifo.rtfd") {
            package("pipe.txt");
            QCOMPARE(::mkfifo(QFile::encodeName(path + u"/pipe.txt"_s).constData(), 0600), 0);
        } else if (document == u"zero.rtfd") {
            package("zero.bin");
            link(u"/dev/zero"_s, path + u"/zero.bin"_s);
        } else if (document == u"upTree.rtfd") {
            package("../../outside/secret.txt");
        } else if (document == u"huge.rtfd") {
            package("missing.txt");
            QFile huge(path + u"/huge.bin"_s);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // At 209,715,200 bytes it is below the limit of 1,000,000,000 that init() sets, so the
            // size limit is not what keeps it from being read. The package refers to missing.txt,
            // and the memory check below shows whether huge.bin was loaded anyway.
            QVERIFY(huge.resize(200LL * 1024 * 1024)); // sparse: no disk, but 200 MB to whoever reads it
        } else if (document == u"page/Page.html") {
            write(u"hostile/docs/"_s + document,
                  "<html><body><p>Picture: <img src=\"../../outside/pic.png\"></p></body></html>");
        } else if (document == u"linked/Page.html") {
            write(u"hostile/docs/"_s + document, "<html><body><p>Picture: <img src=\"pic.png\"></p></body></html>");
            link(u"../../outside/pic.png"_s, prepare(u"hostile/docs/linked/pic.png"_s));
        } else if (document == u"notes/Notes.md") {
            write(u"hostile/docs/"_s + document, "Picture: ![outside](../../outside/pic.png)\n");
        }
        // Guards the checks below: if the outside file were not there, failing to find its bytes
        // in the library would prove nothing.
        QVERIFY(QFile::exists(outside));

        // A first import warms what every import costs, so that the second
        // one's growth is its own.
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles(urls({write(u"hostile/warm.txt"_s, "warm")}), &ids,
                                                                 &error));
        // Drops the ID of the warming import, so that an empty list after a refusal really means
        // that nothing was imported.
        ids.clear();
        const qint64 before = residentBytes();
        // Requires a usable starting value and a peak that starts afresh here; otherwise the peak
        // would include earlier tests.
        QVERIFY(before > 0 && restartPeakResident());
        const bool imported = OGFileImporter::sharedFileImporter().importFiles(urls({path}), &ids, &error);
        const qint64 growth = peakResidentBytes() - before;

        // Leaves 8 MiB for ordinary work. Loading the 200 MB file, or reading from /dev/zero
        // without end, goes far beyond that even if the buffer is freed again before the import
        // returns, since the peak is what is measured.
        QVERIFY2(growth < 8 * 1024 * 1024, qPrintable(u"grew by %1 kB"_s.arg(growth / 1024)));
        if (!refusedEntry.isEmpty()) {
            QVERIFY(!imported);
            QVERIFY(ids.isEmpty());
            QCOMPARE(error.userInfoValue(Error::FilePathKey).toString(), path);
            // The entry's name is compared with its quotation marks, so the reason must name the
            // entry itself and not merely contain the word in a longer path.
            QVERIFY2(error.localizedFailureReason().contains(u'"' + refusedEntry + u'"'),
                     qPrintable(error.localizedFailureReason()));
        } else {
            QVERIFY2(imported, qPrintable(error.debugDescription() + u' ' + error.localizedFailureReason()));
            OGManagedObjectContext context(coordinator());
            // value(0) gives a default ID for an empty list, where first() would assert; the
            // QVERIFY on the note then reports the failure.
            const auto note = fetch<OGNote>(context, ids.value(0));
            QVERIFY(note);
            QCOMPARE(note->stringValue().trimmed(), text);
            QVERIFY(!note->attributedStringValue()->hasAttachments());
        }
        // Every file of the library, the write-ahead log included.
        QDirIterator files(OGPersistentStoreManager::sharedManager().applicationDataFolder(),
                           QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Checked at the end, because a wrong or empty folder would let the loop pass without
        // having searched anything.
        int searched = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(marker), qPrintable(file.fileName()));
            ++searched;
        }
        QVERIFY(searched > 0);
    }

    // A failed save answers NO with the save's error, and starts no
    // download for the archives it did not save.
    void failedSaveFailsTheImport()
    {
        // With 2 the clipping becomes a web archive, so a successful save would have asked for a
        // download. Without this the empty download list would say nothing.
        UserDefaults::standardUserDefaults().setInteger(OGFileImporter::PreferredURLBehaviorKey, 2);
        OGManagedObjectContext context(coordinator());
        // The caller's context holds a change the store refuses.
        auto invalid =
            std::dynamic_pointer_cast<OGImageArchive>(context.insertNewObject(QStringLiteral("ImageArchive")));
        // The import saves the whole context it is given, so this pending change makes the save
        // fail although both files are good. It also shows that the caller's other changes take
        // part in the import's save.
        invalid->setImageType(QStringLiteral("dyn.ah62d4rv4ge80k"));
        const QString clipping = writeURLClipping(QStringLiteral("save/Page.webloc"),
                                                  QStringLiteral("https://example.org/unsaved"), QStringLiteral("P"));
        const QString text = write(QStringLiteral("save/t.txt"), "text");
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY(!OGFileImporter::sharedFileImporter().importFiles(urls({clipping, text}), &context, &ids, &error));
        // The error is the store's own, in its own domain, and not wrapped in one of the
        // importer's. No file is to blame, so none is named.
        QCOMPARE(error.domain(), Error::CocoaDomain);
        QCOMPARE(error.code(), 1550);
        QVERIFY(ids.isEmpty());
        QVERIFY(m_downloads.isEmpty());
    }

    // Whatever one file throws fails that file alone; the files after it
    // are imported, and nothing of it stays in the context.
    void exceptionFailsOneFile()
    {
        const QStringList paths{write(QStringLiteral("throw/a.txt"), "a"), write(QStringLiteral("throw/b.txt"), "b"),
                                write(QStringLiteral("throw/c.txt"), "c")};
        // The hook is called with each path before the file is imported and throws for the second
        // of three, so there is one file before the failure and one after it.
        TestServices services;
        services.install(&OGFileImporter::setFileWillImportHook, [&paths](const QString& path) {
            if (path == paths.at(1))
                throw OGException(OGException::GenericException, QStringLiteral("broken on purpose"));
        });
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY(!OGFileImporter::sharedFileImporter().importFiles(urls(paths), &ids, &error));
        QCOMPARE(ids.size(), 2);
        QCOMPARE(error.code(), OGFileImporter::FileCouldNotBeImportedError);
        QCOMPARE(error.userInfoValue(Error::FilePathKey).toString(), paths.at(1));
        OGManagedObjectContext context(coordinator());
        // With b.txt gone, the second ID belongs to c.txt, which proves that the import went on
        // after the exception.
        QCOMPARE(std::dynamic_pointer_cast<OGNote>(*context.existingObjectWithID(ids.at(1)))->stringValue(),
                 QStringLiteral("c"));
    }

    // Cancel keeps and saves what was imported, answers NO and, without a
    // failed file, no error.
    void cancelKeepsTheFirstFiles()
    {
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths.append(write(QStringLiteral("cancel/%1.txt").arg(i), "x"));
        // The panel is run once for each file before it is imported, so cancelling at the third
        // run leaves two items.
        m_panelLog->cancelAtRun = 3;
        QList<ManagedObjectID> ids;
        // Starts with an error from elsewhere, so that isNull() below proves the importer cleared
        // it. The user-cancelled error that run() fills in must not be passed on either.
        Error error = Error(QStringLiteral("stale"), 1);
        QVERIFY(!OGFileImporter::sharedFileImporter().importFiles(urls(paths), &ids, &error));
        QCOMPARE(ids.size(), 2);
        QVERIFY(error.isNull());
        QVERIFY(m_panelLog->closed);
    }

    // An empty list imports nothing and succeeds.
    void emptyList()
    {
        QList<ManagedObjectID> ids;
        Error error;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles({}, &ids, &error));
        QVERIFY(ids.isEmpty());
        QVERIFY(error.isNull());
    }

    // Comments from the file manager's attribute, when asked to.
    void finderComments()
    {
        const QString path = write(QStringLiteral("comment/c.txt"), "x");
        const QByteArray comment = "From the file manager";
        // The value is written without a terminating zero, with its length given. File systems
        // without user attributes refuse it; the test is then skipped, since nothing about the
        // importer has been shown.
        if (::setxattr(QFile::encodeName(path).constData(), "user.xdg.comment", comment.constData(), comment.size(), 0)
            != 0)
            QSKIP("This file system keeps no user attributes");
        UserDefaults::standardUserDefaults().setBool(OGFileImporter::ReadFinderCommentsKey, true);
        QList<ManagedObjectID> ids;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles(urls({path}), &ids));
        OGManagedObjectContext context(coordinator());
        QCOMPARE(fetch<OGItem>(context, ids.first())->comments(), QString::fromUtf8(comment));
    }

    // In the caller's context, an import saved in several batches stays one
    // undo step, which removes every item.
    void batchesStayOneUndoStep()
    {
        // At most two items to a batch: five files make batches of 2, 2 and 1, hence the three
        // saves expected below.
        OGFileImporter::setSaveBatchLimits(2, 0);
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths.append(write(QStringLiteral("undo/%1.txt").arg(i), "u"));
        // Declared before the context, which keeps a pointer to it; locals are destroyed in
        // reverse order, so the undo manager outlives the context.
        objectstore::UndoManager undo;
        OGManagedObjectContext context(coordinator());
        context.setUndoManager(&undo);
        int saves = 0;
        ObserverToken observer = objectstore::ManagedObjectContext::addDidSaveObserver(
            [&saves, &context](const objectstore::SaveNotificationRef& notification) {
                if (notification->coordinator == context.coordinator().get())
                    ++saves;
            });
        // The group is the caller's and stays open across all three saves. A save that closed the
        // group or cleared the undo stack would leave steps behind or lose the first items.
        undo.beginGroup();
        QList<ManagedObjectID> ids;
        QVERIFY(OGFileImporter::sharedFileImporter().importFiles(urls(paths), &context, &ids));
        undo.setActionName(QStringLiteral("Import Files"));
        undo.endGroup();
        observer.reset();
        QCOMPARE(saves, 3);
        QCOMPARE(ids.size(), 5);
        QCOMPARE(undo.undoActionName(), QStringLiteral("Import Files"));
        undo.undo();
        // One undo must have used up everything; a batch recorded as a step of its own would still
        // be waiting here.
        QVERIFY(!undo.canUndo());
        // Undo changes the context only. Saving carries the removal into the store, where the
        // fresh context can then look without seeing objects kept in memory by the first one.
        QVERIFY_OK(context.save());
        OGManagedObjectContext fresh(coordinator());
        for (const ManagedObjectID& id : ids)
            QVERIFY(!fresh.existingObjectWithID(id));
    }
};

// The class with Q_OBJECT is defined in a source file, so moc's output is included below it, where
// the class is complete.
VARNOTH_TEST_MAIN(tst_OGFileImporter)
#include "tst_OGFileImporter.moc"
