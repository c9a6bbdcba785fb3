#pragma once

#include "mainwindow/commands/OGCommand.h"

// Puts the links of the selected items, or of the selected collections, on
// the clipboard ("Copy Item Link", "Copy Collection Link").
class OGCopyLinksCommand : public OGCommand
{
public:
    enum class Of { Items, Collections };
    explicit OGCopyLinksCommand(Of of) : m_of(of) {}

    void validate(OGItemsSelectionContext& context, ui::ValidatedItem& item) override;
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

private:
    Of m_of;
};
