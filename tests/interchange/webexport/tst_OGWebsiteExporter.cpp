#include "interchange/ui/OGWayfoldRecoverer.h"
#include "interchange/webexport/OGWebsiteExporter.h"
#include "interchange/webexport/OGWebsiteExporterEvent.h"

#include "model/OGEncryptionTestStore.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/OGMainThreadInvoker.h"
#include "model/OGBlob.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPDFArchive.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/ManualClock.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextAttachment.h"
#include "store/OGKeychainManager.h"
#include "support/DebugRuntimeServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>
#include <signal.h>

using namespace objectstore;

namespace {

// Everything Python sees of a site: the version file, the index (with each
// entry's keys in file order), the buckets it computes from the uuids, the
// paths that exist, and the queue file's events when there is one.
const char* SiteReport = R"PY(
import json, os, plistlib, sys, uuid
root = sys.argv[1]
out = {}
with open(os.path.join(root, '.version.plist'), 'rb') as f:
    out['version'] = plistlib.load(f)
index = {}
path = os.path.join(root, 'index.plist')
if os.path.exists(path):
    with open(path, 'rb') as f:
        raw = plistlib.load(f)
    for key, entry in raw.items():
        b = uuid.UUID(key).bytes
        expected = 'contents/%02d/%02d/%s' % (b[1] & 15, b[2] & 15, key)
        index[key] = {
            'keys': list(entry.keys()),
            'bucketOK': entry['relativePackagePath'] == expected,
            'pageExists': os.path.isfile(os.path.join(root, entry['relativeMainResourcePath'])),
            'entry': {k: (v.isoformat() if hasattr(v, 'isoformat') else v) for k, v in entry.items()},
        }
out['index'] = index
q = os.path.join(root, '.WebsiteExporterEvents.queue')
if os.path.exists(q):
    with open(q, 'rb') as f:
        archive = plistlib.load(f)
    objects = archive['$objects']
    def deref(v):
        return objects[v.data] if isinstance(v, plistlib.UID) else v
    events = []
    for ref in deref(archive['$top']['root'])['NS.objects']:
        obj = deref(ref)
        cls = deref(obj['$class'])['$classname']
        uri = deref(obj.get('objectURI')) if 'objectURI' in obj else None
        if isinstance(uri, dict):
            uri = deref(uri.get('NS.relative'))
        events.append({'class': cls, 'type': obj['type'], 'uri': uri,
                       'uuid': deref(obj['objectUUID']) if 'objectUUID' in obj else None})
    out['queue'] = events
folders = []
contents = os.path.join(root, 'contents')
for a in sorted(os.listdir(contents)) if os.path.isdir(contents) else []:
    for b in sorted(os.listdir(os.path.join(contents, a))):
        for u in sorted(os.listdir(os.path.join(contents, a, b))):
            folders.append('contents/%s/%s/%s' % (a, b, u))
out['folders'] = folders
print(json.dumps(out))
)PY";

