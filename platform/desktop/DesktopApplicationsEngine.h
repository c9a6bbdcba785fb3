#pragma once

#include "platform/desktop/DesktopApplications.h"

// What finds and starts the desktop's applications for DesktopApplications.h.
// It asks GIO, as the desktop's own file manager does, and GIO (with the
// libraries it brings) is needed only when the user opens a file with
// another application, so it lives behind this face: in the program it is
// the "gio" plug-in, loaded the first time an application is asked for;
// programs that link it directly register it as they start.
//
// Without it, no type has an application and nothing can be launched.
namespace desktop {

struct DesktopApplicationsEngine
{
    std::optional<DesktopApplication> (*defaultApplicationForContentType)(const QString& mimeType);
    std::optional<DesktopApplication> (*defaultApplicationForFile)(const QString& path);
    std::expected<void, Error> (*launchApplication)(const QString& applicationID, const QList<QUrl>& files);
};

namespace DesktopApplicationsEngines {

// The engine every call goes to from now on (null: none). Safe from any
// thread; registering the same engine again changes nothing.
void setEngine(const DesktopApplicationsEngine* engine);
// The registered engine, or null while there is none.
const DesktopApplicationsEngine* registeredEngine();

} // namespace DesktopApplicationsEngines

} // namespace desktop
