#include "platform/desktop/DesktopApplications.h"

#include "platform/core/PlugIns.h"
#include "platform/desktop/DesktopApplicationsEngine.h"

#include <QLoggingCategory>

#include <atomic>
#include <mutex>

namespace desktop {

namespace {

Q_LOGGING_CATEGORY(lcApplications, "varnoth.desktop.applications")

// Constant-initialised: the engine registers from a static initializer,
// which may run before any other of this library's.
constinit std::atomic<const DesktopApplicationsEngine*> s_engine{nullptr};

// The registered engine, loading the plug-in that brings it the first time.
std::expected<const DesktopApplicationsEngine*, Error> engine()
{
    if (const auto* registered = DesktopApplicationsEngines::registeredEngine())
        return registered;
    auto loaded = PlugIns::load(QStringLiteral("gio"));
    if (const auto* registered = DesktopApplicationsEngines::registeredEngine(); loaded && registered)
        return registered;
    const QString reason =
        loaded ? QStringLiteral("The plug-in registered no way to find them.") : loaded.error().localizedDescription();
    Error failure =
        Error::withDescription(ApplicationsErrorDomain, ApplicationsUnavailableError,
                               QStringLiteral("The desktop\u2019s applications could not be reached."), reason);
    if (!loaded)
        failure = failure.withUnderlyingError(loaded.error());
    return std::unexpected(failure);
}

// The engine for a question that has an answer without it: none.
const DesktopApplicationsEngine* engineOrNothing()
{
    auto found = engine();
    if (!found) {
        // Said once: the plug-in's outcome is kept for the process.
        static std::once_flag said;
        std::call_once(said, [&] {
            qCWarning(lcApplications).noquote()
                << "No application is offered for any file:" << found.error().debugDescription();
        });
        return nullptr;
    }
    return *found;
}

} // namespace

namespace DesktopApplicationsEngines {

void setEngine(const DesktopApplicationsEngine* engine)
{
    s_engine.store(engine);
}

const DesktopApplicationsEngine* registeredEngine()
{
    return s_engine.load();
}

} // namespace DesktopApplicationsEngines

std::optional<DesktopApplication> defaultApplicationForContentType(const QString& mimeType)
{
    if (mimeType.isEmpty())
        return std::nullopt;
    const auto* found = engineOrNothing();
    return found ? found->defaultApplicationForContentType(mimeType) : std::nullopt;
}

std::optional<DesktopApplication> defaultApplicationForFile(const QString& path)
{
    const auto* found = engineOrNothing();
    return found ? found->defaultApplicationForFile(path) : std::nullopt;
}

std::expected<void, Error> launchApplication(const QString& applicationID, const QList<QUrl>& files)
{
    auto found = engine();
    if (!found)
        return std::unexpected(found.error());
    return (*found)->launchApplication(applicationID, files);
}

} // namespace desktop
