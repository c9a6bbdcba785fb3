/*
 * Keeps a folder of web pages in step with the library while the exporter runs. Saved changes
 * become events; a pipeline hands them to a worker, which rewrites or removes each item's folder
 * and its entry in a site index. Once the queue is drained, the changed index is written and an
 * external tool is run on the folder. Starting comes first: it prepares the folder, loads the
 * password, opens the index and takes up the queue left by the last run, or schedules a full
 * rebuild. Shutting down stops the worker before it saves the unhandled events and clears the
 * shared state. Password and folder path are shared between threads under one lock, while the site
 * index belongs to the worker during a run.
 */
#include "interchange/webexport/OGWebsiteExporter.h"

#include "interchange/InterchangeLogging.h"
#include "interchange/webexport/OGWebsiteExporterEvent.h"
#include "interchange/webexport/OGWebsiteExporterPages.h"
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"
#include "interchange/webexport/OGWebsiteExporterSiteIndex.h"

#include "foundation/BundleExtensions.h"
#include "foundation/ErrorExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/OGItemSaveChanges.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSavePipeline.h"
#include "store/metadata/OGMetadataCoordinator.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <signal.h>

using namespace objectstore;

namespace {

// The keys from here to lastChanged name the fields of one item's site index entry; version and
// folderType belong to the version file in the export folder.
const QString ItemUUIDKey = QStringLiteral("itemUUID");
const QString ItemNameKey = QStringLiteral("itemName");
const QString ItemKindKey = QStringLiteral("itemKind");
const QString RelativePackagePathKey = QStringLiteral("relativePackagePath");
const QString RelativeMainResourcePathKey = QStringLiteral("relativeMainResourcePath");
const QString MainResourceFilenameKey = QStringLiteral("mainResourceFilename");
const QString TagsKey = QStringLiteral("tags");
const QString LabelKey = QStringLiteral("label");
const QString CollectionsKey = QStringLiteral("collections");
const QString DateModifiedKey = QStringLiteral("dateModified");
const QString LastChangedKey = QStringLiteral("lastChanged");
const QString VersionKey = QStringLiteral("version");
const QString FolderTypeKey = QStringLiteral("folderType");
const QString IndexToolName = QStringLiteral("build-website-index");

constinit SharedInstance<OGWebsiteExporter> sharedInstance;
// Empty until setErrorPresenter is called; presentError then falls back to the log.
OGWebsiteExporter::ErrorPresenter errorPresenter;

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

// "AA/BB" for the item's uuid; nothing for a missing or malformed uuid, which
// therefore never names a path outside "contents".
std::optional<QString> relativePackagePathForUUID(const QString& uuid)
{
    const auto buckets = OGMetadataCoordinator::stubFolderForUUID(uuid);
    if (!buckets || uuid.contains(QLatin1Char('/')))
        return std::nullopt;
    // The result is relative to the export folder. A uuid U in the buckets AA/BB gives
    // "contents/AA/BB/U", so the uuid itself is the last path component, and a slash in it would
    // add another level.
    return OGWebsiteExporter::ContentsFolderName + QLatin1Char('/') + *buckets + QLatin1Char('/') + uuid;
}

// Copies a whole tree and stops at the first failure, leaving in place what was copied so far.
// QFile::copy does not overwrite, so the destination must not hold files of the same names;
// startupWithOptions removes the old site folder first.
std::expected<void, Error> copyFolder(const QString& source, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 512,
                                                      QStringLiteral("Could not create \"%1\".").arg(destination)));
    QDirIterator iterator(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(source);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        const QFileInfo info = iterator.fileInfo();
        // With source "/a" and destination "/b", the file "/a/css/x.css" goes to "/b/css/x.css".
        const QString target = QDir(destination).filePath(root.relativeFilePath(path));
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return std::unexpected(Error::withDescription(Error::CocoaDomain, 512,
                                                              QStringLiteral("Could not create \"%1\".").arg(target)));
        } else if (!QFile::copy(path, target)) {
            return std::unexpected(
                Error::withDescription(Error::CocoaDomain, 512, QStringLiteral("Could not copy \"%1\".").arg(path)));
        } else {
            // Resources are read-only; the copy must be replaceable later.
            QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
        }
    }
    return {};
}

QString defaultIndexToolPath()
{
    if (auto path = pathForHelper(IndexToolName))
        return *path;
    // Tests and benchmarks run from folders beside the application's in the
    // build tree.
    QDir folder(mainBundlePath());
    // Looks in the folder itself and in its "bin", then climbs. From "/b/tests/unit" it tries that
    // folder, "/b/tests", "/b" and "/", and ends early when there is no parent left.
    for (int level = 0; level < 4; ++level) {
        for (const QString& bundle : {QStringLiteral("."), QStringLiteral("bin")})
            if (auto path = pathForHelper(IndexToolName, {}, folder.filePath(bundle)))
                return *path;
        if (!folder.cdUp())
            break;
    }
    // An empty path means there is no tool; runIndexTool then returns without doing anything, and
    // the pages are still exported.
    return QString();
}

