/*
 * Finds the desktop application for each selected item, names it in the menu, and on request
 * exports the items to files and opens them. `validate` and `perform` work independently: the
 * first looks only at which viewers exist, the second exports whatever is selected and leaves
 * matching files to viewers to the helper it calls last.
 */
#include "mainwindow/commands/OGOpenInExternalViewerCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "editors/OGExternalViewer.h"
#include "foundation/OGLog.h"
#include "interchange/OGFileExporter.h"
#include "model/OGItem.h"
#include "platform/core/Error.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QHash>
#include <QUrl>

std::optional<desktop::DesktopApplication>
OGOpenInExternalViewerCommand::externalViewerForSelectedItems(const OGItemsSelectionContext& context, bool* allHaveOne)
{
    // Cleared up front, so that the early returns below, for no items or an item without a viewer,
    // leave it false.
    if (allHaveOne)
        *allHaveOne = false;
    const auto items = OGCommandItems(context.selectedItems());
    if (items.isEmpty())
        return std::nullopt;
    // Items of one kind share their file type: ask the desktop once per type.
    QHash<QString, std::optional<desktop::DesktopApplication>> byType;
    std::optional<desktop::DesktopApplication> shared;
    bool several = false;
    for (const auto& item : items) {
        const QString type = item->externalViewerContentType();
        auto found = byType.constFind(type);
        if (found == byType.constEnd())
            found = byType.insert(type, OGExternalViewerForItem(*item));
        if (!found.value())
            return std::nullopt;
        // Each viewer is compared with the first one found. Viewers A, A, B set `several`, and the
        // result is then empty although `allHaveOne` is true; `validate` stays enabled in that
        // case and shows the general text.
        if (!shared)
            shared = found.value();
        else if (shared->id != found.value()->id)
            several = true;
    }
    if (allHaveOne)
        *allHaveOne = true;
    return several ? std::nullopt : shared;
}

void OGOpenInExternalViewerCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    bool allHaveOne = false;
    const auto viewer = externalViewerForSelectedItems(context, &allHaveOne);
    item.enabled = allHaveOne;
    item.text = viewer ? ui::localizedFormat(QStringLiteral("View with %@"), viewer->name)
                       : OGCommandText("View with External Viewer");
    item.icon = viewer && !item.inMainMenu ? viewer->icon : QIcon();
}

OGCommand::Outcome OGOpenInExternalViewerCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const auto items = OGCommandItems(context.selectedItems());
    if (items.isEmpty())
        return Outcome::Refused;
    // The files stay for the viewer after the command, in a folder of the
    // user's own (never the shared /tmp), removed when the application quits.
    const auto folder = OGMakeExternalViewerExportFolder();
    if (!folder) {
        ui::presentError(folder.error());
        return Outcome::Stopped;
    }
    Error error;
    const std::optional<QStringList> exported =
        OGFileExporter::sharedFileExporter().exportItemsToDirectory(items, *folder, &error);
    // An error that is set counts as a failure even if paths came back. A cancelled export ends
    // the command too, but without a message.
    if (!exported || !error.domain().isEmpty()) {
        if (!OGIsCancellation(error) && !error.domain().isEmpty())
            ui::presentError(error);
        return Outcome::Stopped;
    }
    // The two lists are handed on together, so there must be one path for each item: three items
    // with two paths are logged and refused before anything opens.
    if (exported->size() != items.size()) {
        OGLog(QStringLiteral("[selectedItems count] != [exportedItems count]"));
        return Outcome::Refused;
    }
    QList<QUrl> files;
    for (const QString& path : *exported)
        files.append(QUrl::fromLocalFile(path));
    return OGOpenFilesWithExternalViewers(items, files) ? Outcome::Done : Outcome::Refused;
}
