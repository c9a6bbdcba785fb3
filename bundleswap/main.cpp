// bundleswap: replaces an installed copy of Varnoth with a new one.
//
//   bundleswap -pid PID -quitEventClass CODE -quitEventID CODE
//              -srcPath NEW -dstPath INSTALLED -installerPath FILES -relaunch YES|NO
//
// Exits 0 when the new copy is installed, 1 when the update failed, and 2
// when the arguments were refused (then nothing was changed).
#include "bundleswap/BundleSwap.h"
#include "bundleswap/MessageBoxAlerts.h"
#include "bundleswap/StandardErrorAlerts.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <unistd.h>

namespace {

// Message boxes where a person can see them; standard error elsewhere.
bool hasDisplay()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[])
{
    // A session of our own, so that the installer outlives the copy it
    // quits and whatever ends that copy's session.
    (void)::setsid();

    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<bundleswap::SwapAlerts> alerts;
    if (hasDisplay()) {
        application = std::make_unique<QApplication>(argc, argv);
        alerts = std::make_unique<bundleswap::MessageBoxAlerts>();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        alerts = std::make_unique<bundleswap::StandardErrorAlerts>();
    }
    QCoreApplication::setApplicationName(QStringLiteral("bundleswap"));
    bundleswap::BundleSwap swap(*alerts);
    const int status = swap.run(QCoreApplication::arguments().mid(1));
    alerts.reset();
    return status;
}
