#pragma once

#include "platform/scripting/ScriptError.h"

#include "platform/core/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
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
//
// An export that would write the secret of a password item in clear warns
// first, once, and lets the user leave the secrets out; such a file is its
// owner's alone. One export asks for the master password at most once,
// however many items and files it writes.
class OGFileExporter
{
public:
    using ItemList = QList<std::shared_ptr<OGItem>>;

    // Whether password items write their secrets. Where nobody could be
    // asked, they are left out.
    enum class Secrets { LeftOut, Included };

    static inline const QString SetFileSystemDateAttributesKey =
        QStringLiteral("OGFileExporterSetFileSystemDateAttributes");
    // Registered only: comments are not written to exported files.
    static inline const QString WriteFinderCommentsKey = QStringLiteral("OGFileExporterWriteFinderComments");

    // Exported items are let go (turned back into faults) after this many.
    static constexpr int FaultingInterval = 50;

    static OGFileExporter& sharedFileExporter();

    // Interactive, through OGExportPanel: a file for one item, a folder for
    // several; a sheet on `editWindow`, else application-modal, after the
    // warning about secrets where it is due. Failures are presented where the
    // panel was (or beep); a cancelled warning, a refused password, or no
    // panel to show, does nothing.
    void exportItem(const std::shared_ptr<OGItem>& item, QWidget* editWindow = nullptr);
    void exportItems(const ItemList& items, QWidget* editWindow = nullptr);
    // Every item of the library, through exportItems() without a window.
    void exportAllItems();

    // Writes the items into the folder under unique names, after the warning
    // about secrets (application-modal) where it is due. Nullopt, with the
    // Cocoa cancel error, when the warning or a password was refused;
    // otherwise the files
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
    std::expected<QStringList, scripting::ScriptError>
    handleExportScriptCommand(const std::optional<ItemList>& targetItems, const QString& exportLocation);

    // The batch itself: writes and reports progress, stops at the first
    // failure (false, `error` set) and at a cancel (true, `error` holding the
    // cancel error). `exported` receives each file written. Warns of nothing:
    // secrets are written only when the caller asked the user.
    bool exportItems(const ItemList& items, const QString& directory, QStringList* exported, Error* error,
                     Secrets secrets = Secrets::LeftOut);
    // One file: the item writes it, then it gets the item's modification date.
    std::expected<void, Error> exportItemToFile(OGItem& item, const QString& path, Secrets secrets = Secrets::LeftOut);

private:
    OGFileExporter();

    // When an item would write a password's secret, asks whether to: a sheet
    // on `window`, else application-modal before this returns. `proceed`
    // hears the choice, and the window while it still stands (else null);
    // nothing does when the user cancelled. Without such an item `proceed`
    // runs at once.
    static void confirmWritingSecrets(const ItemList& items, QWidget* window,
                                      std::function<void(Secrets, QWidget*)> proceed);
    // The same, application-modal; nullopt when cancelled.
    static std::optional<Secrets> confirmWritingSecrets(const ItemList& items);
    // Whether the keys the items need for the export can be had (a prompt
    // may show). Password items need none while their secrets stay out.
    static bool preflightEncryptionKeyForItem(OGItem& item, Secrets secrets);
    static bool preflightEncryptionKeyForItems(const ItemList& items, Secrets secrets);
    static bool commitEditing(const OGItem& item);
    std::expected<QString, scripting::ScriptError> handleExportScriptCommandForItem(const std::shared_ptr<OGItem>& item,
                                                                                    const QString& exportLocation);
    std::expected<QStringList, scripting::ScriptError> handleExportScriptCommandForItems(const ItemList& items,
                                                                                         const QString& exportLocation);

    std::shared_ptr<OGManagedObjectContext> m_allItemsContext;
};
