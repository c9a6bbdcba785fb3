#pragma once

#include "platform/core/Error.h"

#include <functional>

class QWidget;

namespace ui {

// Shows an error as people read it: its description, then its failure reason
// and recovery suggestion. As an alert sheet on `window` (returning at once),
// or application-modal when there is no window. `didPresent` runs once the
// person has dismissed it.
void presentError(const Error& error, QWidget* window = nullptr, std::function<void()> didPresent = {});

} // namespace ui
