#include "platform/desktop/DesktopApplications.h"

namespace desktop {

std::optional<DesktopApplication> defaultApplicationForContentType(const QString&)
{
    return std::nullopt;
}

std::optional<DesktopApplication> defaultApplicationForFile(const QString&)
{
    return std::nullopt;
}

std::expected<void, Error> launchApplication(const QString&, const QList<QUrl>&)
{
    return std::unexpected(Error(QStringLiteral("DesktopErrorDomain"), 1));
}

} // namespace desktop
