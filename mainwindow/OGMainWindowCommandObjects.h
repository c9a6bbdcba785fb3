/*
 * Keeps the library window's command objects as members of one struct, so that the action handlers
 * can refer to the same objects for as long as the controller holds them. registerCommands()
 * creates the struct and hands out references to its members; performCommand() and
 * validateCommand() then run or question those members against a selection context. The selection
 * comes in with each call, so one object can serve the window's own selection, a clicked row or a
 * given list of items.
 */
#pragma once

#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGChangeLabelCommand.h"
#include "mainwindow/commands/OGChangeTagsCommand.h"
#include "mainwindow/commands/OGCopyLinksCommand.h"
#include "mainwindow/commands/OGDeleteCollectionsCommand.h"
#include "mainwindow/commands/OGDeleteItemsCommand.h"
#include "mainwindow/commands/OGDuplicateCollectionsCommand.h"
#include "mainwindow/commands/OGDuplicateItemsCommand.h"
#include "mainwindow/commands/OGEditTagCollectionCommand.h"
#include "mainwindow/commands/OGEmptyTrashCommand.h"
#include "mainwindow/commands/OGEncryptItemsCommand.h"
#include "mainwindow/commands/OGExportItemsCommand.h"
#include "mainwindow/commands/OGImportFilesCommand.h"
#include "mainwindow/commands/OGMarkAsFlaggedCommand.h"
#include "mainwindow/commands/OGMoveToTrashCommand.h"
#include "mainwindow/commands/OGNewFolderCollectionCommand.h"
#include "mainwindow/commands/OGNewImageArchiveCommand.h"
#include "mainwindow/commands/OGNewItemCommand.h"
#include "mainwindow/commands/OGNewTagCollectionCommand.h"
#include "mainwindow/commands/OGNewWebArchiveCommand.h"
#include "mainwindow/commands/OGOpenBookmarksCommand.h"
#include "mainwindow/commands/OGOpenInExternalViewerCommand.h"
#include "mainwindow/commands/OGOpenItemsCommand.h"
#include "mainwindow/commands/OGRenameCommand.h"

#include "model/OGPassword.h"

// The library window's command objects: made with its controller and held
// for its life, since the label command keeps the selection's labels for a
// turn of the event loop.
struct OGMainWindowController::Commands
{
    OGMarkAsFlaggedCommand markAsFlagged;
    OGChangeLabelCommand changeLabel;
    // One class does both directions, told apart by the flag given here.
    OGEncryptItemsCommand encrypt{true};
    OGEncryptItemsCommand decrypt{false};
    OGOpenItemsCommand openItems;
    OGOpenBookmarksCommand openBookmarks;
    OGOpenInExternalViewerCommand openInExternalViewer;
    OGExportItemsCommand exportItems;
    // What the links are made from is fixed at construction, so the caller picks the list by
    // picking the object.
    OGCopyLinksCommand copyItemLinks{OGCopyLinksCommand::Of::Items};
    OGCopyLinksCommand copyCollectionLinks{OGCopyLinksCommand::Of::Collections};
    OGDuplicateItemsCommand duplicateItems;
    OGDuplicateCollectionsCommand duplicateCollections;
    OGChangeTagsCommand changeTags;
    OGImportFilesCommand importFiles;

    // Also decides whether Move to Trash is enabled, in validateCommand(); moveToTrash below does
    // the work.
    OGDeleteItemsCommand deleteItems;
    OGMoveToTrashCommand moveToTrash;
    OGEmptyTrashCommand emptyTrash;
    OGDeleteCollectionsCommand deleteCollections;
    OGRenameCommand renameItem{OGItemsSelectionContext::Names::OfItems};
    OGRenameCommand renameCollection{OGItemsSelectionContext::Names::OfCollections};
    OGEditTagCollectionCommand editTagCollection;

    // The argument is the entity name, so a further kind of item takes another instance here and a
    // send() in registerCommands().
    OGNewItemCommand newNote{QStringLiteral("Note")};
    OGNewItemCommand newWebBookmark{QStringLiteral("WebBookmark")};
    OGNewItemCommand newSerialNumber{QStringLiteral("SerialNumber")};
    OGNewItemCommand newPassword{OGPassword::EntityName};
    OGNewImageArchiveCommand newImageArchive;
    OGNewWebArchiveCommand newWebArchive;
    OGNewFolderCollectionCommand newFolderCollection;
    OGNewTagCollectionCommand newTagCollection;
};
