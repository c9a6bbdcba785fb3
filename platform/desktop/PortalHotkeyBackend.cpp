/*
 * Turns hot key registrations into desktop shortcuts. Registering or unregistering only changes
 * the map and schedules one bind on the event loop; that bind then hands the portal the whole
 * current set, with triggers worked out from the keyboard layout at that moment. Activations come
 * back by name and are mapped to the registration's id.
 */
#include "platform/desktop/PortalHotkeyBackend.h"

#include "platform/desktop/KeyboardLayout.h"
#include "platform/desktop/WindowActivation.h"

#include <QTimer>

#include <xkbcommon/xkbcommon.h>

namespace desktop {

PortalHotkeyBackend::PortalHotkeyBackend(std::unique_ptr<GlobalShortcutsPortal> portal, QObject* parent)
    : HotkeyBackend(parent), m_portal(std::move(portal))
{
    connect(m_portal.get(), &GlobalShortcutsPortal::triggersChanged, this, &PortalHotkeyBackend::triggersChanged);
    connect(m_portal.get(), &GlobalShortcutsPortal::activated, this,
            [this](const QString& name, quint64, const QString& activationToken) {
                // The desktop's token lets the window the hot key shows come forward.
                useActivationToken(activationToken);
                // The portal knows shortcuts by name, callers by id. The map is ordered by id, so
                // of two registrations with one name the lowest id fires. The portal's number is
                // not used; the time sent on is 0.
                for (auto it = m_registrations.cbegin(); it != m_registrations.cend(); ++it) {
                    if (it->name == name) {
                        Q_EMIT activated(it.key(), 0);
                        return;
                    }
                }
            });
}

PortalHotkeyBackend::~PortalHotkeyBackend() = default;

std::unique_ptr<HotkeyBackend> PortalHotkeyBackend::makeIfOffered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!GlobalShortcutsPortal::isOffered(bus))
        return nullptr;
    return std::make_unique<PortalHotkeyBackend>(std::make_unique<GlobalShortcutsPortal>(bus));
}

QString PortalHotkeyBackend::preferredTrigger(uint32_t keyCode, unsigned modifierFlags)
{
    const uint32_t keysym = KeyboardLayout::shared().keysym(keyCode);
    if (keysym == 0)
        return {};
    char name[64] = {};
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return {};
    // The arguments are Control, Alt, Shift and Meta, on the same bits
    // X11HotkeyGrabs::x11Modifiers reads.
    return GlobalShortcutsPortal::triggerString(modifierFlags & 0x100000, modifierFlags & 0x80000,
                                                modifierFlags & 0x20000, modifierFlags & 0x40000,
                                                QString::fromLatin1(name));
}

HotkeyBackend::Result PortalHotkeyBackend::registerHotkey(const HotkeyRegistration& registration)
{
    if (registration.name.isEmpty())
        return Result::Failed;
    // An id already present is replaced. Registered means recorded here: the bind comes later, so
    // its outcome is not part of this result.
    m_registrations.insert(registration.id, registration);
    scheduleBind();
    return Result::Registered;
}

void PortalHotkeyBackend::unregisterHotkey(quint32 id)
{
    if (m_registrations.remove(id))
        scheduleBind();
}

QString PortalHotkeyBackend::triggerForName(const QString& name) const
{
    return m_portal->triggers().value(name);
}

void PortalHotkeyBackend::scheduleBind()
{
    if (std::exchange(m_bindScheduled, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the bind, so that a change made during it schedules another one.
        m_bindScheduled = false;
        bind();
    });
}

void PortalHotkeyBackend::bind()
{
    QList<GlobalShortcutsPortal::Shortcut> shortcuts;
    for (const HotkeyRegistration& registration : std::as_const(m_registrations))
        shortcuts.append({registration.name, registration.description,
                          preferredTrigger(registration.keyCode, registration.modifierFlags)});
    m_portal->bindShortcuts(shortcuts);
}

} // namespace desktop