// Hidden and system entries count as content, so a folder that holds just a dot file is not taken
// for an empty one and filled.
bool isEmptyFolder(const QString& path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

namespace {
class WorkerTurn;
} // namespace

// The exporter's side of its save pipeline: its settings, its site index and
// the worker's state.
struct OGWebsiteExporter::Worker : OGSavePipeline<OGWebsiteExporterEvent>::Handler
{
    using Pipeline = OGSavePipeline<OGWebsiteExporterEvent>;

    explicit Worker(OGWebsiteExporter& owner) : exporter(owner) {}
    ~Worker() override;

    OGWebsiteExporter& exporter;
    Configuration configuration;
    OGWebsiteExporterPages pages{QHash<QString, QString>()};

    // Held by startupWithOptions and shutdown, so that a start and a stop from different threads
    // cannot interleave.
    std::mutex startStopLock;
    // Set by shutdown before it stops the pipeline. The worker reads it to leave the index tool
    // unstarted, or to end one it is waiting for.
    std::atomic<bool> stopping = false;
    // Set by the worker when the export folder is gone. Both workerDidFinish and shutdown then
    // write nothing at the old path.
    std::atomic<bool> folderLost = false;
    // The site index could not be written at the worker's end.
    std::atomic<bool> indexDamaged = false;
    // Made at each start and cut at shutdown, so that repeated starts do not pile up handlers for
    // the application's quit.
    QMetaObject::Connection quitConnection;

    // Read by the worker, changed by the main thread.
    mutable std::mutex stateLock;
    // Empty while stopped, and also during a run without a password, in which case password items
    // are left out. setExportPassword can replace it in the middle of a run.
    QString exportPassword;
    QString exportDirectory;

    // The worker's alone while running.
    std::unique_ptr<OGWebsiteExporterSiteIndex> siteIndex;
    // True while the index in memory differs from the file. WorkerTurn changes it through a
    // reference; startup and shutdown touch it only while no worker runs.
    bool siteIndexModified = false;
    // The turn below holds a reference to this context, so the context is made before the turn and
    // released after it.
    std::unique_ptr<ManagedObjectContext> context;
    std::unique_ptr<WorkerTurn> turn;
    QString folder;
    // The next event starts a batch: the folder is checked before it.
    bool batchStart = true;

    // The index tool the worker waits for; shutdown ends it.
    std::atomic<qint64> toolPid = 0;

    // A coordinator given in the configuration wins over the application's shared store. The
    // result can be null while no library is open, which startupWithOptions reports as an error.
    std::shared_ptr<PersistentStoreCoordinator> coordinator() const
    {
        if (configuration.coordinator)
            return configuration.coordinator;
        return OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    }

    // The pipeline's handler.
    QList<OGWebsiteExporterEvent> eventsForSave(const SaveNotificationRef& notification) override;
    void workerWillStart() override;
    void workerDidFinish() override;
    Pipeline::Outcome handleEvent(const OGWebsiteExporterEvent& event) override;
    Pipeline::Outcome eventDidEnd(const OGWebsiteExporterEvent& event, bool drained) override;
    void workerShouldStop() override;

    // Last, so that it stops before the rest goes.
    Pipeline pipeline{*this, QStringLiteral("OGWebsiteExporter"), lcInterchange()};
};

OGWebsiteExporter& OGWebsiteExporter::sharedWebsiteExporter()
{
    return *sharedInstance.get([] { return std::make_unique<OGWebsiteExporter>(Configuration{}); });
}

void OGWebsiteExporter::resetSharedWebsiteExporter()
{
    sharedInstance.reset();
}

void OGWebsiteExporter::startWithApplication()
{
    if (!isEnabled())
        return;
    OGWebsiteExporter& exporter = sharedWebsiteExporter();
    // Static, so that a second call does not connect again and present the same error twice.
    static QMetaObject::Connection presenter;
    if (!presenter)
        presenter = connect(&exporter, &OGWebsiteExporter::stoppedWithError, &exporter,
                            [&exporter](const Error& error) { presentError(error, exporter); });
    // A failed start is returned rather than signalled, so it is presented here; a stop later in
    // the run arrives through the signal connected above.
    if (auto started = exporter.startupWithOptions(NoOptions); !started)
        presentError(started.error(), exporter);
}

void OGWebsiteExporter::setErrorPresenter(ErrorPresenter presenter)
{
    errorPresenter = std::move(presenter);
}

void OGWebsiteExporter::presentError(const Error& error, OGWebsiteExporter& exporter)
{
    if (errorPresenter)
        errorPresenter(error, exporter);
    else
        OGLog(lcInterchange(), "Wayfold error: %1", error.localizedDescription());
}

// The shared exporter is made if there is none yet; shutdown returns at once when nothing runs, so
// an export that was never started needs no check here.
void OGWebsiteExporter::stopWithApplication()
{
    sharedWebsiteExporter().shutdown();
}

// Fills the empty settings with defaults and loads the page templates, but starts nothing and
// touches no export folder.
OGWebsiteExporter::OGWebsiteExporter(Configuration configuration, QObject* parent)
    : QObject(parent), d(std::make_unique<Worker>(*this))
{
    if (configuration.templatesFolder.isEmpty())
        configuration.templatesFolder = QStringLiteral(":/OGWebsiteExporterTemplates");
    if (configuration.siteContentFolder.isEmpty())
        configuration.siteContentFolder = OGWebsiteExporterSiteContentPath();
    if (configuration.indexToolPath.isEmpty())
        configuration.indexToolPath = defaultIndexToolPath();
    d->pages = OGWebsiteExporterPages(OGWebsiteExporterPages::templateTableForFolder(configuration.templatesFolder));
    d->pipeline.setClock(configuration.clock);
    // Moved last, because the lines above still read the templates folder and the clock from the
    // parameter. WorkerTurn later refers to this stored copy.
    d->configuration = std::move(configuration);
}

// Runs while the worker object still exists, so pending events are saved and the worker has its
// state until it ends.
OGWebsiteExporter::~OGWebsiteExporter()
{
    shutdown();
}

// Both the run-time switch and the stored setting have to be on. This answers whether the export
// should run; isRunning tells whether it does.
bool OGWebsiteExporter::isEnabled()
{
    return OGDebugRuntime::sharedRuntime().websiteExportEnabled() && defaults().boolForKey(EnabledKey);
}

// Stores the setting and nothing more: a running exporter goes on until shutdown, and a stopped
// one stays stopped until it is started.
void OGWebsiteExporter::setEnabled(bool enabled)
{
    defaults().setBool(EnabledKey, enabled);
}

bool OGWebsiteExporter::isRunning() const
{
    return d->pipeline.isRunning();
}

// A scheduled rebuild counts as work. Just after a start with a rebuild the queue may be empty
// while the update waits for its delay, and the exporter must not look finished then.
bool OGWebsiteExporter::isIdle() const
{
    return d->pipeline.isIdle() && !d->pipeline.hasScheduledEvent();
}

// ---------------------------------------------------------------------------
// The folder

QString OGWebsiteExporter::defaultWebSiteExporterLocation()
{
    const QString path = QDir::home().filePath(QStringLiteral("Sites/Varnoth"));
    const QFileInfo info(path);
    // exists() follows links, so a link to a missing target reports false. The link test catches
    // that case: the name is taken, the path fails isExportFolder, and the result is empty instead
    // of a path that cannot be created.
    if (!info.exists() && !info.isSymLink())
        return path;
    return isExportFolder(path) ? path : QString();
}

// Three outcomes for the caller to tell apart: an empty string when nothing was chosen, so that
// the default applies; an error when the stored value is unusable; otherwise a cleaned absolute
// path, such as "/srv/b" for "/srv/a/../b/".
std::expected<QString, Error> OGWebsiteExporter::websiteExporterLocation()
{
    const QVariant stored = defaults().objectForKey(DirectoryBookmarkKey);
    if (!stored.isValid())
        return QString();
    if (stored.typeId() != QMetaType::QByteArray)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 259, tr("The export folder setting is damaged.")));
    const QString path = QString::fromUtf8(stored.toByteArray());
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 259, tr("The export folder setting is damaged.")));
    return QDir::cleanPath(path);
}

