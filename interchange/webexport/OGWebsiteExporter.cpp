#include "interchange/webexport/OGWebsiteExporter.h"

#include "foundation/ErrorExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "platform/core/UserDefaults.h"
#include "store/OGKeychainManager.h"

#include <QDir>

struct OGWebsiteExporter::Worker
{
    Configuration configuration;
    bool running = false;
};

OGWebsiteExporter& OGWebsiteExporter::sharedWebsiteExporter()
{
    static OGWebsiteExporter exporter(Configuration{});
    return exporter;
}

void OGWebsiteExporter::resetSharedWebsiteExporter() {}

OGWebsiteExporter::OGWebsiteExporter(Configuration configuration, QObject* parent)
    : QObject(parent), d(std::make_unique<Worker>())
{
    d->configuration = std::move(configuration);
}

OGWebsiteExporter::~OGWebsiteExporter() = default;

bool OGWebsiteExporter::isEnabled()
{
    return OGDebugRuntime::sharedRuntime().websiteExportEnabled()
           && UserDefaults::standardUserDefaults().boolForKey(EnabledKey);
}

void OGWebsiteExporter::setEnabled(bool enabled)
{
    UserDefaults::standardUserDefaults().setBool(EnabledKey, enabled);
}

bool OGWebsiteExporter::isRunning() const
{
    return d->running;
}
bool OGWebsiteExporter::isIdle() const
{
    return true;
}

std::expected<void, Error> OGWebsiteExporter::startupWithOptions(int)
{
    return std::unexpected(errorWithCode(StartupError, Error::posix(2)));
}

void OGWebsiteExporter::shutdown() {}

QString OGWebsiteExporter::defaultWebSiteExporterLocation()
{
    return QDir::home().filePath(QStringLiteral("Sites/Varnoth"));
}

std::expected<QString, Error> OGWebsiteExporter::websiteExporterLocation()
{
    return QString::fromUtf8(UserDefaults::standardUserDefaults().dataForKey(DirectoryBookmarkKey));
}

std::expected<void, Error> OGWebsiteExporter::changeWebsiteExporterLocation(const QString& path)
{
    UserDefaults::standardUserDefaults().setObject(DirectoryBookmarkKey, path.toUtf8());
    return {};
}

QString OGWebsiteExporter::exportDirectoryPath() const
{
    return {};
}
QString OGWebsiteExporter::eventQueuePath() const
{
    return {};
}
QString OGWebsiteExporter::versionInfoPath() const
{
    return {};
}
QString OGWebsiteExporter::siteIndexPath() const
{
    return {};
}
quint64 OGWebsiteExporter::websiteVersion() const
{
    return 0;
}
bool OGWebsiteExporter::isExportFolder(const QString&)
{
    return false;
}

std::optional<QString> OGWebsiteExporter::exportPassword(bool allowUserInteraction)
{
    auto password = OGKeychainManager::sharedManager().getWebExporterPassword(allowUserInteraction);
    if (!password)
        return std::nullopt;
    return *password;
}

std::expected<void, Error> OGWebsiteExporter::setExportPassword(const QString& password)
{
    if (password.isEmpty())
        return OGKeychainManager::sharedManager().removeWebExporterPassword();
    return OGKeychainManager::sharedManager().setWebExporterPassword(password);
}

QString OGWebsiteExporter::runningExportPassword() const
{
    return {};
}

int OGWebsiteExporter::exporterMode()
{
    return int(UserDefaults::standardUserDefaults().integerForKey(ExporterModeKey));
}
void OGWebsiteExporter::setExporterMode(int mode)
{
    UserDefaults::standardUserDefaults().setInteger(ExporterModeKey, mode);
}
int OGWebsiteExporter::tagMatchingMode()
{
    return int(UserDefaults::standardUserDefaults().integerForKey(TagMatchingModeKey));
}
void OGWebsiteExporter::setTagMatchingMode(int mode)
{
    UserDefaults::standardUserDefaults().setInteger(TagMatchingModeKey, mode);
}
QStringList OGWebsiteExporter::tagNames()
{
    return UserDefaults::standardUserDefaults().stringArrayForKey(TagNamesKey);
}
void OGWebsiteExporter::setTagNames(const QStringList& names)
{
    UserDefaults::standardUserDefaults().setObject(TagNamesKey, names);
}
bool OGWebsiteExporter::exportAdditionalMetadata()
{
    return UserDefaults::standardUserDefaults().boolForKey(ExportAdditionalMetadataKey);
}
void OGWebsiteExporter::setExportAdditionalMetadata(bool export_)
{
    UserDefaults::standardUserDefaults().setBool(ExportAdditionalMetadataKey, export_);
}

bool OGWebsiteExporter::shouldIncludeItemInExportedWebsite(const OGItem&) const
{
    return false;
}

Error OGWebsiteExporter::errorWithCode(qint64 code, const std::optional<Error>& underlying)
{
    Error error(ErrorDomain, code);
    if (underlying)
        error = error.withUnderlyingError(*underlying);
    return error;
}

bool OGWayfoldRecoverer::attemptRecoveryFromError(const Error&, int)
{
    return false;
}
bool OGWayfoldRecoverer::presentErrorWithRecovery(const Error&)
{
    return false;
}
