#pragma once

#include "interchange/OGScriptError.h"

#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <memory>
#include <optional>

class OGItem;
class OGManagedObjectContext;
class QWidget;

// Writes items out as files: one item through a save panel, several into a
// folder chosen in an open panel, a list into a given folder, and the
// script's export command. Each item writes itself (OGItem::exportToFile);
// the exporter picks names and places, makes sure encrypted items can be
// read first, shows progress with a Cancel button and gives each written file
// the item's modification date. Main thread only.
class OGFileExporter
{
public:
    using ItemList = QList<std::shared_ptr<OGItem>>;

    static inline const QString SetFileSystemDateAttributesKey =
        QStringLiteral("OGFileExporterSetFileSystemDateAttributes");
    // Registered only: comments are not written to exported files.
    static inline const QString WriteFinderCommentsKey = QStringLiteral("OGFileExporterWriteFinderComments");

    // Exported items are let go (turned back into faults) after this many.
    static constexpr int FaultingInterval = 50;

    static OGFileExporter& sharedFileExporter();

    // Interactive, through OGExportPanel: a file for one item, a folder for
    // several; a sheet on `editWindow`, else application-modal. Failures are
    // presented where the panel was (or beep); a refused password, or no
    // panel to show, does nothing.
    void exportItem(const std::shared_ptr<OGItem>& item, QWidget* editWindow = nullptr);
    void exportItems(const ItemList& items, QWidget* editWindow = nullptr);
    // Every item of the library, through exportItems() without a window.
    void exportAllItems();

    // Writes the items into the folder under unique names. Nullopt, with the
    // Cocoa cancel error, when a password was refused; otherwise the files
    // written, which after a failure or a cancel are those written before it,
    // with the error in `error`.
    std::optional<QStringList> exportItemsToDirectory(const ItemList& items, const QString& directory,
                                                      Error* error = nullptr);
    // The file written, or the error.
    std::expected<QString, Error> exportItemToDirectory(const std::shared_ptr<OGItem>& item, const QString& directory);

    // The script's export command: the evaluated items (nullopt when the
    // script named none) and the "to" argument (a path, empty when missing).
    // Answers the files written, or the error for the script; nullopt items
    // answer an empty list.
    std::expected<QStringList, OGScriptError> handleExportScriptCommand(const std::optional<ItemList>& targetItems,
                                                                        const QString& exportLocation);

    // The batch itself: writes and reports progress, stops at the first
    // failure (false, `error` set) and at a cancel (true, `error` holding the
    // cancel error). `exported` receives each file written.
    bool exportItems(const ItemList& items, const QString& directory, QStringList* exported, Error* error);
    // One file: the item writes it, then it gets the item's modification date.
    std::expected<void, Error> exportItemToFile(OGItem& item, const QString& path);

private:
    OGFileExporter();

    static bool preflightEncryptionKeyForItem(OGItem& item);
    static bool preflightEncryptionKeyForItems(const ItemList& items);
    static bool commitEditing(const OGItem& item);
    std::expected<QString, OGScriptError> handleExportScriptCommandForItem(const std::shared_ptr<OGItem>& item,
                                                                           const QString& exportLocation);
    std::expected<QStringList, OGScriptError> handleExportScriptCommandForItems(const ItemList& items,
                                                                                const QString& exportLocation);

    std::shared_ptr<OGManagedObjectContext> m_allItemsContext;
};
