#pragma once

#include "model/OGBlobBasedItem.h"

#include "platform/core/Error.h"
#include "platform/scripting/ScriptError.h"

#include <expected>

// The item kinds whose blob can be encrypted under the master key: notes and
// the three archives. Encrypting replaces the item's plain blob by a new one
// bound to the default key (its text record goes with the old blob, so no
// plain text stays behind for the store or the index); decrypting does the
// reverse.
//
// Every operation also exists as a class function on any blob-based item, so
// that a kind still deriving from OGBlobBasedItem directly works the same.
// Results: true when the item is (or stays) in the state asked for.
class OGEncryptableItem : public OGBlobBasedItem
{
public:
    bool encrypt() { return encryptWithReason(2); }
    bool decrypt() { return decryptWithReason(3); }
    bool encryptWithReason(unsigned requestReason) { return encryptItem(*this, requestReason); }
    bool decryptWithReason(unsigned requestReason) { return decryptItem(*this, requestReason); }
    bool decryptForViewing() { return decryptItemForViewing(*this); }
    bool autodecryptForViewing() { return autodecryptItemForViewing(*this); }
    bool autodecryptForScripting() { return autodecryptItemForScripting(*this); }
    std::expected<void, Error> decryptForExporting() { return decryptItemForExporting(*this); }
    std::expected<void, scripting::ScriptError> handleEncryptScriptCommand()
    {
        return handleEncryptScriptCommandForItem(*this);
    }
    std::expected<void, scripting::ScriptError> handleDecryptScriptCommand()
    {
        return handleDecryptScriptCommandForItem(*this);
    }

    // Reasons 2 (interface) and 4 (script); the default key is made when
    // there is none. False, with the item unchanged, when no key is given.
    static bool encryptItem(OGBlobBasedItem& item, unsigned requestReason);
    // Reasons 3 (interface) and 5 (script).
    static bool decryptItem(OGBlobBasedItem& item, unsigned requestReason);
    static bool decryptItemForViewing(OGBlobBasedItem& item);
    // Without a prompt, only when the keychain may be used for viewing and
    // encrypted items open by themselves.
    static bool autodecryptItemForViewing(OGBlobBasedItem& item);
    // Without a prompt, only when scripts may read encrypted items.
    static bool autodecryptItemForScripting(OGBlobBasedItem& item);
    // The Cocoa cancellation error when the item cannot be opened.
    static std::expected<void, Error> decryptItemForExporting(OGBlobBasedItem& item);
    // Nothing to do when already encrypted or when no master password was
    // ever set (a script does not set one up): success. -128 when the
    // password is refused, -10000 when encrypting fails.
    static std::expected<void, scripting::ScriptError> handleEncryptScriptCommandForItem(OGBlobBasedItem& item);
    static std::expected<void, scripting::ScriptError> handleDecryptScriptCommandForItem(OGBlobBasedItem& item);
    // A duplicate's blob takes the source blob's key and content.
    static void copyBlobFromItem(OGBlobBasedItem& target, const OGBlobBasedItem& source);

protected:
    void didCopyPropertiesFromSourceObject(const OGManagedObject& source) override;
};