// Decides whether the exporter may take over a folder, and so whether "site" and "contents" in it
// may be deleted. The version file must be readable and hold both an integer version and the
// expected folder type; anything else makes the folder foreign.
bool OGWebsiteExporter::isExportFolder(const QString& path)
{
    const auto plist = PropertyList::readFile(QDir(path).filePath(VersionFileName));
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = plist->toMap();
    const QVariant version = map.value(VersionKey);
    // The property list may give an integer back as signed or unsigned, so both are accepted, but
    // a negative number is not, nor is a version stored as text.
    const bool unsignedVersion = version.typeId() == QMetaType::ULongLong
                                 || (version.typeId() == QMetaType::LongLong && version.toLongLong() >= 0);
    const QVariant type = map.value(FolderTypeKey);
    return unsignedVersion && type.typeId() == QMetaType::QString && type.toString() == FolderType;
}

namespace {

// Returns 0 when no version can be read, which startupWithOptions compares with the current
// version like a very old one.
quint64 versionOfFolder(const QString& folder)
{
    const auto plist = PropertyList::readFile(QDir(folder).filePath(OGWebsiteExporter::VersionFileName));
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant version = plist->toMap().value(VersionKey);
    // Negative values are raised to 0 before the cast. Without that, -3 would become
    // 18446744073709551613 and an invalid folder would look newer than the current version.
    if (version.typeId() == QMetaType::LongLong)
        return quint64(std::max<qint64>(0, version.toLongLong()));
    if (version.typeId() == QMetaType::ULongLong)
        return version.toULongLong();
    return 0;
}

std::expected<void, Error> writeVersionFile(const QString& folder)
{
    const QString path = QDir(folder).filePath(OGWebsiteExporter::VersionFileName);
    QVariantMap contents;
    // Other keys already in the file are kept; just the version and the folder type are replaced.
    if (auto existing = PropertyList::readFile(path); existing && existing->typeId() == QMetaType::QVariantMap)
        contents = existing->toMap();
    contents.insert(VersionKey, OGWebsiteExporter::CurrentSiteVersion);
    contents.insert(FolderTypeKey, OGWebsiteExporter::FolderType);
    return PropertyList::writeFile(path, contents, PropertyList::Format::XML);
}

// The folder the exporter writes to, made ready: an export folder, or a new
// one (with its parents only for the default folder).
std::expected<QString, Error> prepareFolder()
{
    auto chosen = OGWebsiteExporter::websiteExporterLocation();
    if (!chosen)
        return std::unexpected(chosen.error());
    QString folder = *chosen;
    const bool isDefault = folder.isEmpty();
    if (isDefault)
        folder = OGWebsiteExporter::defaultWebSiteExporterLocation();
    if (folder.isEmpty())
        return std::unexpected(Error::posix(ENOENT));
    // The suffix turns "/x/web" into "/x/web-DEBUG", so a run on the debug database does not write
    // into the real site. The checks below apply to the suffixed path.
    if (OGDebugRuntime::sharedRuntime().useDebugDatabase())
        folder = QStringLiteral("%1-DEBUG").arg(folder);

    const QFileInfo info(folder);
    if (info.exists()) {
        if (!info.isDir())
            return std::unexpected(Error::posix(ENOTDIR, folder));
        if (QFileInfo::exists(QDir(folder).filePath(OGWebsiteExporter::VersionFileName))
            && !OGWebsiteExporter::isExportFolder(folder))
            return std::unexpected(Error::posix(ENOTDIR, folder));
        // A folder of other files is not ours to fill (and "contents" and
        // "site" in it are not ours to delete).
        if (!OGWebsiteExporter::isExportFolder(folder) && !isEmptyFolder(folder))
            return std::unexpected(Error::posix(ENOTDIR, folder));
    } else {
        const QString parent = info.absolutePath();
        // A chosen folder is created only inside an existing parent. If "/mnt/disk/web" was chosen
        // and "/mnt/disk" is absent because the drive is not mounted, the start fails instead of
        // building a site in the wrong place.
        if (!isDefault && !QFileInfo(parent).isDir())
            return std::unexpected(Error::posix(ENOENT, folder));
        // mkpath reports just success or failure, and errno may still be 0 afterwards. EACCES then
        // stands in, because an error with code 0 would read as no error.
        if (!QDir().mkpath(folder))
            return std::unexpected(Error::posix(errno ? errno : EACCES, folder));
    }
    // An existing version file is left alone, so that startupWithOptions can still read an older
    // version from it and rebuild. The first page of updateAll then writes the current number.
    if (!QFileInfo::exists(QDir(folder).filePath(OGWebsiteExporter::VersionFileName)))
        if (auto written = writeVersionFile(folder); !written)
            return std::unexpected(written.error());
    return folder;
}

} // namespace

std::expected<void, Error> OGWebsiteExporter::changeWebsiteExporterLocation(const QString& path)
{
    // The worker copies the folder path once when it starts, so a change during the run would
    // leave it writing to the old place.
    if (isRunning())
        return std::unexpected(Error::withDescription(OSStatusErrorDomain, -50,
                                                      tr("The export folder cannot change while the export runs.")));
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // An empty path leaves the stored setting as it was and still counts as success.
    if (path.isEmpty()) {
        OGLog(lcInterchange(), "Error creating bookmark: %1", QStringLiteral("no folder"));
        return {};
    }
    // Stored as UTF-8 bytes because websiteExporterLocation accepts nothing else; a string here
    // would be read back as a damaged setting.
    defaults().setObject(DirectoryBookmarkKey, folder.toUtf8());
    // Only an empty folder becomes an export folder here: a folder of other
    // files stays foreign, so that starting refuses it instead of replacing
    // its "site" and "contents".
    if (QFileInfo(folder).isDir() && (isEmptyFolder(folder) || isExportFolder(folder)))
        if (auto written = writeVersionFile(folder); !written)
            OGLog(lcInterchange(), "Error writing the export folder's version file: %1",
                  written.error().localizedDescription());
    defaults().synchronize();
    return {};
}

// Empty unless a run has set it, so the queue, version and index paths below are empty too while
// the exporter is stopped. The lock is needed because the main thread sets the path and the worker
// reads it.
QString OGWebsiteExporter::exportDirectoryPath() const
{
    std::lock_guard lock(d->stateLock);
    return d->exportDirectory;
}

QString OGWebsiteExporter::eventQueuePath() const
{
    const QString folder = exportDirectoryPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(EventQueueFileName);
}

