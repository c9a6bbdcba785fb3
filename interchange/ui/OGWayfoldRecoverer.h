#pragma once

#include "platform/core/Error.h"

class OGWebsiteExporter;

// The recovery of the website exporter's StartupError. Option 1 turns the
// feature off; option 0 shows a folder panel (not blocking): a confirmed
// folder becomes the export folder and the exporter starts rebuilding; a
// cancelled panel leaves the feature off.
class OGWayfoldRecoverer
{
public:
    // How the exporter presents its start-up failures once installed as its
    // error presenter: through presentErrorWithRecovery().
    static void presentExporterError(const Error& error, OGWebsiteExporter& exporter);

    // True only when a folder was taken before the panel call returned. The
    // exporter is the shared one unless given.
    static bool attemptRecoveryFromError(const Error& error, int optionIndex, OGWebsiteExporter* exporter = nullptr);
    // Shows the error application-modal with one button per option and runs
    // the chosen recovery; answers what the recovery answered.
    static bool presentErrorWithRecovery(const Error& error, OGWebsiteExporter* exporter = nullptr);
};
