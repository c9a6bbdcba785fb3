#pragma once

#include "platform/core/Error.h"

#include <functional>
#include <optional>

class QWidget;

namespace ui {

// Shows an error as people read it: its description, then its failure reason
// and recovery suggestion. As an alert sheet on `window` (returning at once),
// or application-modal when there is no window. `didPresent` runs once the
// person has dismissed it.
void presentError(const Error& error, QWidget* window = nullptr, std::function<void()> didPresent = {});

// The key of an error's recovery options: a list of button titles, in order.
inline const QString LocalizedRecoveryOptionsErrorKey = QStringLiteral("NSLocalizedRecoveryOptions");
// Shows the error application-modal with its recovery options as buttons
// and answers the index of the one chosen; without options it shows OK and
// answers nullopt, as it does when the alert is dismissed otherwise.
std::optional<int> presentErrorWithRecoveryOptions(const Error& error);
// The same as a sheet on `window` (application-modal without one);
// `didChoose` hears the index chosen, or nullopt.
void presentErrorWithRecoveryOptions(const Error& error, QWidget* window,
                                     std::function<void(std::optional<int>)> didChoose);

} // namespace ui
