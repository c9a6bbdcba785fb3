#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/Value.h"

#include <QByteArray>
#include <QString>

// Opens the new image archive sheet on the context's window; its Add makes
// the archive there. The sheet outlives the command, so the context must
// be a QObject (the library window) it can watch; any other is refused.
class OGNewImageArchiveCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // A new image archive of the image's bytes, placed and shown as a new
    // item is; none when the edit in progress could not be committed.
    static objectstore::ObjectRef makeImageArchive(OGItemsSelectionContext& context, const QString& name,
                                                   const QByteArray& imageData, const QString& imageType);
};