QString OGWebsiteExporter::versionInfoPath() const
{
    const QString folder = exportDirectoryPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(VersionFileName);
}

QString OGWebsiteExporter::siteIndexPath() const
{
    const QString folder = exportDirectoryPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(SiteIndexFileName);
}

// Reads the file at each call. The result is 0 both while the exporter is stopped and when the
// file has no usable version.
quint64 OGWebsiteExporter::websiteVersion() const
{
    const QString folder = exportDirectoryPath();
    return folder.isEmpty() ? 0 : versionOfFolder(folder);
}

// ---------------------------------------------------------------------------
// Password and filter

std::optional<QString> OGWebsiteExporter::exportPassword(bool allowUserInteraction)
{
    auto password = OGKeychainManager::sharedManager().getWebExporterPassword(allowUserInteraction);
    // An empty stored password counts as none, so callers have one case to handle instead of two.
    if (!password || password->isEmpty())
        return std::nullopt;
    return *password;
}

std::expected<void, Error> OGWebsiteExporter::setExportPassword(const QString& password)
{
    // Read before the store changes, because it is needed twice below: to forgive the failed
    // removal of a password that never existed, and to see whether anything changed.
    const std::optional<QString> old = exportPassword(false);
    auto stored = password.isEmpty() ? OGKeychainManager::sharedManager().removeWebExporterPassword()
                                     : OGKeychainManager::sharedManager().setWebExporterPassword(password);
    // Removing a password that was never stored is no failure.
    if (!stored && !(password.isEmpty() && !old))
        return stored;
    // No old password compares as an empty one, so clearing a password that was not there causes
    // no rebuild.
    if (old.value_or(QString()) == password)
        return {};
    // Pages under two passwords, or password items missing for good, are
    // what a site that kept the old password would show.
    if (isRunning()) {
        {
            // The new password is in place before the rebuild is queued, so the pages made by that
            // rebuild use it.
            std::lock_guard lock(d->stateLock);
            d->exportPassword = password;
        }
        d->pipeline.enqueue(OGWebsiteExporterEvent(OGWebsiteExporterEvent::UpdateAll));
    } else {
        // With no worker to queue to, the flag makes the next startupWithOptions rebuild the whole
        // site.
        defaults().setBool(RebuildAtNextStartKey, true);
    }
    return {};
}

QString OGWebsiteExporter::runningExportPassword() const
{
    std::lock_guard lock(d->stateLock);
    return d->exportPassword;
}

int OGWebsiteExporter::exporterMode()
{
    return int(defaults().integerForKey(ExporterModeKey));
}

// Stores the mode and queues no rebuild. The filter reads the setting again for each item, so a
// page already on the site stays until its item is next handled. The tag settings below work the
// same way.
void OGWebsiteExporter::setExporterMode(int mode)
{
    defaults().setInteger(ExporterModeKey, mode);
}

int OGWebsiteExporter::tagMatchingMode()
{
    return int(defaults().integerForKey(TagMatchingModeKey));
}

void OGWebsiteExporter::setTagMatchingMode(int mode)
{
    defaults().setInteger(TagMatchingModeKey, mode);
}

QStringList OGWebsiteExporter::tagNames()
{
    return defaults().stringArrayForKey(TagNamesKey);
}

void OGWebsiteExporter::setTagNames(const QStringList& names)
{
    defaults().setObject(TagNamesKey, names);
}

bool OGWebsiteExporter::exportAdditionalMetadata()
{
    return defaults().boolForKey(ExportAdditionalMetadataKey);
}

void OGWebsiteExporter::setExportAdditionalMetadata(bool export_)
{
    defaults().setBool(ExportAdditionalMetadataKey, export_);
}

// Asked by the worker for each item it updates. Trashed and encrypted items stay out in every
// mode, and password items stay out while the run has no password; tags are looked at after that,
// and only in the tagged mode.
bool OGWebsiteExporter::shouldIncludeItemInExportedWebsite(const OGItem& item) const
{
    if (item.isInTrash() || item.isEncrypted())
        return false;
    if (item.entity() && item.entity()->name() == u"Password" && runningExportPassword().isEmpty())
        return false;
    if (exporterMode() != ExportTaggedItems)
        return true;
    // Both sides are compared in lower case, so a listed "Work" matches an item tagged "work".
    QStringList itemTags;
    for (const QString& name : item.tagNames())
        itemTags.append(name.toLower());
    const QStringList listed = tagNames();
    qsizetype count = 0;
    for (const QString& name : listed)
        if (itemTags.contains(name.toLower()))
            ++count;
    // With "Work" and "Web" listed and an item tagged "work", the count is 1 of 2: any-tag
    // includes the item, all-tags does not. With an empty list all-tags includes every item that
    // got this far, since 0 equals 0, and any-tag includes none. An unknown stored mode exports
    // nothing.
    switch (tagMatchingMode()) {
    case MatchAllTags:
        return count == listed.size();
    case MatchAnyTag:
        return count >= 1;
    default:
        return false;
    }
}

// Builds the error shown to the user. A startup error also carries the recovery choices, and the
// underlying error keeps the system's reason, such as a missing folder. A code not handled here
// gets no description of its own.
Error OGWebsiteExporter::errorWithCode(qint64 code, const std::optional<Error>& underlying)
{
    QVariantMap info;
    if (code == StartupError) {
        info.insert(Error::LocalizedDescriptionKey,
                    tr("An error occurred while starting up Wayfold: could not create or locate export folder."));
        info.insert(Error::LocalizedRecoverySuggestionKey,
                    tr("Please choose a new export folder; or turn Wayfold off."));
        info.insert(QStringLiteral("NSLocalizedRecoveryOptions"),
                    QStringList{tr("Choose a new export folder…"), tr("Turn off Wayfold")});
        info.insert(QStringLiteral("NSRecoveryAttempter"), QStringLiteral("OGWayfoldRecoverer"));
    } else if (code == ImageDataMissingError) {
        info.insert(Error::LocalizedDescriptionKey,
                    tr("An error occurred while exporting an image to Wayfold: image data is missing or unavailable."));
    }
    Error error(ErrorDomain, code, info);
    if (underlying)
        error = error.withUnderlyingError(*underlying);
    return error;
}

// ---------------------------------------------------------------------------
// Start and stop

