#pragma once

#include "platform/desktop/GlobalShortcutsPortal.h"
#include "platform/desktop/HotkeyBackend.h"

#include <QMap>

#include <memory>

namespace desktop {

// The hot keys of a Wayland session, bound as the desktop's global shortcuts
// through its portal: each hot key is a shortcut whose id is its name, with
// its combination as the preferred trigger; the desktop decides the trigger
// and reports it (triggerForName). Changes made in one turn give one bind.
class PortalHotkeyBackend : public HotkeyBackend
{
    Q_OBJECT
public:
    explicit PortalHotkeyBackend(std::unique_ptr<GlobalShortcutsPortal> portal, QObject* parent = nullptr);
    ~PortalHotkeyBackend() override;

    // A backend on the session bus when the bus offers the portal; none otherwise.
    static std::unique_ptr<HotkeyBackend> makeIfOffered();

    Result registerHotkey(const HotkeyRegistration& registration) override;
    void unregisterHotkey(quint32 id) override;

    // The trigger the desktop reports for the hot key of that name; empty
    // while it reports none.
    QString triggerForName(const QString& name) const;
    GlobalShortcutsPortal* portal() const { return m_portal.get(); }

    // The preferred trigger of a combination in the portal's notation; empty
    // for a key without a keysym.
    static QString preferredTrigger(uint32_t keyCode, unsigned modifierFlags);

Q_SIGNALS:
    void triggersChanged();

private:
    void scheduleBind();
    void bind();

    std::unique_ptr<GlobalShortcutsPortal> m_portal;
    QMap<quint32, HotkeyRegistration> m_registrations;
    bool m_bindScheduled = false;
};

} // namespace desktop
