/*
 * Lets the user choose files and brings them into the library. The panel's completion turns the
 * chosen paths into URLs and passes them to the static import function, which callers with URLs of
 * their own can use without a panel. That function imports, files the new items in the selected
 * folders and reveals them.
 */
#include "mainwindow/commands/OGImportFilesCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "interchange/OGFileImporter.h"
#include "model/OGItem.h"
#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"

#include <QPointer>

using namespace objectstore;

OGCommand::Outcome OGImportFilesCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    QWidget* window = context.windowForSheets();
    ui::FilePanel* panel = ui::FilePanel::openPanel(window);
    panel->setPrompt(OGCommandText("Import"));
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(true);
    panel->setFilenameFilter(
        [](const QString& path) { return OGFileImporter::sharedFileImporter().panelShouldShowFilename(path); });
    // A context with a window outlives that window's sheets; without one the
    // panel ends before this returns.
    panel->beginSheet(window, [&context, guard = QPointer<QWidget>(window),
                               hadWindow = window != nullptr](ui::FilePanel* panel, int code) {
        // The guarded pointer turns null when its window is destroyed. The separate flag tells
        // that case, where the context may be gone too, from a context that never had a window.
        if (code != 1 || (hadWindow && !guard))
            return;
        QList<QUrl> urls;
        for (const QString& path : panel->paths())
            urls.append(QUrl::fromLocalFile(path));
        // Hidden before the import, which may present an error of its own.
        panel->hide();
        importFileURLs(context, urls);
    });
    return Outcome::Done;
}

bool OGImportFilesCommand::importFileURLs(OGItemsSelectionContext& context, const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    ManagedObjectContext* objects = context.managedObjectContext();
    // Read before the import and the reveal, which may choose another collection.
    const QList<ObjectRef> folders = OGSelectedFolderCollections(context);
    QList<ManagedObjectID> imported;
    Error error;
    if (!OGFileImporter::sharedFileImporter().importFiles(urls, objects, &imported, &error)) {
        // A cancelled import, or an error without a domain, ends quietly; the result is false
        // either way.
        if (!error.domain().isEmpty() && !OGIsCancellation(error))
            ui::presentError(error);
        return false;
    }
    // The importer reports IDs only, so the objects are fetched to be put in folders.
    auto items = objects->fetchObjects(
        FetchRequest(objects->coordinator()->model()->entity(u"Item"), OGPredicateForObjectIDs(imported)));
    if (!items) {
        ui::presentError(items.error());
        return false;
    }
    for (const auto& item : OGCommandItems(*items)) {
        for (const ObjectRef& folder : folders)
            item->addFolderCollectionsObject(folder);
    }
    objects->processPendingChanges();
    context.revealItems(imported);
    return true;
}
