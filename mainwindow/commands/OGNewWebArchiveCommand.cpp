/*
 * Asks for a name and address in a sheet, then turns the answer into a web archive. `perform`
 * reports Done as soon as the sheet is up; the object is made later, when the sheet calls back
 * into `makeWebArchive`, which creates it, saves it and then hands its ID to the download manager.
 */
#include "mainwindow/commands/OGNewWebArchiveCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/commands/OGNewItemCommand.h"

#include "editors/archives/OGNewWebArchiveWindowController.h"
#include "foundation/URLExtensions.h"
#include "interchange/OGDownloadManager.h"
#include "model/OGWebArchive.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>
#include <QPointer>

using namespace objectstore;

ObjectRef OGNewWebArchiveCommand::makeWebArchive(OGItemsSelectionContext& context, const QString& name,
                                                 const QString& location)
{
    auto archive = std::dynamic_pointer_cast<OGWebArchive>(
        OGNewItemCommand::makeObject(context, QStringLiteral("WebArchive"), false));
    if (!archive)
        return {};
    if (!name.isEmpty())
        archive->setName(name);
    if (!context.saveAndPresentError()) {
        // Left behind, the empty archive would be saved later without ever
        // being downloaded.
        ManagedObjectContext* objects = context.managedObjectContext();
        objects->deleteObject(archive);
        objects->processPendingChanges();
        return {};
    }
    // An address that yields no valid URL starts no download, yet the saved archive stays and is
    // returned.
    const auto url = URLWithString(location, true);
    if (url && url->isValid())
        OGDownloadManager::sharedManager().startWebArchiveDownload(*url, archive->objectID());
    return archive;
}

OGCommand::Outcome OGNewWebArchiveCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    // The callback keeps a plain reference to the context, which may be gone by the time the sheet
    // answers. This guarded pointer to the same object turns null then, and the callback does
    // nothing.
    QPointer<QObject> owner(dynamic_cast<QObject*>(&context));
    if (!owner || !context.windowForSheets())
        return Outcome::Refused;
    OGNewWebArchiveWindowController::beginNewWebArchiveSheet(
        context.windowForSheets(), [owner, &context](const QString& name, const QString& location) {
            if (owner)
                makeWebArchive(context, name, location);
        });
    return Outcome::Done;
}
