#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace ui {

// Dialogs attached to a window: window-modal, one at a time per window.
class Sheet
{
public:
    static constexpr int OK = 1;
    static constexpr int Cancel = 0;
    // A window whose sheets drop from lower than its top edge (below a header
    // of its own) answers this property with how much lower, in pixels; it
    // is read each time a sheet is placed.
    static constexpr const char* TopOffsetProperty = "sheetTopOffset";

    using DidEnd = std::function<void(int code)>;

    // Shows `dialog` as the sheet of `window`'s top-level window and returns at
    // once. When the window shows a sheet already, this one waits until that
    // one has ended. The dialog's accept() ends it with 1, reject() with 0,
    // done(code) with that code; `didEnd` hears the code, and the dialog is
    // deleted afterwards. Without a window the dialog runs application-modal.
    static void begin(QDialog* dialog, QWidget* window, DidEnd didEnd = {});
    // Ends the sheet with `code` (a waiting one too, which is then never shown).
    static void end(QDialog* dialog, int code);
    // The sheet the window shows now, or null.
    static QDialog* attachedSheet(QWidget* window);
};

// Runs `dialog` application-modal and answers the code it ended with (1 OK,
// 0 Cancel, or the dialog's own). The caller keeps the dialog and reads it.
int runModal(QDialog* dialog);

} // namespace ui
