/*
 * Handles a failed start of the website exporter. presentErrorWithRecovery() shows the error and
 * hands the chosen option to attemptRecoveryFromError(), which either turns the feature off or
 * opens a folder panel. The panel's callback changes the export folder, enables the exporter and
 * starts a rebuild. These steps write the same enabled setting, so their order decides which value
 * lasts.
 */
#include "interchange/ui/OGWayfoldRecoverer.h"

#include "interchange/webexport/OGWebsiteExporter.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("OGWebsiteExporter", text);
}

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

} // namespace

void OGWayfoldRecoverer::presentExporterError(const Error& error, OGWebsiteExporter& exporter)
{
    presentErrorWithRecovery(error, &exporter);
}

bool OGWayfoldRecoverer::attemptRecoveryFromError(const Error& error, int optionIndex, OGWebsiteExporter* exporter)
{
    if (!error.is(OGWebsiteExporter::ErrorDomain, OGWebsiteExporter::StartupError))
        return false;
    if (optionIndex != OGWebsiteExporter::ChooseNewFolderOption) {
        OGWebsiteExporter::setEnabled(false);
        defaults().synchronize();
        return false;
    }
    // Shared between this function and the callback, because the callback can run after this
    // function has returned and its locals are gone.
    auto taken = std::make_shared<bool>(false);
    auto* panel = ui::FilePanel::openPanel();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(tr("Choose"));
    if (auto current = OGWebsiteExporter::websiteExporterLocation(); current && !current->isEmpty()) {
        const QFileInfo info(*current);
        // For /data/Site the panel opens in /data with "Site" as the name; a missing parent folder
        // leaves the panel's own starting place.
        if (QFileInfo(info.absolutePath()).isDir())
            panel->setDirectoryPath(info.absolutePath());
        panel->setNameFieldStringValue(info.fileName());
    }
    // Becomes null if the exporter is destroyed while the panel is open, which the callback checks
    // before using it.
    QPointer<OGWebsiteExporter> target = exporter ? exporter : &OGWebsiteExporter::sharedWebsiteExporter();
    panel->beginSheet(nullptr, [taken, target](ui::FilePanel* panel, int code) {
        if (code != 1 || panel->path().isEmpty() || !target)
            return;
        *taken = true;
        if (auto changed = target->changeWebsiteExporterLocation(panel->path()); !changed) {
            ui::presentError(changed.error());
            return;
        }
        // Enabled before the start and taken back if the start fails, so the setting synchronized
        // below matches the outcome.
        OGWebsiteExporter::setEnabled(true);
        if (auto started = target->startupWithOptions(OGWebsiteExporter::RebuildSite); !started) {
            OGWebsiteExporter::setEnabled(false);
            ui::presentError(started.error());
        }
        defaults().synchronize();
    });
    // A panel still open counts as not taken: the feature is off meanwhile, and a later
    // confirmation enables it in the callback.
    if (!*taken)
        OGWebsiteExporter::setEnabled(false);
    defaults().synchronize();
    return *taken;
}

bool OGWayfoldRecoverer::presentErrorWithRecovery(const Error& error, OGWebsiteExporter* exporter)
{
    const std::optional<int> option = ui::presentErrorWithRecoveryOptions(error);
    if (!option)
        return false;
    return attemptRecoveryFromError(error, *option, exporter);
}
