#pragma once

class OGItemsArrayController;

// Copying the selected items: the items and the selected collections as
// OGItemsPasteboardRep writes them, for this program and for others.
class OGItemsClipboard
{
public:
    explicit OGItemsClipboard(OGItemsArrayController& list) : m_list(list) {}

    // Whether the selected items have something to put on the clipboard
    // besides the program's own format.
    bool canCopy() const;
    void copy();

private:
    OGItemsArrayController& m_list;
};
