#pragma once

#include "mainwindow/commands/OGCommand.h"

#include <QList>
#include <QUrl>

// Asks for files and imports them into the library: the new items join the
// selected folders and are shown.
class OGImportFilesCommand : public OGCommand
{
public:
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // Imports the files, adding the items to the selected folders and
    // revealing them; errors are presented. False when nothing came in.
    static bool importFileURLs(OGItemsSelectionContext& context, const QList<QUrl>& urls);
};
