#pragma once

#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGItem;

namespace objectstore {
class ManagedObjectContext;
class PersistentStoreCoordinator;
} // namespace objectstore

// Keeps a folder of static XHTML pages in step with the library: every item
// that passes the user's filter has a folder "contents/AA/BB/<uuid>" with its
// page and data files, "index.plist" lists them, "site" holds the style
// sheets and scripts, and the index tool ("build-website-index") makes the
// site's index page after every batch of changes. A worker thread with its
// own context does all the writing, fed from the saves on the library's
// coordinator; pending work survives a quit in ".WebsiteExporterEvents.queue".
//
// Password items appear only as a string the page decrypts with the export
// password (kept in the keychain); without an export password they are left
// out.
//
// Main thread: start, stop, the settings and the folder. The worker touches
// the folder and the site index only while running.
class OGWebsiteExporter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    // Settings (the application's user defaults).
    static inline const QString EnabledKey = QStringLiteral("OGWebsiteExporterEnabled");
    // The export folder's path, stored as UTF-8 data.
    static inline const QString DirectoryBookmarkKey = QStringLiteral("OGWebsiteExporterDirectoryBookmark");
    static inline const QString DirectoryURLKey = QStringLiteral("OGWebsiteExporterDirectoryURL");
    static inline const QString ExporterModeKey = QStringLiteral("OGWebsiteExporterExporterMode");
    static inline const QString TagMatchingModeKey = QStringLiteral("OGWebsiteExporterTagMatchingMode");
    static inline const QString TagNamesKey = QStringLiteral("OGWebsiteExporterTagNames");
    static inline const QString ExportAdditionalMetadataKey =
        QStringLiteral("OGWebsiteExporterExportAdditionalMetadata");
    static inline const QString IndexToolOverridePathKey = QStringLiteral("OGWebsiteExporterIndexToolOverridePath");
    // Set when the site must be made again at the next start (the export
    // password changed while stopped, or the folder was lost while running).
    static inline const QString RebuildAtNextStartKey = QStringLiteral("OGWebsiteExporterRebuildAtNextStart");

    // Errors, in "OGErrorDomain".
    static inline const QString ErrorDomain = QStringLiteral("OGErrorDomain");
    static constexpr qint64 TemplateSyntaxError = 6200;
    static constexpr qint64 TemplateUnknownVariableError = 6201;
    static constexpr qint64 StartupError = 6400;
    static constexpr qint64 ImageDataMissingError = 6402;
    // The recovery options of StartupError.
    static constexpr int ChooseNewFolderOption = 0;
    static constexpr int TurnOffOption = 1;

    // Start options.
    enum StartupOption : int {
        NoOptions = 0,
        RebuildSite = 1,
    };

    // The filter ("OGWebsiteExporterExporterMode" and
    // "OGWebsiteExporterTagMatchingMode").
    enum ExporterMode : int {
        ExportAllItems = 0,
        ExportTaggedItems = 2,
    };
    enum TagMatchingMode : int {
        MatchNoItems = 0,
        MatchAllTags = 1,
        MatchAnyTag = 2,
    };

    static inline const QString VersionFileName = QStringLiteral(".version.plist");
    static inline const QString SiteIndexFileName = QStringLiteral("index.plist");
    static inline const QString EventQueueFileName = QStringLiteral(".WebsiteExporterEvents.queue");
    static inline const QString SiteContentFolderName = QStringLiteral("site");
    static inline const QString ContentsFolderName = QStringLiteral("contents");
    static inline const QString FolderType = QStringLiteral("com.orlenwick.varnoth.OGWebsiteExporterFolderType");
    static constexpr qint64 CurrentSiteVersion = 8;
    static constexpr int UpdateAllDelayMs = 2000;
    // How long the worker lets the index tool run before ending it.
    static constexpr int IndexToolTimeoutMs = 60000;
    static constexpr int RebuildPageSize = 500;

    // The exporter of the store manager's library, made on first use.
    static OGWebsiteExporter& sharedWebsiteExporter();
    // For tests: stops and forgets the shared exporter.
    static void resetSharedWebsiteExporter();

    // The application's start-up: starts the shared exporter (options 0) when
    // the feature is on; a failure, or a folder lost later, goes to the error
    // presenter. The quit stops it (stopWithApplication).
    static void startWithApplication();
    static void stopWithApplication();
    // Shows a start-up failure with its recovery choices and runs the one
    // chosen. The panel library installs the real one (OGWayfoldRecoverer);
    // until then the error goes to the log.
    using ErrorPresenter = std::function<void(const Error& error, OGWebsiteExporter& exporter)>;
    static void setErrorPresenter(ErrorPresenter presenter);

    // An exporter of another stack and resource folders (tests, bench). Empty
    // folder arguments mean the application's own.
    struct Configuration
    {
        std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
        QString templatesFolder;   // holds the *.tmpl files
        QString siteContentFolder; // copied whole to "site"
        QString indexToolPath;     // "build-website-index"; empty: the application's
        int updateAllDelayMs = UpdateAllDelayMs;
        // What the delay runs on; the system's clock when null.
        std::shared_ptr<Clock> clock;
        int indexToolTimeoutMs = IndexToolTimeoutMs;
        // A rebuild takes the library's items this many at a time, in uuid
        // order, so that it never holds work for the whole library.
        int rebuildPageSize = RebuildPageSize;
    };
    explicit OGWebsiteExporter(Configuration configuration, QObject* parent = nullptr);
    ~OGWebsiteExporter() override;

    // The switch of the run-time debug settings and "OGWebsiteExporterEnabled".
    static bool isEnabled();
    static void setEnabled(bool enabled);

    bool isRunning() const;
    // Nothing queued and the worker between events (tests and bench wait on it).
    bool isIdle() const;

    // Prepares the folder and starts the worker. Options: RebuildSite. A
    // folder that cannot be prepared is StartupError with the folder's
    // problem underneath (and its recovery options). Refused while the
    // run-time switch for website export is off.
    std::expected<void, Error> startupWithOptions(int options);
    // Stops the worker after its current event (ending a running index tool),
    // saves pending events and forgets the password, folder and index.
    void shutdown();

    // ~/Sites/Varnoth when it does not exist yet or is an export folder;
    // empty otherwise.
    static QString defaultWebSiteExporterLocation();
    // The folder stored in the settings; empty without an error when none is.
    static std::expected<QString, Error> websiteExporterLocation();
    // Stores `path` as the folder and writes its version file. Refused while
    // running (OSStatus -50).
    std::expected<void, Error> changeWebsiteExporterLocation(const QString& path);

    // While running: the folder and its files.
    QString exportDirectoryPath() const;
    QString eventQueuePath() const;
    QString versionInfoPath() const;
    QString siteIndexPath() const;
    // "version" of the running folder's ".version.plist"; 0 when unreadable.
    quint64 websiteVersion() const;
    // The folder's version file says version and folder type as ours.
    static bool isExportFolder(const QString& path);

    // The export password in the keychain; nothing when there is none or it
    // cannot be read.
    static std::optional<QString> exportPassword(bool allowUserInteraction = true);
    // Stores a non-empty password, removes it for an empty one. The site
    // follows: a running exporter rebuilds at once, a stopped one at its next
    // start.
    std::expected<void, Error> setExportPassword(const QString& password);
    // The password the running exporter works with (empty: none).
    QString runningExportPassword() const;

    // The filter.
    static int exporterMode();
    static void setExporterMode(int mode);
    static int tagMatchingMode();
    static void setTagMatchingMode(int mode);
    static QStringList tagNames();
    static void setTagNames(const QStringList& names);
    static bool exportAdditionalMetadata();
    static void setExportAdditionalMetadata(bool export_);
    // Whether an item goes on the site under the current settings and password.
    bool shouldIncludeItemInExportedWebsite(const OGItem& item) const;

    // The exporter's error for `code`: StartupError with its description,
    // suggestion and recovery options; ImageDataMissingError with its
    // description; any other code only `underlying`.
    static Error errorWithCode(qint64 code, const std::optional<Error>& underlying = std::nullopt);

signals:
    void runningChanged(bool running);
    // The folder was lost while running (deleted, or its drive unmounted):
    // the exporter stopped without writing there, and `error` is StartupError
    // with its recovery options. Main thread.
    void stoppedWithError(const Error& error);

private:
    struct Worker;
    std::unique_ptr<Worker> d;
    void handleFolderLost();
    static void presentError(const Error& error, OGWebsiteExporter& exporter);
};
