/*
 * Switches the selected items between encrypted and cleartext, one class serving both directions
 * through its flag. Validation looks at the whole selection, while the action first obtains the
 * key and then changes item by item.
 */
#include "mainwindow/commands/OGEncryptItemsCommand.h"

#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "platform/ui/ValidatedItem.h"

using namespace objectstore;

void OGEncryptItemsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    bool toChange = false;
    for (const ObjectRef& object : context.selectedItems()) {
        auto encryptable = std::dynamic_pointer_cast<OGEncryptableItem>(object);
        if (!encryptable) {
            item.enabled = false;
            return;
        }
        // Encrypting one encrypted and one plain item gives false, then true, so the command
        // applies; two encrypted items leave it false. An empty selection never enters the loop
        // and disables the command too.
        toChange = toChange || encryptable->isEncrypted() != m_encrypting;
    }
    item.enabled = toChange;
}

OGCommand::Outcome OGEncryptItemsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    if (!context.commitEditing())
        return Outcome::Stopped;
    const unsigned reason = m_encrypting ? 2 : 3;
    auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(*context.managedObjectContext(), true);
    if (!key || !OGShouldAllowUserInteraction(key, reason, true, true))
        return Outcome::Stopped;
    for (const ObjectRef& object : context.selectedItems()) {
        auto item = std::dynamic_pointer_cast<OGEncryptableItem>(object);
        if (!item)
            continue;
        // The first failure ends the loop; the items before it stay changed.
        if (!(m_encrypting ? item->encrypt() : item->decrypt()))
            return Outcome::Stopped;
        // Reached only after this item's change succeeded, in either direction; items without a
        // blob have no cache to drop.
        if (auto blob = item->blob())
            blob->discardCleartextDataCache();
    }
    return Outcome::Done;
}
