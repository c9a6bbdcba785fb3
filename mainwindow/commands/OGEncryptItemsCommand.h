#pragma once

#include "mainwindow/commands/OGCommand.h"

// Encrypts the selected items, or decrypts them, after the master password
// was given. It applies when every selected item can be encrypted and one
// of them is not yet (or, decrypting, is).
class OGEncryptItemsCommand : public OGCommand
{
public:
    explicit OGEncryptItemsCommand(bool encrypting) : m_encrypting(encrypting) {}

    bool isEncrypting() const { return m_encrypting; }
    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

private:
    bool m_encrypting;
};
