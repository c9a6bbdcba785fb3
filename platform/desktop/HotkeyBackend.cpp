/*
 * Chooses the hot-key backend from the session's environment variables. X11 creates its key grabs
 * directly, while Wayland depends on a maker that has to be installed before makeHotkeyBackend()
 * is called; otherwise the result is null.
 */
#include "platform/desktop/HotkeyBackend.h"

#include "platform/desktop/X11HotkeyGrabs.h"

namespace desktop {

namespace hotkeybackend {
HotkeyBackendMaker& waylandMaker()
{
    // Built on the first call, so it is ready even for a caller running during static
    // initialisation.
    static HotkeyBackendMaker maker;
    return maker;
}
} // namespace hotkeybackend

SessionKind sessionKind(const QProcessEnvironment& environment)
{
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    if (type == QLatin1String("wayland"))
        return SessionKind::Wayland;
    if (type == QLatin1String("x11"))
        return SessionKind::X11;
    // Asked before DISPLAY, because a Wayland session with XWayland sets both.
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return SessionKind::Wayland;
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return SessionKind::X11;
    return SessionKind::Other;
}

void setWaylandHotkeyBackendMaker(HotkeyBackendMaker maker)
{
    hotkeybackend::waylandMaker() = std::move(maker);
}

std::unique_ptr<HotkeyBackend> makeHotkeyBackend()
{
    switch (sessionKind()) {
    case SessionKind::X11:
        return X11HotkeyGrabs::create();
    case SessionKind::Wayland:
        if (const auto& maker = hotkeybackend::waylandMaker())
            return maker();
        return nullptr;
    case SessionKind::Other:
        break;
    }
    return nullptr;
}

} // namespace desktop
