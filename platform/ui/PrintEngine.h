#pragma once

#include "platform/core/Error.h"
#include "platform/ui/PrintOperation.h"

#include <expected>

// What gives PrintOperation its dialog and its printer. Both come from Qt's
// print support, which a start of the program never needs and which costs
// every start its loading, so it lives behind this face: in the program it
// is the "print" plug-in (platform/print/), loaded the first time something
// prints; programs that link it directly register it as they start.
namespace ui {

struct PrintEngine
{
    // Shows the print dialog for `options` on `window` and returns at once.
    // When the person prints, calls `render` with the printer and the scale
    // chosen (as given: PrintOperation makes it usable), then `didEnd` with
    // what `render` answered; when they cancel, only `didEnd`, with false.
    void (*runSheet)(QWidget* window, const PrintOperation::Options& options, PrintOperation::Render render,
                     PrintOperation::DidEnd didEnd);
    // Prints into the PDF file `path` without a dialog: what `render` answered.
    bool (*printToPdf)(const QString& path, const PrintOperation::Options& options,
                       const PrintOperation::Render& render);
};

namespace PrintEngines {

// The engine every print goes to from now on (null: none). Safe from any
// thread; registering the same engine again changes nothing.
void setEngine(const PrintEngine* engine);
// The registered engine, or null while there is none.
const PrintEngine* registeredEngine();
// The registered engine, loading the plug-in that brings it the first time.
std::expected<const PrintEngine*, Error> engine();

} // namespace PrintEngines

} // namespace ui