// Runs the script above on the folder and returns its JSON. The bucket check is computed apart
// from the exporter: the low four bits of the uuid's second and third bytes, as two decimal digits
// each. Bytes 0x3A and 0x07 give 10 and 07, so the package has to be at contents/10/07/ plus the
// uuid. If Python fails, its report is logged and the result is an empty object, in which every
// lookup gives an undefined value and a size of 0.
QJsonObject siteReport(const QString& folder)
{
    const ProcessResult python = runPython(QString::fromUtf8(SiteReport), {folder});
    if (!python.ok()) {
        qWarning("%s", python.report().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.out).object();
}

// Searches all subfolders. The iterator promises no order, so the list is sorted to be the same on
// each run. Hidden files are not matched, because the filter leaves out QDir::Hidden.
QStringList filesIn(const QString& folder, const QString& pattern)
{
    QStringList files;
    QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// A file that can't be opened reads as empty, so a check for some content also fails when the file
// is missing. The process number read in hungIndexTool() relies on this too: no file yet gives
// empty data, which converts to 0.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the content of an existing file, since WriteOnly truncates it. It returns a bool so
// that the test can wrap the call in QVERIFY and stop at the line that needed the file.
bool writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

// The order is part of what is tested: siteOfEveryKind() compares these with the first six keys of
// an entry in file order. Optional keys such as tags or label may follow, so a new fixed key has
// to be added here and in the count passed to mid().
const QStringList EntryKeys{QStringLiteral("itemUUID"),
                            QStringLiteral("itemName"),
                            QStringLiteral("itemKind"),
                            QStringLiteral("relativePackagePath"),
                            QStringLiteral("relativeMainResourcePath"),
                            QStringLiteral("mainResourceFilename")};

} // namespace

// Test functions share these members, but init() builds their contents anew for each test function
// and data row. The pointers are owning ones so that cleanup() can end the exporter and the
// context at a chosen moment, before the library below them closes.
class tst_OGWebsiteExporter : public QObject
{
    Q_OBJECT

private:
    // Holds everything a test writes: the home folder, the library, the tools, the logs and the
    // site. It has to outlive all the other members' use of those files.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    OGEncryptionTestStore m_store;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    // The time handed to the encryption test library. A test moves it forward to let the key's
    // time window run out. init() does not set it back, so an advance carries over into the tests
    // that follow.
    double m_now = 1000000.0;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGWebsiteExporter> m_exporter;
    // The folder chosen in init(). Tests that export elsewhere, to the default folder or to one
    // picked in the recovery, ask the exporter for its path instead.
    QString m_site;
    QString m_toolLog;

    QString path(const QString& name) const { return m_dir->filePath(name); }

    OGWebsiteExporter::Configuration configuration(const QString& tool = {}, int toolTimeoutMs = 10000) const
    {
        OGWebsiteExporter::Configuration configuration;
        configuration.coordinator = m_stack.coordinator;
        configuration.siteContentFolder = path(QStringLiteral("siteContent"));
        configuration.indexToolPath = tool.isEmpty() ? path(QStringLiteral("tool.sh")) : tool;
        // The delay before a start's rebuild, kept tiny so that the many tests that rebuild don't
        // wait. rebuildWaitsOutItsDelay() sets its own.
        configuration.updateAllDelayMs = 10;
        configuration.indexToolTimeoutMs = toolTimeoutMs;
        return configuration;
    }

    void makeExporter(const QString& tool = {}, int toolTimeoutMs = 10000)
    {
        // The old exporter is destroyed first. With the assignment alone, the new one would be
        // constructed while the old one still existed, and both would be set up for the same site.
        m_exporter.reset();
        m_exporter = std::make_unique<OGWebsiteExporter>(configuration(tool, toolTimeoutMs));
    }

    // The entity name and T have to belong together: for a mismatch the cast gives null and the
    // setName() call below would dereference it. The new item lives in the context alone until
    // save() is called.
    template <typename T> std::shared_ptr<T> newItem(const QString& entity, const QString& name)
    {
        auto item = std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
        item->setName(name);
        return item;
    }

    // Reports a refused text with a warning and still returns the note. QVERIFY is no option in
    // here, because it expands to a return without a value, which doesn't compile in a function
    // that returns something.
    std::shared_ptr<OGNote> newNote(const QString& name, const AttributedString& text)
    {
        auto note = newItem<OGNote>(QStringLiteral("Note"), name);
        if (!note->setAttributedStringValue(text))
            qWarning("could not set the note's text");
        return note;
    }

    // Starts with the given options and waits for the work that follows. A failed start prints its
    // error first, since the caller's QVERIFY would show nothing but false. Tests that expect a
    // failure, or want to act while work is going on, call startupWithOptions() themselves.
    bool startAndSettle(int options)
    {
        auto started = m_exporter->startupWithOptions(options);
        if (!started) {
            qWarning("%s", qPrintable(started.error().debugDescription()));
            return false;
        }
        return settle();
    }

    // Waits until the exporter has nothing left to do. A save returns before the site has caught
    // up, so reading the site without this call would race with the export. A rebuild that is
    // still waiting out its delay counts as work, so this does not return early between a start
    // and its rebuild.
    bool settle()
    {
        return waitFor([this] { return m_exporter->isIdle(); }, 60000);
    }

    // The exporter is configured with the coordinator, not with this context, so an edit has to be
    // saved before it can show up on the site.
    bool save()
    {
        auto saved = m_context->save();
        return saved.has_value();
    }

    // Finds an item's page through the index on disk, by the item's uuid, and returns an empty
    // string for an item the index doesn't list. While the exporter runs, its own folder is used,
    // which may differ from m_site; once stopped, m_site is. Each call starts Python. A path that
    // is needed after an item is renamed or deleted has to be fetched beforehand, because the
    // index then no longer gives it.
    QString pageOf(const OGItem& item) const
    {
        const QString site = m_exporter->isRunning() ? m_exporter->exportDirectoryPath() : m_site;
        const QJsonObject entry = siteReport(site)[QStringLiteral("index")][item.value(u"uuid").toString()]
                                      .toObject()[QStringLiteral("entry")]
                                      .toObject();
        const QString relative = entry[QStringLiteral("relativeMainResourcePath")].toString();
        // QDir::filePath() of an empty name is the folder itself, which exists. Without this test,
        // a check that an unlisted item's page exists would pass.
        return relative.isEmpty() ? QString() : QDir(site).filePath(relative);
    }

    // Runs xmllint over all pages of m_site in one go; it exits with an error if one of them is
    // not well-formed. The first check keeps an empty site from passing unnoticed. A failing
    // QVERIFY leaves only this function: the test is marked as failed, but its remaining lines
    // still run.
    void lintAll()
    {
        const QStringList pages = filesIn(m_site, QStringLiteral("*.html"));
        QVERIFY(!pages.isEmpty());
        const ProcessResult lint =
            runProcess(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + pages);
        QVERIFY2(lint.ok(), lint.report().constData());
    }

private slots:
    void initTestCase()
    {
        OGDebugRuntime::sharedRuntime();
        // QSignalSpy can record a signal's argument only if its type is registered.
        // folderLostWhileRunning() reads an Error back from the spy.
        qRegisterMetaType<Error>();
    }

    // The order matters: first the new home, then the cleared defaults, then the library, and at
    // the end the exporter, which takes the library's coordinator. A failing check leaves init()
    // at once, and Qt Test then skips the test function.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(moveToFreshHome(*m_dir));
        // The exporter's folder and its on/off setting are kept in the user defaults, so whatever
        // an earlier test left there would steer this one.
        UserDefaults::standardUserDefaults().setPersistentDomain({});
        openEncryptionTestLibrary(m_stack, path(QStringLiteral("Library.sqlite")), m_store, m_panels, m_now);
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        // A stand-in site content folder and index tool: the tool notes each
        // run, so that a test sees that and when it ran.
        QVERIFY(QDir().mkpath(path(QStringLiteral("siteContent/js"))));
        QVERIFY(writeFile(path(QStringLiteral("siteContent/js/sda.js")), "// sda\n"));
        m_toolLog = path(QStringLiteral("tool.log"));
        // Each run appends the argument count, a colon and the first argument. A run with only the
        // site folder logs "1:" and the folder's path, while a run with a second argument would
        // start with "2:". The %1 is filled in here by arg(); the $1 is left for the shell.
        QVERIFY(writeFile(path(QStringLiteral("tool.sh")),
                          QStringLiteral("#!/bin/sh\necho \"$#:$1\" >> '%1'\n").arg(m_toolLog).toUtf8(), true));
        m_site = path(QStringLiteral("Export"));
        makeExporter();
        // Set on a stopped exporter, since a running one refuses a change of folder.
        QVERIFY_OK(m_exporter->changeWebsiteExporterLocation(m_site));
    }

    // Qt Test calls this after a failed test too, so an exporter may still be running here. It
    // goes first, as it works on the library and the folder. The context follows, then the
    // library, and last the directory that holds their files.
    void cleanup()
    {
        m_exporter.reset();
        m_context.reset();
        closeEncryptionTestLibrary(m_stack, m_panels);
        UserDefaults::standardUserDefaults().setPersistentDomain({});
        m_dir.reset();
    }

    // A library with every kind: each page is well-formed, the index and the
    // version file read in plistlib, folders lie in the buckets Python
    // computes, and the tool ran on the folder.
    void siteOfEveryKind()
    {
        OGWebsiteExporter::setExportAdditionalMetadata(true);
        const QImage image = twoColourImage(16, 8);
        // The ampersand and the angle brackets are there for the encoding check on the page
        // further down.
        auto plain =
            newNote(QStringLiteral("Plain note"), AttributedString(QStringLiteral("First line\nSecond & <last>")));
        AttributedString withImage(QStringLiteral("See the picture: "));
        // The name has a space and an upper-case suffix on purpose. The site is expected to hold
        // it as photo-1.PNG: the stem is lowered and hyphenated, the suffix keeps its case.
        withImage.append(
            AttributedString::fromAttachment(TextAttachment(QStringLiteral("Photo 1.PNG"), writtenByQt(image, "png"))));
        auto attached = newNote(QStringLiteral("Note with a picture"), withImage);
        auto empty = newNote(QStringLiteral("Empty"), AttributedString());
        QList<std::shared_ptr<OGImageArchive>> images;
        // Three source formats, because the site is expected to show each image as a PNG: the JPEG
        // and the TIFF have to be converted on the way.
        for (const char* format : {"jpeg", "png", "tiff"}) {
            auto made = OGImageArchive::insertNewImageArchiveWithData(
                writtenByQt(image, format), QStringLiteral("image.%1").arg(QLatin1String(format)), m_context.get());
            QVERIFY_OK(made);
            (*made)->setName(QStringLiteral("Image %1").arg(QLatin1String(format)));
            images.append(*made);
        }
        auto pdf = newItem<OGPDFArchive>(QStringLiteral("PDFArchive"), QStringLiteral("Report"));
        pdf->blob()->setData(makePDF({QStringLiteral("Hello")}, QStringLiteral("Report"), QString()));
        auto bookmark = newItem<OGWebBookmark>(QStringLiteral("WebBookmark"), QStringLiteral("Example"));
        bookmark->setURLString(QStringLiteral("https://example.com/?a=1&b=2"));
        auto serial = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Licence"));
        serial->setSerialNumber(QStringLiteral("ABC-123"));
        auto archive = newItem<OGWebArchive>(QStringLiteral("WebArchive"), QStringLiteral("Saved page"));
        // The archive gets a source address but no saved content. It still counts among the ten
        // pages expected below.
        archive->setSourceURLString(QStringLiteral("http://example.org/page"));
        QVERIFY_OK(plain->setTagNames({QStringLiteral("Work"), QStringLiteral("Home")}));
        auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject(QStringLiteral("Label")));
        label->setValue(u"name", QStringLiteral("Red"));
        plain->setLabel(label);
        // Two folders are assigned so that the index entry has to carry a list, not a single name.
        auto folderB = std::dynamic_pointer_cast<OGFolderCollection>(
            m_context->insertNewObject(QStringLiteral("FolderCollection")));
        folderB->setValue(u"name", QStringLiteral("Folder 10"));
        auto folderA = std::dynamic_pointer_cast<OGFolderCollection>(
            m_context->insertNewObject(QStringLiteral("FolderCollection")));
        folderA->setValue(u"name", QStringLiteral("Folder 9"));
        plain->setFolderCollections({folderB, folderA});
        QVERIFY(save());

        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QVERIFY(m_exporter->isRunning());
        lintAll();

        const QJsonObject report = siteReport(m_site);
        const QJsonObject version = report[QStringLiteral("version")].toObject();
        QCOMPARE(version[QStringLiteral("version")].toInt(), 8);
        QCOMPARE(version[QStringLiteral("folderType")].toString(), OGWebsiteExporter::FolderType);
        const QJsonObject index = report[QStringLiteral("index")].toObject();
        // Three notes, three images, the PDF, the bookmark, the serial number and the web archive
        // make ten. The label and the two folders are objects in the library too, but get no entry
        // of their own.
        QCOMPARE(index.size(), 10);
        for (const QString& uuid : index.keys()) {
            const QJsonObject entry = index[uuid].toObject();
            QVERIFY2(entry[QStringLiteral("bucketOK")].toBool(), qPrintable(uuid));
            QVERIFY2(entry[QStringLiteral("pageExists")].toBool(), qPrintable(uuid));
            QStringList keys;
            for (const QJsonValue& key : entry[QStringLiteral("keys")].toArray())
                keys.append(key.toString());
            // Compares only the leading six keys, in the order they have in the file. What follows
            // them depends on the item: the plain note has tags, a label and collections, others
            // don't.
            QCOMPARE(keys.mid(0, 6), EntryKeys);
        }
        // Counts the package folders found on disk, not the entries. Together with the ten entries
        // this shows that no package lies there without being listed.
        QCOMPARE(report[QStringLiteral("folders")].toArray().size(), 10);

        const QJsonObject plainEntry = index[plain->value(u"uuid").toString()][QStringLiteral("entry")].toObject();
        QCOMPARE(plainEntry[QStringLiteral("mainResourceFilename")].toString(), QStringLiteral("plain-note.html"));
        QCOMPARE(plainEntry[QStringLiteral("tags")].toVariant().toStringList().size(), 2);
        QStringList collections = plainEntry[QStringLiteral("collections")].toVariant().toStringList();
        // The order of the collections is not under test, so both sides are in plain string order.
        // That puts "Folder 10" before "Folder 9", because the character 1 sorts before 9.
        collections.sort();
        QCOMPARE(collections, (QStringList{QStringLiteral("Folder 10"), QStringLiteral("Folder 9")}));
        QVERIFY(plainEntry.contains(QStringLiteral("lastChanged")));
        QCOMPARE(plainEntry[QStringLiteral("label")].toString(), QStringLiteral("Red"));

        // Pages say what the items hold, encoded.
        const QString plainPage = QString::fromUtf8(readAll(pageOf(*plain)));
        QVERIFY(plainPage.contains(QStringLiteral("Second &amp; &lt;last&gt;")));
        QVERIFY(QString::fromUtf8(readAll(pageOf(*empty))).contains(QStringLiteral("(this note has no content)")));
        const QString notePage = QString::fromUtf8(readAll(pageOf(*attached)));
        QVERIFY2(notePage.contains(QStringLiteral("resources/photo-1.PNG")), qPrintable(notePage));
        QVERIFY(
            QFileInfo(QFileInfo(pageOf(*attached)).dir().filePath(QStringLiteral("resources/photo-1.PNG"))).isFile());
        // Every image is a PNG beside its page.
        for (const auto& item : images) {
            // completeBaseName() drops only the last suffix, so a page image-jpeg.html leads to
            // image-jpeg.png in the same folder.
            const QString png = QFileInfo(pageOf(*item))
                                    .dir()
                                    .filePath(QFileInfo(pageOf(*item)).completeBaseName() + QStringLiteral(".png"));
            // Looks at the first eight bytes, the PNG signature, rather than at the file name. A
            // JPEG merely renamed to .png would fail here.
            QVERIFY2(readAll(png).startsWith("\x89PNG\r\n\x1a\n"), qPrintable(png));
            QVERIFY(QString::fromUtf8(readAll(pageOf(*item))).contains(QFileInfo(png).fileName()));
        }
        QVERIFY(readAll(QFileInfo(pageOf(*pdf)).dir().filePath(QStringLiteral("report.pdf"))).startsWith("%PDF"));
        QVERIFY(QString::fromUtf8(readAll(pageOf(*bookmark)))
                    .contains(QStringLiteral("<a href=\"https://example.com/?a=1&amp;b=2\">")));
        QVERIFY(QFileInfo(QDir(m_site).filePath(QStringLiteral("site/js/sda.js"))).isFile());
        // The tool ran once per batch, with the folder as its one argument.
        QVERIFY(QString::fromUtf8(readAll(m_toolLog)).contains(QStringLiteral("1:") + m_site));

        // The real index tool over the same folder: its page is well-formed
        // and lists every entry.
        const ProcessResult tool = runProcess(QString::fromUtf8(BUILD_WEBSITE_INDEX), {m_site});
        QVERIFY2(tool.ok(), tool.report().constData());
        const QString indexPage = QDir(m_site).filePath(QStringLiteral("index.html"));
        const ProcessResult lint = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), indexPage});
        QVERIFY2(lint.ok(), lint.report().constData());
        const QString listing = QString::fromUtf8(readAll(indexPage));
        for (const QString& uuid : index.keys()) {
            const QJsonObject entry = index[uuid][QStringLiteral("entry")].toObject();
            QVERIFY2(listing.contains(entry[QStringLiteral("relativeMainResourcePath")].toString()), qPrintable(uuid));
        }
    }

    // Edits, trash, deletion and the tag filter, each seen on the site.
    void incrementalChanges()
    {
        // Serial numbers are used here and in most tests below because they export without any
        // data beyond a name.
        auto kept = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Kept"));
        auto renamed = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Old name"));
        auto trashed = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Trashed"));
        auto deleted = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Deleted"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QCOMPARE(siteReport(m_site)[QStringLiteral("index")].toObject().size(), 4);
        // Both paths are taken now, while the index still lists the item and the old name.
        const QString deletedFolder = QFileInfo(pageOf(*deleted)).absolutePath();
        const QString oldPage = pageOf(*renamed);

        renamed->setName(QStringLiteral("New name"));
        trashed->setInTrash(true);
        QVERIFY(save());
        // The deletion gets a save of its own, after the one with the rename and the trashing. All
        // of it is then settled together, so the exporter may meet the three changes in one batch
        // or in several.
        m_context->deleteObject(deleted);
        QVERIFY(save());
        QVERIFY(settle());

        const QJsonObject index = siteReport(m_site)[QStringLiteral("index")].toObject();
        // Of the four items, the trashed and the deleted one have gone. The renamed one has to
        // stay under the same uuid, with new-name.html in place of its old page.
        QCOMPARE(index.size(), 2);
        QVERIFY(!QFileInfo::exists(oldPage));
        QVERIFY(pageOf(*renamed).endsWith(QStringLiteral("/new-name.html")));
        QVERIFY(!index.contains(trashed->value(u"uuid").toString()));
        QVERIFY(!QFileInfo::exists(deletedFolder));
        QCOMPARE(siteReport(m_site)[QStringLiteral("folders")].toArray().size(), 2);

        // Mode 2: only tagged items, tags compared without case.
        m_exporter->shutdown();
        QVERIFY_OK(kept->setTagNames({QStringLiteral("work")}));
        QVERIFY(save());
        OGWebsiteExporter::setExporterMode(OGWebsiteExporter::ExportTaggedItems);
        OGWebsiteExporter::setTagMatchingMode(OGWebsiteExporter::MatchAllTags);
        OGWebsiteExporter::setTagNames({QStringLiteral("Work")});
        QVERIFY(startAndSettle(OGWebsiteExporter::RebuildSite));
        // Only the item tagged "work" passes a filter for "Work". The renamed item has no tag, so
        // the rebuild has to drop an entry that was on the site before.
        QCOMPARE(siteReport(m_site)[QStringLiteral("index")].toObject().keys(),
                 QStringList{kept->value(u"uuid").toString()});
    }

    // The index on disk: a rebuild in pages of a few items reaches every
    // item; edits and deletions reach the index; a restart takes the index as
    // it was written, and one changed by hand while stopped as it now says.
    void siteIndexAcrossEditsAndRestarts()
    {
        QList<std::shared_ptr<OGSerialNumber>> items;
        for (int i = 0; i < 7; ++i)
            items.append(newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item %1").arg(i)));
        QVERIFY(save());
        auto paged = configuration();
        // Seven items in pages of three make pages of 3, 3 and 1. The last, partly filled page is
        // the one a wrong end condition would lose.
        paged.rebuildPageSize = 3;
        m_exporter = std::make_unique<OGWebsiteExporter>(paged);
        QVERIFY(startAndSettle(OGWebsiteExporter::RebuildSite));
        // QJsonObject::keys() returns sorted keys, which is why the expected uuids are sorted once
        // below. Removing one later keeps them sorted.
        auto indexed = [this] { return siteReport(m_site)[QStringLiteral("index")].toObject().keys(); };
        QStringList expected;
        for (const auto& item : items)
            expected.append(item->value(u"uuid").toString());
        expected.sort();
        QCOMPARE(indexed(), expected);
        QCOMPARE(siteReport(m_site)[QStringLiteral("folders")].toArray().size(), 7);

        items[2]->setName(QStringLiteral("Renamed"));
        QVERIFY(save());
        // The uuid is read before the item is deleted from the context, while its values can still
        // be relied on.
        expected.removeOne(items[4]->value(u"uuid").toString());
        m_context->deleteObject(items[4]);
        QVERIFY(save());
        QVERIFY(settle());
        QCOMPARE(indexed(), expected);
        QVERIFY(pageOf(*items[2]).endsWith(QStringLiteral("/renamed.html")));
        const QString indexFile = QDir(m_site).filePath(OGWebsiteExporter::SiteIndexFileName);
        const QByteArray written = readAll(indexFile);
        m_exporter->shutdown();
        // The names begin with a dot, so QDir::Hidden is needed for the search to see such files
        // at all. None may be left behind once the exporter has stopped.
        QCOMPARE(QDir(m_site).entryList({QStringLiteral(".WebsiteExporterIndexRun.*")}, QDir::Files | QDir::Hidden),
                 QStringList());

        makeExporter();
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // Compared byte for byte: a start with nothing to do has to leave the index exactly as it
        // was written before the shutdown.
        QCOMPARE(readAll(indexFile), written);
        items[0]->setName(QStringLiteral("Changed after restart"));
        QVERIFY(save());
        QVERIFY(settle());
        QCOMPARE(indexed(), expected);
        QVERIFY(pageOf(*items[0]).endsWith(QStringLiteral("/changed-after-restart.html")));
        m_exporter->shutdown();

        // By hand: an entry removed, the file written in another form.
        auto byHand = PropertyList::readFile(indexFile);
        QVERIFY(byHand);
        QVariantMap entries = byHand->toMap();
        entries.remove(items[1]->value(u"uuid").toString());
        expected.removeOne(items[1]->value(u"uuid").toString());
        QVERIFY_OK(PropertyList::writeFile(indexFile, entries, PropertyList::Format::XML));
        // This start is not a rebuild, so the item whose entry was removed has to stay out of the
        // index although it is still in the library. The rename that follows makes the exporter
        // write the index again, now from the edited entries.
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        items[3]->setName(QStringLiteral("Changed by hand too"));
        QVERIFY(save());
        QVERIFY(settle());
        QCOMPARE(indexed(), expected);
        QVERIFY(pageOf(*items[3]).endsWith(QStringLiteral("/changed-by-hand-too.html")));
    }

    // Matching 1 asks for all listed tags and 2 for any of them. With nothing listed the two part
    // ways: "all" has no tag left to demand and takes the item, while "any" has no tag that could
    // match and refuses it. Any other matching value takes nothing, even when the tags are equal.
    void filter_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("matching");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("itemTags");
        QTest::addColumn<bool>("included");
        const QStringList none;
        QTest::newRow("mode 0 takes all") << 0 << 0 << none << none << true;
        QTest::newRow("mode 2, all of none") << 2 << 1 << none << none << true;
        QTest::newRow("mode 2, any of none") << 2 << 2 << none << QStringList{"a"} << false;
        QTest::newRow("case ignored") << 2 << 1 << QStringList{"Work"} << QStringList{"work"} << true;
        QTest::newRow("all needs every tag") << 2 << 1 << QStringList{"a", "b"} << QStringList{"a"} << false;
        QTest::newRow("any needs one") << 2 << 2 << QStringList{"a", "b"} << QStringList{"b", "c"} << true;
        QTest::newRow("other matching mode takes none") << 2 << 0 << QStringList{"a"} << QStringList{"a"} << false;
    }

    // Asks for the decision directly: the exporter is never started and the item never saved, so
    // neither the site nor the worker plays a part.
    void filter()
    {
        QFETCH(int, mode);
        QFETCH(int, matching);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, itemTags);
        QFETCH(bool, included);
        OGWebsiteExporter::setExporterMode(mode);
        OGWebsiteExporter::setTagMatchingMode(matching);
        OGWebsiteExporter::setTagNames(listed);
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("S"));
        if (!itemTags.isEmpty())
            QVERIFY_OK(item->setTagNames(itemTags));
        QCOMPARE(m_exporter->shouldIncludeItemInExportedWebsite(*item), included);
        // Checked on each row, including those that just took the item: being in the trash
        // outweighs mode and tags.
        item->setInTrash(true);
        QVERIFY(!m_exporter->shouldIncludeItemInExportedWebsite(*item));
        // A password item needs an export password (none while stopped).
        auto password = newItem<OGPassword>(QStringLiteral("Password"), QStringLiteral("P"));
        // In the first row mode 0 takes every ordinary item, so a refusal there can come only from
        // the missing export password.
        QVERIFY(!m_exporter->shouldIncludeItemInExportedWebsite(*password));
    }

    // Events still queued at quit are kept in the queue file, run by the next
    // start; a rebuild deletes the file unread.
    void queueFileAcrossQuit()
    {
        auto first = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("First"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // The first run has exported the item, so the next start begins with no work of its own
        // and the rename below makes up the first batch.
        m_exporter->shutdown();
        // A slow tool keeps the worker busy after the next batch.
        const QString slow = path(QStringLiteral("slow.sh"));
        // The log file shows that the tool has started. With exec, sleep takes over the shell's
        // process instead of becoming its child, so ending the tool's process ends the sleep as
        // well.
        QVERIFY(writeFile(
            slow, QStringLiteral("#!/bin/sh\necho started > '%1'\nexec sleep 30\n").arg(path("slow.log")).toUtf8(),
            true));
        // The limit of 60 seconds is longer than the tool's 30, so a timeout can't free the worker
        // before the test has queued its items.
        makeExporter(slow, 60000);
        QVERIFY_OK(m_exporter->startupWithOptions(OGWebsiteExporter::NoOptions));
        first->setName(QStringLiteral("First again"));
        QVERIFY(save());
        // Once the tool runs, the rename has left the queue and the worker is held up. Saving the
        // new items earlier could put them into the same batch, and the queue file would then not
        // hold exactly three events.
        QVERIFY(waitFor([&] { return QFileInfo::exists(path("slow.log")); }, 20000));
        QList<std::shared_ptr<OGSerialNumber>> later;
        for (int i = 0; i < 3; ++i)
            later.append(newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Later %1").arg(i)));
        QVERIFY(save());
        m_exporter->shutdown(); // ends the tool, keeps the three inserts
        QVERIFY(!m_exporter->isRunning());

        const QJsonArray queue = siteReport(m_site)[QStringLiteral("queue")].toArray();
        QCOMPARE(queue.size(), 3);
        QStringList queued, expected;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(queue[i][QStringLiteral("class")].toString(), QStringLiteral("OGWebsiteExporterEvent"));
            // All three events come from inserts, so each has to carry the same type number in the
            // file.
            QCOMPARE(queue[i][QStringLiteral("type")].toInt(), 100);
            queued.append(queue[i][QStringLiteral("uri")].toString());
            expected.append(later[i]->objectID().uri().toString());
        }
        // Only the set of objects matters here; the order in which one save reports its inserts is
        // not tested.
        queued.sort();
        expected.sort();
        QCOMPARE(queued, expected);

        makeExporter();
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // The file has to be gone once its events have run, or the following start would run them
        // a second time.
        QVERIFY(!QFileInfo::exists(QDir(m_site).filePath(OGWebsiteExporter::EventQueueFileName)));
        for (const auto& item : later)
            QVERIFY(QFileInfo::exists(pageOf(*item)));
        m_exporter->shutdown();

        // Option 1 deletes a queue file unread (here one that names nothing).
        QVERIFY_OK(OGWebsiteExporterEvent::writeQueueFile(
            QDir(m_site).filePath(OGWebsiteExporter::EventQueueFileName),
            {OGWebsiteExporterEvent::deleteItemEventWithExportedObjectUUID(first->value(u"uuid").toString())}));
        QVERIFY_OK(m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite));
        // Checked before settle(), so it is the start itself that has to remove the file, not the
        // work that comes after it.
        QVERIFY(!QFileInfo::exists(QDir(m_site).filePath(OGWebsiteExporter::EventQueueFileName)));
        QVERIFY(settle());
        QVERIFY(QFileInfo::exists(pageOf(*first)));
    }

    // An old site, an unreadable index, a damaged queue file or a password
    // changed while stopped: the next start makes the whole site again.
    void rebuildCauses_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("version 7") << "version7";
        QTest::newRow("damaged index") << "index";
        QTest::newRow("damaged queue file") << "queue";
        QTest::newRow("password set while stopped") << "password";
    }

    // Builds a normal site, leaves two marks in it, applies one cause and starts without asking
    // for a rebuild. If both marks are gone afterwards, the exporter decided on the rebuild
    // itself.
    void rebuildCauses()
    {
        QFETCH(QString, cause);
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        m_exporter->shutdown();
        // Marks of the old site that only a rebuild removes.
        const QString stale = QDir(m_site).filePath(QStringLiteral("contents/00/00/stale"));
        QVERIFY(QDir().mkpath(stale));
        QVERIFY(QDir(m_site).rename(QStringLiteral("site/js/sda.js"), QStringLiteral("site/js/old.js")));

        const QString version = QDir(m_site).filePath(OGWebsiteExporter::VersionFileName);
        if (cause == u"version7") {
            // Apart from the older version, the file carries a key the exporter doesn't know. The
            // rebuild has to raise the version to 8 and leave that key in place.
            QVERIFY_OK(
                PropertyList::writeFile(version,
                                        QVariantMap{{QStringLiteral("version"), 7},
                                                    {QStringLiteral("folderType"), OGWebsiteExporter::FolderType},
                                                    {QStringLiteral("mine"), QStringLiteral("kept")}},
                                        PropertyList::Format::XML));
        } else if (cause == u"index") {
            // The list breaks off inside an open key element, as after an interrupted write, so it
            // can't be parsed.
            QVERIFY(writeFile(QDir(m_site).filePath(OGWebsiteExporter::SiteIndexFileName), "<plist><dict><key>x"));
        } else if (cause == u"queue") {
            // The data begins with the marker of a binary property list, so the damage shows only
            // when the rest is read, not from the first bytes.
            QVERIFY(writeFile(QDir(m_site).filePath(OGWebsiteExporter::EventQueueFileName), "bplist00garbage"));
        } else {
            // The exporter is stopped, so setting the password can't rebuild anything now. The
            // change has to be noticed at the next start.
            QVERIFY_OK(m_exporter->setExportPassword(QStringLiteral("new export password")));
        }

        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(QDir(m_site).filePath(QStringLiteral("site/js/sda.js"))));
        QVERIFY(QFileInfo::exists(pageOf(*item)));
        QCOMPARE(m_exporter->websiteVersion(), quint64(8));
        if (cause == u"version7")
            QCOMPARE(PropertyList::readFile(version)->toMap().value(QStringLiteral("mine")).toString(),
                     QStringLiteral("kept"));
        if (cause == u"password")
            QCOMPARE(m_exporter->runningExportPassword(), QStringLiteral("new export password"));

        // A start without a cause changes nothing.
        m_exporter->shutdown();
        // The counter-check: the same mark is put back and has to survive a plain start. This also
        // shows that the first start dealt with the cause, since otherwise each later start would
        // rebuild again.
        QVERIFY(QDir().mkpath(stale));
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QVERIFY(QFileInfo::exists(stale));
    }

    // The rebuild of a start is queued after its delay on the exporter's
    // clock, and counts as work to do until then.
    void rebuildWaitsOutItsDelay()
    {
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        auto delayed = configuration();
        // Shared between test and exporter, so that time moves for the exporter exactly when the
        // test calls advance().
        const auto clock = std::make_shared<ManualClock>();
        delayed.clock = clock;
        // An hour: only the manual clock gets there within the test.
        delayed.updateAllDelayMs = 3600 * 1000;
        m_exporter = std::make_unique<OGWebsiteExporter>(delayed);
        QVERIFY_OK(m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite));
        // Stops at 3599999 of 3600000 milliseconds, one short of the deadline. The exporter must
        // not be idle yet, because the rebuild is still to come. The advance by 1 then reaches the
        // deadline exactly. The start has to come first, as the delay is counted from there.
        clock->advance(delayed.updateAllDelayMs - 1);
        QVERIFY(!m_exporter->isIdle());
        clock->advance(1);
        QVERIFY(settle());
        QVERIFY(QFileInfo::exists(pageOf(*item)));
        m_exporter->shutdown();
    }

    // Setting the password while running rebuilds at once, under the new one.
    void passwordChangeWhileRunningRebuilds()
    {
        newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        const QString stale = QDir(m_site).filePath(QStringLiteral("contents/00/00/stale"));
        // No index entry names this folder, so ordinary updates leave it alone. That it disappears
        // is the sign that the whole site was made again.
        QVERIFY(QDir().mkpath(stale));
        QVERIFY_OK(m_exporter->setExportPassword(QStringLiteral("secret")));
        // Read before settle(): the new password has to be in force as soon as the call returns,
        // so that the rebuild already seals with it.
        QCOMPARE(m_exporter->runningExportPassword(), QStringLiteral("secret"));
        QVERIFY(settle());
        QVERIFY(!QFileInfo::exists(stale));
        QCOMPARE(OGWebsiteExporter::exportPassword(false).value_or(QString()), QStringLiteral("secret"));
        // Removing it does the same.
        QVERIFY(QDir().mkpath(stale));
        // An empty password removes the stored one. Afterwards exportPassword() has no value at
        // all, while the running password is an empty string.
        QVERIFY_OK(m_exporter->setExportPassword(QString()));
        QVERIFY(settle());
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(!OGWebsiteExporter::exportPassword(false));
        QVERIFY(m_exporter->runningExportPassword().isEmpty());
    }

    // Password items need the export password; with it, their page holds the
    // secret only sealed.
    void passwordItems()
    {
        // The library needs a default encryption key before a password item can store a secret.
        m_panels->setPassword(QStringLiteral("master"), {}, false);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        QCoreApplication::processEvents();
        auto password = newItem<OGPassword>(QStringLiteral("Password"), QStringLiteral("Bank"));
        password->setAccount(QStringLiteral("me & you"));
        QVERIFY_OK(password->setPassword(QStringLiteral("hunter2-secret")));
        // Never gets a secret, which makes it the edge case for the page: its data-sda attribute
        // has to be there and empty.
        auto empty = newItem<OGPassword>(QStringLiteral("Password"), QStringLiteral("Empty"));
        QVERIFY(save());

        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // Both items are saved, yet none is listed, because no export password is set.
        QVERIFY(siteReport(m_site)[QStringLiteral("index")].toObject().isEmpty());

        // The worker asks for the library's password to open the secret.
        m_panels->enterPassword(QStringLiteral("master"));
        QVERIFY_OK(m_exporter->setExportPassword(QStringLiteral("export password")));
        QVERIFY(settle());
        const QJsonObject index = siteReport(m_site)[QStringLiteral("index")].toObject();
        QVERIFY(index.contains(empty->value(u"uuid").toString()));
        const QString emptyPage = QString::fromUtf8(readAll(pageOf(*empty)));
        QVERIFY(emptyPage.contains(QStringLiteral("data-sda=\"\"")));
        QVERIFY(index.contains(password->value(u"uuid").toString()));
        const QString page = QString::fromUtf8(readAll(pageOf(*password)));
        // Looks for a part of the secret in plain form. The account name is not secret and has to
        // be readable on the page, encoded, while the sealed value stands in data-sda and begins
        // with "sda".
        QVERIFY(!page.contains(QStringLiteral("hunter2")));
        QVERIFY(page.contains(QStringLiteral("me &amp; you")));
        QVERIFY(page.contains(QStringLiteral("data-sda=\"sda")));
        lintAll();
    }

    // A quit while the worker waits for the library's password (to open a
    // password item's secret) returns: the request is served, here refused.
    void quitWhileWorkerAsksForPassword()
    {
        m_panels->setPassword(QStringLiteral("master"), {}, false);
        QVERIFY_OK(OGEncryptionKey::createDefaultEncryptionKey());
        QCoreApplication::processEvents();
        // Set before the start. Without an export password the item below would be skipped and the
        // worker would have no reason to open its secret.
        QVERIFY_OK(m_exporter->setExportPassword(QStringLiteral("export password")));
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // Drops the prompts of the setup, so that the count at the end covers only what the worker
        // asked for.
        m_panels->clearPrompts();

        auto password = newItem<OGPassword>(QStringLiteral("Password"), QStringLiteral("Bank"));
        QVERIFY_OK(password->setPassword(QStringLiteral("hunter2-secret")));
        // Has to come before the save, as the worker may begin right after it. With the key's
        // window still open it could read the secret without asking.
        m_now += 10 * OGEncryptionKeyCache::Timeout; // the key's window closes
        QVERIFY(save());
        // Wait without serving the main thread until the worker asks.
        QElapsedTimer clock;
        clock.start();
        // Sleeps instead of running the event loop, so the worker's request stays pending and
        // shutdown() is sure to meet it. The time limit keeps the test from hanging if no request
        // comes.
        while (OGMainThreadInvoker::pendingCallCount() == 0 && clock.elapsed() < 20000)
            QThread::msleep(5);
        QVERIFY(OGMainThreadInvoker::pendingCallCount() > 0);
        // The worker is waiting for the main thread and the main thread is now stopping the
        // worker. If shutdown() merely waited, neither could go on, so it has to serve the request
        // itself.
        m_exporter->shutdown();
        QVERIFY(!m_exporter->isRunning());
        QCOMPARE(m_panels->prompts().size(), 1);
        QCOMPARE(m_panels->prompts().first().requestReason, 8u);
    }

    // Names, URLs and note links written to break out of the page stay text.
    void hostileContent()
    {
        // Combines a tag, both kinds of quotes and an entity that is already encoded, so one name
        // covers both element text and attribute values.
        const QString hostile = QStringLiteral("<img src=x onerror=\"window.pwned=1\"> 'q' \"d\" &amp;");
        auto bookmark = newItem<OGWebBookmark>(QStringLiteral("WebBookmark"), hostile);
        bookmark->setURLString(QStringLiteral("javascript:window.pwned=1"));
        bookmark->setComments(QStringLiteral("</div><script>window.pwned=1</script>"));
        AttributedString text(QStringLiteral("click "));
        // The link belongs to the word "here" alone; the text after it gets empty attributes. The
        // control character U+0001 at the end is not allowed in XML 1.0, so the page passes
        // xmllint only if the exporter leaves it out.
        TextAttributes link;
        link.link = QStringLiteral("javascript:window.pwned=1");
        text.append(QStringLiteral("here"), link);
        text.append(QStringLiteral(" <script>window.pwned=1</script> \u0001"), TextAttributes());
        auto note = newNote(hostile, text);
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        lintAll();
        // The note's link is gone, its text stays.
        QVERIFY(!QString::fromUtf8(readAll(pageOf(*note))).contains(QStringLiteral("javascript")));
        // The bookmark's address may be shown as text, unlike the note's link, which must not
        // appear at all. The loop below then makes sure that the address is in no href.
        QVERIFY(QString::fromUtf8(readAll(pageOf(*bookmark))).contains(QStringLiteral("javascript:window.pwned=1")));
        for (const auto& item : QList<std::shared_ptr<OGItem>>{bookmark, note}) {
            const QString page = QString::fromUtf8(readAll(pageOf(*item)));
            // Compared without case, because browsers ignore case in tag names and in URL schemes.
            QVERIFY2(!page.contains(QStringLiteral("href=\"javascript"), Qt::CaseInsensitive), qPrintable(page));
            QVERIFY2(!page.contains(QStringLiteral("<script"), Qt::CaseInsensitive), qPrintable(page));
            QVERIFY2(!page.contains(QStringLiteral("<img src=x")), qPrintable(page));
        }
    }

    // A hung tool is ended after its time; shutdown ends a running one.
    void hungIndexTool()
    {
        const QString hung = path(QStringLiteral("hung.sh"));
        // The shell writes its own process number and then becomes the sleep through exec, which
        // keeps the number. The test can therefore watch the very process that hangs.
        QVERIFY(writeFile(
            hung, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 1000\n").arg(path("hung.pid")).toUtf8(), true));
        newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        // Has to exist before the exporter starts, or the message about the tool would not be
        // captured.
        LogCapture log;
        // The tool sleeps for 1000 seconds against a limit of 300 milliseconds, so settling is
        // possible only if the exporter ends it.
        makeExporter(hung, 300);
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        bool logged = false;
        for (const LoggedLine& line : log.lines())
            logged |= line.message.contains(QStringLiteral("did not finish"));
        QVERIFY(logged);
        const qint64 first = readAll(path("hung.pid")).trimmed().toLongLong();
        // A number of 0 would make the check below meaningless: kill() with 0 addresses the test's
        // own process group and succeeds.
        QVERIFY(first > 0);
        // Signal 0 sends nothing and only tests whether the process exists. An ended process still
        // counts as existing until its parent has collected it, hence the wait instead of a single
        // check.
        QVERIFY(waitFor([&] { return ::kill(pid_t(first), 0) != 0; }, 10000));
        m_exporter->shutdown();

        // With a long limit, quitting does not wait for it.
        QFile::remove(path("hung.pid"));
        makeExporter(hung, 600000);
        // A plain start would find nothing to do, so a rebuild is asked for to get the tool
        // running again. With a limit of ten minutes, only shutdown() can be what ends it.
        QVERIFY_OK(m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite));
        // The file appears before the shell has written its number into it.
        qint64 second = 0;
        QVERIFY(waitFor([&] { return (second = readAll(path("hung.pid")).trimmed().toLongLong()) > 0; }, 20000));
        m_exporter->shutdown();
        QVERIFY(!m_exporter->isRunning());
        QVERIFY(waitFor([&] { return ::kill(pid_t(second), 0) != 0; }, 10000));
    }

    // Missing and failing tools, and a broken template, are logged; the rest
    // of the site is made.
    void brokenToolsAndTemplates()
    {
        const QString templates = path(QStringLiteral("templates"));
        QVERIFY(QDir().mkpath(templates));
        // Copies two working templates out of the program's resources, so that the serial number
        // still has one in the replaced folder.
        for (const QString& name : {QStringLiteral("OGSerialNumber"), QStringLiteral("OGWebBookmark")})
            QVERIFY(QFile::copy(QStringLiteral(":/OGWebsiteExporterTemplates/%1.tmpl").arg(name),
                                QDir(templates).filePath(name + QStringLiteral(".tmpl"))));
        // The expression is malformed, so the note's page can't be made although its template is
        // found.
        QVERIFY(writeFile(QDir(templates).filePath(QStringLiteral("OGNote.tmpl")), "<p>${ broken}</p>"));
        // The local variable hides the method of the same name, which is why the call needs
        // this->.
        auto configuration = this->configuration(path(QStringLiteral("missing-tool")));
        configuration.templatesFolder = templates;
        m_exporter = std::make_unique<OGWebsiteExporter>(configuration);
        auto note = newNote(QStringLiteral("Note"), AttributedString(QStringLiteral("x")));
        auto serial = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Serial"));
        auto image = newItem<OGImageArchive>(QStringLiteral("ImageArchive"), QStringLiteral("No data"));
        QVERIFY(save());
        LogCapture log;
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        const QJsonObject index = siteReport(m_site)[QStringLiteral("index")].toObject();
        // Of the three saved items only the serial number gets an entry. The failed note and image
        // must not be listed, as an entry would point to a page that isn't there.
        QCOMPARE(index.keys(), QStringList{serial->value(u"uuid").toString()});
        QStringList failures;
        for (const LoggedLine& line : log.lines())
            if (line.message.startsWith(QStringLiteral("Error exporting item")))
                failures.append(line.message);
        // One failure each for the note and the image, and each of the two codes has to turn up in
        // them.
        QCOMPARE(failures.size(), 2);
        QVERIFY(failures.join(QLatin1Char('\n')).contains(QStringLiteral("6200")));
        QVERIFY(failures.join(QLatin1Char('\n')).contains(QStringLiteral("6402")));
        bool toolLogged = false;
        // The missing tool shows up in the log alone: the start succeeded and the exporter still
        // became idle.
        for (const LoggedLine& line : log.lines())
            toolLogged |= line.message.startsWith(QStringLiteral("Exception raised while running site indexer"));
        QVERIFY(toolLogged);
        Q_UNUSED(note);
        Q_UNUSED(image);
    }

    // Folder problems at start give 6400 with the problem underneath.
    void folderProblems_data()
    {
        // The second column is the POSIX code expected below the 6400: 2 is ENOENT, for a missing
        // parent, and 20 is ENOTDIR. The latter also covers folders that exist but can't be taken
        // for an export folder.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qint64>("underlying");
        QTest::newRow("parent missing") << "parent" << qint64(2);
        QTest::newRow("file in its place") << "file" << qint64(20);
        QTest::newRow("foreign folder") << "foreign" << qint64(20);
        QTest::newRow("unreadable version file") << "version" << qint64(20);
        QTest::newRow("another folder type") << "type" << qint64(20);
    }

    void folderProblems()
    {
        QFETCH(QString, setup);
        QFETCH(qint64, underlying);
        const QString folder = path(QStringLiteral("Chosen"));
        if (setup == u"parent") {
            // The change of location is accepted although the path doesn't exist. The problem is
            // reported at the start.
            QVERIFY_OK(m_exporter->changeWebsiteExporterLocation(path(QStringLiteral("Unmounted/Drive/Site"))));
        } else {
            if (setup == u"file")
                QVERIFY(writeFile(folder, "a file"));
            else
                QVERIFY(QDir().mkpath(folder));
            // A single file without a version file beside it is enough to make the folder foreign.
            if (setup == u"foreign")
                QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("mine.txt")), "the user's"));
            if (setup == u"version")
                QVERIFY(writeFile(QDir(folder).filePath(OGWebsiteExporter::VersionFileName), "\x00\x01garbage"));
            // The version is the current one, so a refusal can come only from the folder type.
            if (setup == u"type")
                QVERIFY_OK(PropertyList::writeFile(QDir(folder).filePath(OGWebsiteExporter::VersionFileName),
                                                   QVariantMap{{QStringLiteral("version"), 8},
                                                               {QStringLiteral("folderType"), QStringLiteral("other")}},
                                                   PropertyList::Format::XML));
            QVERIFY_OK(m_exporter->changeWebsiteExporterLocation(folder));
        }
        // A rebuild is asked for on purpose, as it clears out old content. In a folder that isn't
        // an export folder it has to stop before it touches anything.
        const auto started = m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite);
        QVERIFY(!started);
        QVERIFY(started.error().is(QStringLiteral("OGErrorDomain"), 6400));
        QCOMPARE(started.error().underlyingError()->domain(), Error::POSIXDomain);
        QCOMPARE(started.error().underlyingError()->code(), underlying);
        // The two choices that recovery() goes through: picking another folder or turning the
        // feature off.
        QCOMPARE(started.error().userInfoValue(QStringLiteral("NSLocalizedRecoveryOptions")).toStringList().size(), 2);
        QVERIFY(!m_exporter->isRunning());
        // Nothing of the user's was touched or added.
        if (setup == u"foreign")
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("mine.txt")});
        // Missing parents of a chosen folder are not created. The path may lie on a drive that
        // isn't mounted, and a folder made there would end up on the wrong disk.
        if (setup == u"parent")
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("Unmounted"))));
    }

    // A deleted folder is made again and filled; the default folder gets its
    // missing parents.
    void deletedAndDefaultFolders()
    {
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        m_exporter->shutdown();
        // The chosen location is still stored, so the next start finds a folder that is missing
        // while its parent exists. Unlike a missing parent, that is no error.
        QVERIFY(QDir(m_site).removeRecursively());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QVERIFY(QFileInfo::exists(pageOf(*item)));
        m_exporter->shutdown();

        // Without the stored choice the exporter falls back to its default folder, which lies in
        // the test's fresh home.
        UserDefaults::standardUserDefaults().removeObject(OGWebsiteExporter::DirectoryBookmarkKey);
        const QString home = QDir::home().filePath(QStringLiteral("Sites/Varnoth"));
        QCOMPARE(OGWebsiteExporter::defaultWebSiteExporterLocation(), home);
        // Asking for the default location must not create anything; only the start does.
        QVERIFY(!QFileInfo::exists(QDir::home().filePath(QStringLiteral("Sites"))));
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        QCOMPARE(m_exporter->exportDirectoryPath(), home);
        QVERIFY(OGWebsiteExporter::isExportFolder(home));
        m_exporter->shutdown();
        // A foreign folder there is no default any more.
        QVERIFY(QDir(home).removeRecursively());
        QVERIFY(QDir().mkpath(home));
        // An index.html alone doesn't make it an export folder. The default is then empty rather
        // than a folder with someone else's page in it.
        QVERIFY(writeFile(QDir(home).filePath(QStringLiteral("index.html")), "mine"));
        QCOMPARE(OGWebsiteExporter::defaultWebSiteExporterLocation(), QString());
    }

    // Lost while running: the exporter stops with 6400 instead of writing
    // where the folder was.
    void folderLostWhileRunning()
    {
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // Connected before the folder is removed, so the signal can't be missed.
        QSignalSpy stopped(m_exporter.get(), &OGWebsiteExporter::stoppedWithError);
        QVERIFY(QDir(m_site).removeRecursively());
        // Gives the exporter something to write, which is when it has to find that the folder is
        // gone.
        item->setName(QStringLiteral("Changed"));
        QVERIFY(save());
        QVERIFY(waitFor([&] { return !stopped.isEmpty(); }, 20000));
        QVERIFY(!m_exporter->isRunning());
        const Error error = stopped.first().first().value<Error>();
        QVERIFY(error.is(QStringLiteral("OGErrorDomain"), 6400));
        // Creating the missing folders on the way to a page would have brought the site back, so
        // its absence shows that nothing was written.
        QVERIFY(!QFileInfo::exists(m_site));
        // The next start makes it all again.
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        // The rename was saved but not exported before the stop. The page has the new name because
        // the site is made again from the library.
        QVERIFY(pageOf(*item).endsWith(QStringLiteral("/changed.html")));
    }

    void changingFolderWhileRunningIsRefused()
    {
        QVERIFY(startAndSettle(OGWebsiteExporter::NoOptions));
        const auto changed = m_exporter->changeWebsiteExporterLocation(path(QStringLiteral("Other")));
        QVERIFY(!changed);
        QCOMPARE(changed.error().code(), qint64(-50));
        // The refusal has to leave the stored location alone as well, or the next start would use
        // the other folder.
        QCOMPARE(OGWebsiteExporter::websiteExporterLocation().value_or(QString()), m_site);
    }

    // With the run-time switch off (the debug profile, or the switch's own
    // variable) no way of starting writes the site: neither the start with
    // the application nor the preferences' Start, which says why.
    void runTimeSwitchOffWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("debug profile") << QByteArray("OGDebugRuntimeEnabled") << QByteArray("1");
        QTest::newRow("website export switch") << QByteArray("OGWebsiteExportEnabled") << QByteArray("0");
    }

    void runTimeSwitchOffWritesNothing()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Not exported"));
        QVERIFY(save());
        // The variable is set before the runtime object below is created, since that is when the
        // switch is read.
        qputenv(variable.constData(), value);
        // Also runs when a check leaves the function early, so the variable can't leak into later
        // tests. The runtime object is declared after this guard and therefore destroyed before
        // it, so the shared runtime called up here reads the environment without the variable.
        const auto restore = qScopeGuard([&variable] {
            qunsetenv(variable.constData());
            OGDebugRuntime::sharedRuntime();
        });
        // Reads the switch anew, and forgets it before the restore.
        DebugRuntimeServices runtime;
        QVERIFY(!OGDebugRuntime::sharedRuntime().websiteExportEnabled());
        // The user's setting is on, yet isEnabled() has to stay false: the run-time switch
        // outranks it.
        OGWebsiteExporter::setEnabled(true);
        QVERIFY(!OGWebsiteExporter::isEnabled());

        const auto started = m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite);
        QVERIFY(!started);
        QCOMPARE(started.error().code(), qint64(3328));
        QVERIFY(!m_exporter->isRunning());
        // Holds for a folder that doesn't exist as well as for an empty one.
        QVERIFY(QDir(m_site).isEmpty());
    }

    // The recovery's choices, offered as the error's buttons: a new folder
    // (the site is made there), a cancelled panel (feature off), or turning
    // the feature off.
    void recovery()
    {
        auto item = newItem<OGSerialNumber>(QStringLiteral("SerialNumber"), QStringLiteral("Item"));
        QVERIFY(save());
        // The parent is missing, so the start below fails with an error that can be recovered
        // from. That one error is used for all three choices.
        QVERIFY_OK(m_exporter->changeWebsiteExporterLocation(path(QStringLiteral("Gone/Site"))));
        OGWebsiteExporter::setEnabled(true);
        const auto started = m_exporter->startupWithOptions(OGWebsiteExporter::NoOptions);
        QVERIFY(!started);
        // Reads the stored setting itself. isEnabled() also depends on the run-time switch and
        // wouldn't show the setting alone.
        auto enabled = [] { return UserDefaults::standardUserDefaults().boolForKey(OGWebsiteExporter::EnabledKey); };

        {
            // Each script lives in a block of its own, so its answers and records end with that
            // choice.
            DialogScript script;
            // The first answer presses a button in the error dialog, the second cancels the folder
            // panel which that button opens. That makes the two dialogs waited for below.
            script.answer(QStringLiteral("Choose a new export folder…")).answer(QDialog::Rejected);
            QVERIFY(!OGWayfoldRecoverer::presentErrorWithRecovery(started.error(), m_exporter.get()));
            QVERIFY(script.waitForDialogs(2));
            QCOMPARE(script.records().first().buttons.size(), 2);
        }
        QVERIFY(!enabled());
        QVERIFY(!m_exporter->isRunning());

        const QString chosen = path(QStringLiteral("New Site"));
        QVERIFY(QDir().mkpath(chosen));
        {
            DialogScript script;
            script.answerWithPath(chosen);
            // Called directly with choice 0, the new folder, so the error dialog is skipped and
            // the folder panel is the only one to answer. The previous choice switched the feature
            // off, so this one also has to switch it on again.
            OGWayfoldRecoverer::attemptRecoveryFromError(started.error(), 0, m_exporter.get());
            QVERIFY(script.waitForDialogs(1));
            // The exporter need not be running yet when the panel closes, so the start is waited
            // for.
            QVERIFY(waitFor([&] { return m_exporter->isRunning(); }, 10000));
        }
        QVERIFY(enabled());
        QVERIFY(settle());
        QCOMPARE(m_exporter->exportDirectoryPath(), chosen);
        QVERIFY(QFileInfo::exists(pageOf(*item)));
        m_exporter->shutdown();

        {
            DialogScript script;
            script.answer(QStringLiteral("Turn off Wayfold"));
            // Turning the feature off counts as not recovered, so the result is false just as for
            // the cancelled panel.
            QVERIFY(!OGWayfoldRecoverer::presentErrorWithRecovery(started.error(), m_exporter.get()));
        }
        QVERIFY(!enabled());
        // Code 6402 is not the folder error 6400, and no dialog script is in place here: the call
        // has to return false without asking anything.
        QVERIFY(!OGWayfoldRecoverer::attemptRecoveryFromError(Error(QStringLiteral("OGErrorDomain"), 6402), 1,
                                                              m_exporter.get()));
    }
};

// Supplies the program's main function. The include after it is needed because a class with
// Q_OBJECT is declared in a source file, so its generated code has to be compiled together with
// it.
VARNOTH_TEST_MAIN(tst_OGWebsiteExporter)
#include "tst_OGWebsiteExporter.moc"
