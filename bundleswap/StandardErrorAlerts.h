#pragma once

#include "bundleswap/SwapAlerts.h"

namespace bundleswap {

// Alerts on standard error, for a run without a display. Nobody can dismiss
// a line of text, so a waiting alert counts as dismissed as soon as it is
// written: the wait asks again after its shorter delay.
class StandardErrorAlerts : public SwapAlerts
{
public:
    void reportError(const QString& header, const QString& message, const QString& iconPath) override;
    void showWaitAlert(const QString& header, const QString& message, const QString& button, const QString& iconPath,
                       std::function<void()> dismissed) override;
    void closeWaitAlert() override;
};

} // namespace bundleswap
