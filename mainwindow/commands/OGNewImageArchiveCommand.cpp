/*
 * Collects a name, image bytes and image type through a sheet, then builds the archive from them.
 * perform() returns as soon as the sheet is begun, and makeImageArchive() runs later from the
 * sheet's callback, relying on OGNewItemCommand::makeObject() for insertion, placement and
 * display.
 */
#include "mainwindow/commands/OGNewImageArchiveCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"
#include "mainwindow/commands/OGNewItemCommand.h"

#include "editors/archives/OGNewImageArchiveWindowController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "platform/ui/Sound.h"

#include <QObject>
#include <QPointer>

using namespace objectstore;

ObjectRef OGNewImageArchiveCommand::makeImageArchive(OGItemsSelectionContext& context, const QString& name,
                                                     const QByteArray& imageData, const QString& imageType)
{
    auto archive = std::dynamic_pointer_cast<OGImageArchive>(
        OGNewItemCommand::makeObject(context, QStringLiteral("ImageArchive"), false));
    // Empty when makeObject() made nothing or the object is not an OGImageArchive; the callback
    // then beeps.
    if (!archive)
        return {};
    archive->setName(name);
    archive->setImageType(imageType);
    if (auto blob = archive->blob())
        blob->setData(imageData);
    return archive;
}

OGCommand::Outcome OGNewImageArchiveCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    QPointer<QObject> owner(dynamic_cast<QObject*>(&context));
    if (!owner || !context.windowForSheets())
        return Outcome::Refused;
    OGNewImageArchiveWindowController::beginNewImageArchiveSheet(
        context.windowForSheets(),
        [owner, &context](const QString& name, const QByteArray& imageData, const QString& imageType) {
            // The QPointer turns null once the window is destroyed, and testing it first keeps the
            // captured context reference from being used after that. In that case there is no beep
            // either.
            if (owner && !makeImageArchive(context, name, imageData, imageType))
                ui::beep();
        });
    return Outcome::Done;
}