std::expected<void, Error> OGWebsiteExporter::startupWithOptions(int options)
{
    // The run-time switch (the debug profile turns it off) holds for every
    // way in, the preferences' Start button included: nothing is written.
    if (!OGDebugRuntime::sharedRuntime().websiteExportEnabled())
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 3328,
                                                      tr("Website export is switched off for this run of Varnoth.")));
    // Starting while already running is a success that changes nothing; the options of the second
    // call have no effect.
    std::lock_guard lock(d->startStopLock);
    if (d->pipeline.isRunning())
        return {};
    auto coordinator = d->coordinator();
    if (!coordinator)
        return std::unexpected(Error::withDescription(Error::CocoaDomain, 134060, tr("The library is not open.")));

    // Without a password the export runs and leaves password items out.
    const QString password = exportPassword(true).value_or(QString());

    // No run state has been changed up to here, so a failure leaves the exporter stopped as it
    // was.
    auto folder = prepareFolder();
    if (!folder)
        return std::unexpected(errorWithCode(StartupError, folder.error()));

    {
        // Both values must be set before the pipeline starts, because workerWillStart reads the
        // folder and the first update reads the password.
        std::lock_guard state(d->stateLock);
        d->exportPassword = password;
        d->exportDirectory = *folder;
    }
    const QDir root(*folder);
    // What cannot be read back is made again: a site that silently lacks
    // items would look complete.
    bool rebuild = (options & RebuildSite) || versionOfFolder(*folder) < CurrentSiteVersion
                   || defaults().boolForKey(RebuildAtNextStartKey);
    // Made before the pipeline starts, since the worker takes a reference to it in
    // workerWillStart. An index that cannot be opened forces a rebuild.
    d->siteIndex = std::make_unique<OGWebsiteExporterSiteIndex>(*folder);
    if (!d->siteIndex->open())
        rebuild = true;
    // Clears what an earlier run left behind. If stopping stayed true from the last shutdown, the
    // index tool would never run again.
    d->siteIndexModified = false;
    d->folderLost = false;
    d->indexDamaged = false;
    d->stopping = false;

    QList<OGWebsiteExporterEvent> saved;
    const QString queuePath = root.filePath(EventQueueFileName);
    // The old queue is skipped for a rebuild, which visits the items anyway.
    if (!rebuild && QFileInfo::exists(queuePath)) {
        auto events = OGWebsiteExporterEvent::readQueueFile(queuePath);
        if (events) {
            for (const OGWebsiteExporterEvent& event : *events)
                if (event.type() != OGWebsiteExporterEvent::Terminate)
                    saved.append(event);
        } else {
            OGLog(lcInterchange(), "Error reading website export event queue: %1",
                  events.error().localizedDescription());
            rebuild = true;
        }
    }
    // Removed whether it was read, skipped or unreadable, so that a later start cannot replay old
    // events. shutdown writes a new file if work remains.
    QFile::remove(queuePath);

    if (rebuild) {
        // The scheduled update takes over from the flag. If the exporter stops before that update
        // is queued, shutdown turns it into a pending event again.
        defaults().removeObject(RebuildAtNextStartKey);
        const QString site = root.filePath(SiteContentFolderName);
        // A link is unlinked below rather than followed, because removing recursively through it
        // would empty the folder it points to. A failure here or in the copy is logged, and the
        // export goes on.
        if (QFileInfo(site).isDir() && !QFileInfo(site).isSymLink() && !QDir(site).removeRecursively())
            OGLog(lcInterchange(), "Error removing previous OGWebsiteExporterSiteContent directory.");
        else if (QFileInfo(site).isSymLink() || QFileInfo(site).isFile())
            QFile::remove(site);
        if (auto copied = copyFolder(d->configuration.siteContentFolder, site); !copied)
            OGLog(lcInterchange(), "Error copying new OGWebsiteExporterSiteContent directory into place.");
    }
    // Saved events and a rebuild never come together: the queue is read only when no rebuild is
    // due, and an unreadable queue yields no events. The rebuild waits for its delay and can still
    // be cancelled by shutdown until then.
    d->pipeline.start(saved);
    if (rebuild)
        d->pipeline.scheduleEvent(OGWebsiteExporterEvent(OGWebsiteExporterEvent::UpdateAll),
                                  d->configuration.updateAllDelayMs);
    // The direct connection runs shutdown inside the quit signal. A queued call might never be
    // delivered, because the event loop is about to end.
    if (auto* application = QCoreApplication::instance())
        d->quitConnection = connect(
            application, &QCoreApplication::aboutToQuit, this, [this] { shutdown(); }, Qt::DirectConnection);
    emit runningChanged(true);
    return {};
}

void OGWebsiteExporter::shutdown()
{
    std::unique_lock lock(d->startStopLock);
    if (!d->pipeline.isRunning())
        return;
    disconnect(d->quitConnection);

    QList<OGWebsiteExporterEvent> remaining;
    // The rebuild that was still to be queued is pending work too.
    if (d->pipeline.cancelScheduledEvent())
        remaining.append(OGWebsiteExporterEvent(OGWebsiteExporterEvent::UpdateAll));

    // Keeps the index tool from starting; the pipeline's stop ends one that runs.
    d->stopping = true;
    // The stop hands back the events that were not handled. What follows clears state the worker
    // uses, so it has to come after this call.
    for (const OGWebsiteExporterEvent& event : d->pipeline.stop()) {
        // The rest of a rebuild is made by a whole one at the next start.
        if (event.type() == OGWebsiteExporterEvent::UpdateAll)
            remaining.append(OGWebsiteExporterEvent(OGWebsiteExporterEvent::UpdateAll));
        else
            remaining.append(event);
    }
    const QString folder = exportDirectoryPath();
    if (!remaining.isEmpty()) {
        // A lost folder gets nothing written where it was.
        if (!d->folderLost && isExportFolder(folder)) {
            if (auto written =
                    OGWebsiteExporterEvent::writeQueueFile(QDir(folder).filePath(EventQueueFileName), remaining);
                !written)
                OGLog(lcInterchange(), "Error saving website export event queue: %1",
                      written.error().localizedDescription());
        } else {
            // The queue cannot be kept in the folder, so the pending work is remembered in the
            // settings as a full rebuild.
            defaults().setBool(RebuildAtNextStartKey, true);
        }
    }
    {
        // From here on the path accessors answer as for a stopped exporter, and the password is no
        // longer held.
        std::lock_guard state(d->stateLock);
        d->exportPassword.clear();
        d->exportDirectory.clear();
    }
    // workerDidFinish sets this while the worker ends, so it has its final value only after the
    // stop above.
    if (d->indexDamaged)
        defaults().setBool(RebuildAtNextStartKey, true);
    d->siteIndex.reset();
    d->siteIndexModified = false;
    // Released before the signal, because a directly connected slot may start the exporter again
    // and would otherwise wait forever for this lock.
    lock.unlock();
    emit runningChanged(false);
}

