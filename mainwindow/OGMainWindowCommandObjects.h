#pragma once

#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGChangeLabelCommand.h"
#include "mainwindow/commands/OGCopyLinksCommand.h"
#include "mainwindow/commands/OGDuplicateItemsCommand.h"
#include "mainwindow/commands/OGEncryptItemsCommand.h"
#include "mainwindow/commands/OGExportItemsCommand.h"
#include "mainwindow/commands/OGMarkAsFlaggedCommand.h"
#include "mainwindow/commands/OGOpenBookmarksCommand.h"
#include "mainwindow/commands/OGOpenInExternalViewerCommand.h"
#include "mainwindow/commands/OGOpenItemsCommand.h"

// The library window's command objects: made with its controller and held
// for its life, since the label command keeps the selection's labels for a
// turn of the event loop.
struct OGMainWindowController::Commands
{
    OGMarkAsFlaggedCommand markAsFlagged;
    OGChangeLabelCommand changeLabel;
    OGEncryptItemsCommand encrypt{true};
    OGEncryptItemsCommand decrypt{false};
    OGOpenItemsCommand openItems;
    OGOpenBookmarksCommand openBookmarks;
    OGOpenInExternalViewerCommand openInExternalViewer;
    OGExportItemsCommand exportItems;
    OGCopyLinksCommand copyItemLinks{OGCopyLinksCommand::Of::Items};
    OGCopyLinksCommand copyCollectionLinks{OGCopyLinksCommand::Of::Collections};
    OGDuplicateItemsCommand duplicateItems;
};
