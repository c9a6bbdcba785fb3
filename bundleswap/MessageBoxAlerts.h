#pragma once

#include "bundleswap/SwapAlerts.h"

#include <QPointer>

class QMessageBox;

namespace bundleswap {

// Alerts as message boxes, for a run with a display.
class MessageBoxAlerts : public SwapAlerts
{
public:
    ~MessageBoxAlerts() override;

    void reportError(const QString& header, const QString& message, const QString& iconPath) override;
    void showWaitAlert(const QString& header, const QString& message, const QString& button, const QString& iconPath,
                       std::function<void()> dismissed) override;
    void closeWaitAlert() override;

private:
    QPointer<QMessageBox> m_waitAlert;
};

} // namespace bundleswap