// Arrives as a queued call from the worker, so the exporter may have been stopped in the meantime;
// then there is nothing left to do or report.
void OGWebsiteExporter::handleFolderLost()
{
    if (!isRunning())
        return;
    // Taken before shutdown, which clears the path that the error below needs.
    const QString folder = exportDirectoryPath();
    shutdown();
    defaults().setBool(RebuildAtNextStartKey, true);
    emit stoppedWithError(errorWithCode(StartupError, Error::posix(ENOENT, folder)));
}

// ---------------------------------------------------------------------------
// The worker

namespace {

// Does the work of single events for one run of the worker, from workerWillStart to
// workerDidFinish. Apart from the folder path, which is copied, it holds references to state owned
// by the exporter and its Worker, so it must be released before them.
class WorkerTurn
{
public:
    WorkerTurn(OGWebsiteExporter& exporter, OGWebsiteExporter::Configuration& configuration,
               const OGWebsiteExporterPages& pages, OGWebsiteExporterSiteIndex& siteIndex, bool& modified,
               std::atomic<qint64>& toolPid, std::atomic<bool>& stopping, PersistentStoreCoordinator& coordinator,
               ManagedObjectContext& context, const QString& folder)
        : m_exporter(exporter), m_configuration(configuration), m_pages(pages), m_siteIndex(siteIndex),
          m_modified(modified), m_toolPid(toolPid), m_stopping(stopping), m_coordinator(coordinator),
          m_context(context), m_folder(folder)
    {
    }

    // Returns the follow-up events for handleEvent to queue; just a rebuild has any. Inserts and
    // updates share one path because updateItem replaces whatever is there. For a rebuild the
    // event's uuid is the last one of the previous page, and empty for the first page.
    QList<OGWebsiteExporterEvent> handle(const OGWebsiteExporterEvent& event)
    {
        switch (event.type()) {
        case OGWebsiteExporterEvent::InsertItem:
        case OGWebsiteExporterEvent::UpdateItem:
            updateItem(event.objectURI());
            return {};
        case OGWebsiteExporterEvent::DeleteItem:
            deleteItem(event.objectUUID());
            return {};
        case OGWebsiteExporterEvent::UpdateAll:
            return updateAll(event.objectUUID());
        default:
            return {};
        }
    }

    // Writes the site index when it changed, then runs the tool. False when
    // the index on disk can no longer be trusted: the site is to be made again.
    bool flushSiteIndex(bool runTool)
    {
        // An unchanged index costs neither a write nor a run of the tool.
        if (!m_modified)
            return true;
        QString error;
        switch (m_siteIndex.write(&error)) {
        case OGWebsiteExporterSiteIndex::WriteResult::Written:
            break;
        // The modified flag stays set, so the next flush tries again. The file on disk still
        // counts as usable, hence no rebuild.
        case OGWebsiteExporterSiteIndex::WriteResult::Failed:
            OGLog(lcInterchange(), "Error writing the site index: %1", error);
            return true;
        // The entries are dropped because a rebuild makes them anew. The caller has to arrange it:
        // eventDidEnd queues one, and workerDidFinish marks the index as damaged for shutdown.
        case OGWebsiteExporterSiteIndex::WriteResult::Damaged:
            OGLog(lcInterchange(), "Error writing the site index: %1; the site is made again.", error);
            m_siteIndex.clear();
            m_modified = false;
            return false;
        }
        m_modified = false;
        if (runTool)
            runIndexTool();
        return true;
    }

private:
    bool isOnSite(const QString& relative) const
    {
        const QFileInfo info(QDir(m_folder).filePath(relative));
        // A link with a missing target counts as present too, since it occupies the name where the
        // item's folder has to go.
        return info.exists() || info.isSymLink();
    }

    // Removes the item's folder; false when it is there and cannot be removed.
    bool removeItemFolder(const QString& uuid)
    {
        const auto relative = relativePackagePathForUUID(uuid);
        // An item without a valid path cannot have a folder, so there is nothing left to remove
        // and that counts as success.
        if (!relative)
            return true;
        const QString path = QDir(m_folder).filePath(*relative);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return true;
        // A link or a plain file is removed itself. Going on to the recursive removal would delete
        // the contents of a linked folder outside the site.
        if (info.isSymLink() || !info.isDir())
            return QFile::remove(path);
        return QDir(path).removeRecursively();
    }

    // Takes the item off the site first and then puts it back if it still belongs there. An edited
    // item thus gets a fresh folder without leftover files, and an item that was moved to the
    // trash or lost its tag simply is not written again.
    void updateItem(const QUrl& uri)
    {
        const auto item = OGItemSaveChanges::itemForObjectURI(m_context, m_coordinator, uri);
        // The item may be gone by the time its event is handled; its page is then left to the
        // delete event.
        if (!item)
            return;
        const QString uuid = item->value(u"uuid").toString();
        const auto relative = relativePackagePathForUUID(uuid);
        if (!relative)
            return;

        // An item is on the site while its folder is there.
        const bool onSite = isOnSite(*relative);
        if (onSite) {
            // Returns before the index is touched, so the old page and its entry stay together.
            if (!removeItemFolder(uuid)) {
                OGLog(lcInterchange(), "Error cleaning up for item %1: %2", uuid,
                      QStringLiteral("the folder could not be removed"));
                OGLog(lcInterchange(), "Error removing existing filesystem entry for item: %1", uuid);
                return;
            }
        }
        m_siteIndex.remove(uuid);
        // The index counts as changed only if the item had been on the site. Editing an item that
        // is excluded, and was before, therefore causes no index write and no tool run.
        if (onSite)
            m_modified = true;

        if (!m_exporter.shouldIncludeItemInExportedWebsite(*item))
            return;
        const QString directory = QDir(m_folder).filePath(*relative);
        if (!QDir().mkpath(directory)) {
            OGLog(lcInterchange(), "Could not create directory \"%1\" for exporting item for web.", directory);
            OGLog(lcInterchange(), "Error creating directory to export item %1 for web.", uuid);
            return;
        }
        // On success this is the file name of the item's main page inside its folder; it becomes
        // the main resource name and the end of the relative path below.
        auto page = m_pages.exportItem(*item, directory, m_exporter.runningExportPassword());
        if (!page) {
            OGLog(lcInterchange(), "Error exporting item %1 for web: %2 %3", uuid, page.error().debugDescription(),
                  page.error().localizedFailureReason());
            return;
        }
        QVariantMap entry;
        entry.insert(ItemUUIDKey, uuid);
        QString name = item->name();
        // Line breaks are dropped, not replaced by a space: "Bank", a line feed and "Login" become
        // "BankLogin". The last two characters are the Unicode line and paragraph separators.
        name.remove(QLatin1Char('\n'));
        name.remove(QLatin1Char('\r'));
        name.remove(QChar(0x2028));
        name.remove(QChar(0x2029));
        entry.insert(ItemNameKey, name);
        entry.insert(ItemKindKey, item->kindString());
        entry.insert(RelativePackagePathKey, *relative);
        entry.insert(RelativeMainResourcePathKey, *relative + QLatin1Char('/') + *page);
        entry.insert(MainResourceFilenameKey, *page);
        // These fields are written only when the setting is on, and a missing value leaves its key
        // out instead of storing an empty one.
        if (OGWebsiteExporter::exportAdditionalMetadata()) {
            const QStringList tags = item->tagNames();
            if (!tags.isEmpty())
                entry.insert(TagsKey, tags);
            if (const auto label = item->label())
                entry.insert(LabelKey, label->value(u"name").toString());
            QStringList collections;
            for (const ObjectRef& collection : item->folderCollections())
                collections.append(collection->value(u"name").toString());
            if (!collections.isEmpty()) {
                QCollator collator;
                // Numeric order puts "Part 2" before "Part 10", which plain text order would
                // reverse.
                collator.setNumericMode(true);
                std::sort(collections.begin(), collections.end(), collator);
                entry.insert(CollectionsKey, collections);
            }
            if (const QDateTime modified = item->value(u"dateModified").toDateTime(); modified.isValid())
                entry.insert(DateModifiedKey, modified);
            // The time of this export in UTC, unlike dateModified, which comes from the item.
            entry.insert(LastChangedKey, QDateTime::currentDateTimeUtc());
        }
        m_siteIndex.insert(uuid, OGWebsiteExporterSiteIndex::entryText(uuid, entry));
        m_modified = true;
    }

