#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/objectstore/Value.h"

#include <QString>

// Opens the new web archive sheet on the context's window; its Add makes
// the archive there and starts its download. The sheet outlives the
// command, so the context must be a QObject (the library window) it can
// watch; any other is refused.
class OGNewWebArchiveCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // A new web archive, placed and shown as a new item is, saved before its
    // download starts. A failed save deletes it again and presents the
    // error: none is returned then, nor when the commit failed.
    static objectstore::ObjectRef makeWebArchive(OGItemsSelectionContext& context, const QString& name,
                                                 const QString& location);
};
