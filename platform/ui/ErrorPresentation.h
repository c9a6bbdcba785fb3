#pragma once

#include "platform/core/Error.h"

class QWidget;

namespace ui {

// Shows an error as people read it: its description, failure reason and
// recovery suggestion. As a sheet on `window`, or application-modal when
// there is no window.
void presentError(const Error& error, QWidget* window = nullptr);

} // namespace ui