    // Works from the uuid alone, because the item can no longer be fetched from the store.
    void deleteItem(const QString& uuid)
    {
        const auto relative = relativePackagePathForUUID(uuid);
        if (!relative)
            return;
        // Asked before the removal, since afterwards the folder is gone and the index would not be
        // marked as changed.
        const bool onSite = isOnSite(*relative);
        if (!removeItemFolder(uuid))
            OGLog(lcInterchange(), "Error removing exported web site item: %1", uuid);
        m_siteIndex.remove(uuid);
        if (onSite)
            m_modified = true;
    }

    // A rebuild, or its next page of items (those after `after` in uuid
    // order): an update for each, and the rebuild's next page after them.
    QList<OGWebsiteExporterEvent> updateAll(const QString& after)
    {
        // Only the first page clears the site. Doing this on a later page would delete what the
        // earlier pages had just exported.
        if (after.isEmpty()) {
            if (auto written = writeVersionFile(m_folder); !written)
                OGLog(lcInterchange(), "Error writing the website version file: %1",
                      written.error().localizedDescription());
            m_siteIndex.clear();
            // Set even if no item follows, so that an empty library still gets its empty index
            // written.
            m_modified = true;
            const QString contents = QDir(m_folder).filePath(OGWebsiteExporter::ContentsFolderName);
            if (QFileInfo::exists(contents) && !QDir(contents).removeRecursively())
                OGLog(lcInterchange(),
                      "Error removing previous exported items while handling update all items event: %1", contents);
        }
        // Items without a uuid have no place on the site.
        FetchRequest request(
            m_coordinator.model()->entity(u"Item"),
            Predicate::fromFormat(QStringLiteral("uuid > %@"), {after.isEmpty() ? QStringLiteral("") : after}));
        // The order by uuid together with the "uuid >" condition lets each page begin where the
        // last one ended. With a page size of 2 and the uuids A, B and C, the first page updates A
        // and B and continues after B; the second finds C, is not full, and ends the rebuild.
        request.sortDescriptors = {SortDescriptor(QStringLiteral("uuid"))};
        // At least 1, because with a limit of 0 the full-page test below would hold for an empty
        // page as well.
        request.fetchLimit = std::max(1, m_configuration.rebuildPageSize);
        const auto items = m_context.fetchObjects(request);
        QList<OGWebsiteExporterEvent> events;
        if (!items) {
            OGLog(lcInterchange(), "Error in %1 - %2", "OGWebsiteExporter::updateAll",
                  items.error().localizedDescription());
            return events;
        }
        // Taken while the items are still in uuid order; the sort below would give some other item
        // of the page and the next page would skip or repeat items.
        const QString last = items->isEmpty() ? QString() : items->last()->value(u"uuid").toString();
        // The page in the order the rows were stored: the store reads them
        // as they lie rather than at random, as uuids would have it.
        QList<ManagedObjectID> objectIDs;
        objectIDs.reserve(items->size());
        for (const ObjectRef& item : *items)
            objectIDs.append(item->objectID());
        std::sort(objectIDs.begin(), objectIDs.end(),
                  [](const ManagedObjectID& a, const ManagedObjectID& b) { return a.key() < b.key(); });
        events.reserve(objectIDs.size() + 1);
        for (const ManagedObjectID& objectID : std::as_const(objectIDs))
            events.append(OGWebsiteExporterEvent::updateItemEventWithObjectURI(objectID.uri()));
        // A full page may have more behind it, so a library that exactly fills its last page costs
        // one further, empty fetch.
        if (items->size() >= request.fetchLimit) {
            // The next page must start strictly later than this one. Without that check, a store
            // that ordered uuids differently from this comparison could make the rebuild repeat
            // pages without end.
            if (!last.isEmpty() && last > after)
                events.append(OGWebsiteExporterEvent::updateAllEventContinuingAfterUUID(last));
        }
        return events;
    }

