/*
 * Puts up the file panels for an export and the question asked before passwords are written in
 * clear. makePanel() turns the options into a save or an open panel, which begin() runs as a sheet
 * and runModal() as a modal loop; both hand back the chosen path, or a null string when the user
 * does not confirm. askWithSheet() needs no panel and reports one of three answers to its
 * callback.
 */
#include "interchange/ui/OGExportPanelController.h"

#include "platform/ui/Alert.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"

namespace {

// The warning before secrets go into files in clear. Return chooses to
// leave them out: the answer that cannot be regretted.
ui::Alert secretsAlert()
{
    ui::Alert alert(ui::localizedString(QStringLiteral("Export the passwords in clear text?")),
                    ui::localizedString(QStringLiteral(
                        "Anyone who can read an exported file can read the password in it; files that hold a "
                        "password are made readable by you alone. Leave the passwords out to export only their "
                        "names, locations, accounts and comments.")));
    // askWithSheet() reads the answer from the button order: first leaves out, second includes.
    // Swapping them here alone would export passwords against the user's choice.
    alert.addButton(ui::localizedString(QStringLiteral("Leave Passwords Out")));
    alert.addButton(ui::localizedString(QStringLiteral("Export Passwords")));
    alert.addButton(ui::localizedString(QStringLiteral("Cancel")));
    return alert;
}

} // namespace

OGExportPanelController::OGExportPanelController(const Options& options) : m_options(options) {}

std::unique_ptr<OGExportPanel> OGExportPanelController::create(const Options& options)
{
    return std::make_unique<OGExportPanelController>(options);
}

void OGExportPanelController::askWithSheet(QWidget* window, Answered answered)
{
    // Held weakly, as the window may be destroyed while the sheet is up; the callback then gets
    // null.
    QPointer<QWidget> asked = window;
    // Any code but the first two buttons' counts as Cancel, so an unexpected reply never includes
    // the passwords.
    ui::beginAlertSheet(secretsAlert(), window, [asked, answered = std::move(answered)](const ui::AlertReply& reply) {
        if (reply.code == ui::Alert::FirstButtonReturn)
            answered(SecretsAnswer::LeaveOut, asked);
        else if (reply.code == ui::Alert::SecondButtonReturn)
            answered(SecretsAnswer::Include, asked);
        else
            answered(SecretsAnswer::Cancel, asked);
    });
}

ui::FilePanel* OGExportPanelController::makePanel() const
{
    ui::FilePanel* panel = nullptr;
    if (m_options.choosesFolder) {
        panel = ui::FilePanel::openPanel();
        panel->setCanChooseDirectories(true);
        panel->setCanChooseFiles(false);
        panel->setCanCreateDirectories(true);
    } else {
        panel = ui::FilePanel::savePanel();
        panel->setAllowedFileTypes({m_options.fileType});
        panel->setNameFieldStringValue(m_options.filename);
    }
    // An empty option leaves the panel's own wording in place.
    if (!m_options.message.isEmpty())
        panel->setMessage(m_options.message);
    if (!m_options.prompt.isEmpty())
        panel->setPrompt(m_options.prompt);
    if (!m_options.title.isEmpty())
        panel->setWindowTitle(m_options.title);
    return panel;
}

void OGExportPanelController::begin(QWidget* window, std::function<void(const QString& path)> didEnd)
{
    // Remembered for presentError(); it stays null when only runModal() was used.
    m_window = window;
    makePanel()->beginSheet(window, [didEnd = std::move(didEnd)](ui::FilePanel* ended, int code) {
        // Hidden before the callback runs, so the panel is out of the way of whatever that shows
        // next.
        ended->hide();
        didEnd(code == ui::Sheet::OK ? ended->path() : QString());
    });
}

QString OGExportPanelController::runModal()
{
    const std::unique_ptr<ui::FilePanel> panel(makePanel());
    return panel->runModalPanel() == ui::Sheet::OK ? panel->path() : QString();
}

void OGExportPanelController::presentError(const Error& error)
{
    // An error with an empty domain gets a beep and no alert.
    if (error.domain().isEmpty())
        ui::beep();
    else
        ui::presentError(error, m_window);
}