    // Runs the tool with the export folder as its one argument and blocks the worker until the
    // tool ends, is killed for a stop, or exceeds its time limit. A path in the settings wins over
    // the configured one.
    void runIndexTool()
    {
        QString tool = defaults().stringForKey(OGWebsiteExporter::IndexToolOverridePathKey);
        if (tool.isEmpty())
            tool = m_configuration.indexToolPath;
        if (tool.isEmpty() || m_stopping)
            return;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(tool, {m_folder});
        if (!process.waitForStarted(10000)) {
            OGLog(lcInterchange(), "Exception raised while running site indexer: %1", process.errorString());
            return;
        }
        // Published so that workerShouldStop can kill the tool from another thread while this one
        // waits.
        m_toolPid = process.processId();
        QElapsedTimer timer;
        timer.start();
        // A tool that never ends must not hold up the exporter or the quit.
        while (!process.waitForFinished(100)) {
            // waitForFinished also returns false when the process has already ended; without this
            // check the loop would keep going until the time limit.
            if (process.state() == QProcess::NotRunning)
                break;
            // The wait above returns after at most 100 ms, so a stop is noticed quickly even if
            // the tool ignores it.
            if (m_stopping) {
                process.kill();
                process.waitForFinished(5000);
                OGLog(lcInterchange(), "The site indexer was ended because the exporter stops.");
                break;
            }
            if (timer.elapsed() >= m_configuration.indexToolTimeoutMs) {
                process.kill();
                process.waitForFinished(5000);
                OGLog(lcInterchange(), "The site indexer did not finish within %1 ms and was ended.",
                      m_configuration.indexToolTimeoutMs);
                break;
            }
        }
        // Cleared once the wait is over, since the system may give the number to another process
        // and a later stop must not kill that one.
        m_toolPid = 0;
    }

    OGWebsiteExporter& m_exporter;
    OGWebsiteExporter::Configuration& m_configuration;
    const OGWebsiteExporterPages& m_pages;
    OGWebsiteExporterSiteIndex& m_siteIndex;
    bool& m_modified;
    std::atomic<qint64>& m_toolPid;
    std::atomic<bool>& m_stopping;
    PersistentStoreCoordinator& m_coordinator;
    ManagedObjectContext& m_context;
    QString m_folder;
};

} // namespace

// Defined here because WorkerTurn is a complete type only from this point on, and the unique_ptr
// member needs that to delete it.
OGWebsiteExporter::Worker::~Worker() = default;

// Turns one save into events for the queue: inserts, then updates, then deletes. Inserts and
// updates carry the object's URI, and the item is fetched again when its event is handled, so the
// page shows its state at that time.
QList<OGWebsiteExporterEvent> OGWebsiteExporter::Worker::eventsForSave(const SaveNotificationRef& notification)
{
    const auto coordinator = this->coordinator();
    if (!coordinator)
        return {};
    const auto changes = OGItemSaveChanges::fromSave(notification, *coordinator, false);
    QList<OGWebsiteExporterEvent> inserts;
    for (const ObjectRef& object : changes.insertedItems)
        inserts.append(OGWebsiteExporterEvent::insertItemEventWithObjectURI(object->objectID().uri()));
    QList<OGWebsiteExporterEvent> updates;
    for (const ManagedObjectID& objectID : changes.updatedItems)
        updates.append(OGWebsiteExporterEvent::updateItemEventWithObjectURI(objectID.uri()));
    QList<OGWebsiteExporterEvent> deletes;
    for (const ObjectRef& object : changes.deletedItems) {
        // The uuid is read now, while the deleted object is still at hand; it is what deleteItem
        // needs to find the folder. Objects whose uuid gives no path were never on the site and
        // get no event.
        const QString uuid = object->value(u"uuid").toString();
        if (relativePackagePathForUUID(uuid))
            deletes.append(OGWebsiteExporterEvent::deleteItemEventWithExportedObjectUUID(uuid));
    }
    return inserts + updates + deletes;
}

// Sets up the state for one run. The folder can be copied once because
// changeWebsiteExporterLocation refuses to change it while the exporter runs.
void OGWebsiteExporter::Worker::workerWillStart()
{
    const auto library = coordinator();
    context = std::make_unique<OGManagedObjectContext>(library);
    folder = exporter.exportDirectoryPath();
    turn = std::make_unique<WorkerTurn>(exporter, configuration, pages, *siteIndex, siteIndexModified, toolPid,
                                        stopping, *library, *context, folder);
    batchStart = true;
}

OGWebsiteExporter::Worker::Pipeline::Outcome OGWebsiteExporter::Worker::handleEvent(const OGWebsiteExporterEvent& event)
{
    // A folder that went away (deleted, or its drive unmounted) is not
    // written to again: the exporter stops instead of leaving a partial site
    // where the folder was. The event stays queued; shutdown decides what survives.
    if (batchStart && !isExportFolder(folder)) {
        // Set before the stop, so that workerDidFinish already sees it and does not write the
        // index.
        folderLost = true;
        OGLog(lcInterchange(), "The website export folder \"%1\" is gone; the export stops.", folder);
        // Queued to the exporter's thread because handleFolderLost stops the very pipeline this
        // worker runs in. With the exporter as context object, the call is dropped if the exporter
        // is destroyed first.
        QMetaObject::invokeMethod(
            &exporter, [exporter = &exporter] { exporter->handleFolderLost(); }, Qt::QueuedConnection);
        return Pipeline::Outcome::Stop;
    }
    // The check reads the version file, so it is made once for a batch: 200 queued events cost one
    // read, and the next check comes after the queue has drained.
    batchStart = false;
    pipeline.enqueue(turn->handle(event));
    return Pipeline::Outcome::Done;
}

OGWebsiteExporter::Worker::Pipeline::Outcome OGWebsiteExporter::Worker::eventDidEnd(const OGWebsiteExporterEvent&,
                                                                                    bool drained)
{
    // Lets go of the objects loaded for this event, so that a long rebuild does not collect the
    // whole library in memory and the next event reads current values.
    context->reset();
    if (drained) {
        batchStart = true;
        // Flushing only a drained queue means that 200 changed items cause one index write and one
        // tool run. A damaged index queues a rebuild, which starts a new batch.
        if (!turn->flushSiteIndex(!stopping))
            pipeline.enqueue(OGWebsiteExporterEvent(OGWebsiteExporterEvent::UpdateAll));
    }
    return Pipeline::Outcome::Done;
}

void OGWebsiteExporter::Worker::workerDidFinish()
{
    // Writes what a batch cut short by the stop has changed so far, without the tool, so that the
    // stop is not held up. No rebuild can be queued at this point, so damage is noted for shutdown
    // to put into the settings.
    if (!folderLost && !turn->flushSiteIndex(false))
        indexDamaged = true;
    // The turn goes first because it refers to the context.
    turn.reset();
    context.reset();
}

// Called to end the worker while it may be blocked in runIndexTool. It uses the published process
// number, since the QProcess object belongs to the worker's thread.
void OGWebsiteExporter::Worker::workerShouldStop()
{
    // The test for 0 matters: kill with process number 0 would signal the application's own
    // process group.
    if (const qint64 pid = toolPid.load())
        ::kill(pid_t(pid), SIGKILL);
}
