// The global hot keys as a fresh launch has them: no hot keys loaded, nothing
// registered, the session's own backend and keyboard layout. Put back when
// the scope begins and when it ends. Declare it after DefaultsServices (or a
// wider scope), so that the hot keys go before the defaults they follow.
//
// `useBackend()` gives the hot-key manager a FakeHotkeyBackend that counts
// what is registered; `useLayout("us")` names keys through that layout
// instead of the session's.
#pragma once

#include "platform/desktop/HotkeyBackend.h"
#include "platform/desktop/KeyboardLayout.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGHotkeyManager.h"
#include "shell/OGKeyboardInfo.h"

#include <QList>
#include <QSet>

#include <memory>
#include <utility>

// A session that takes every combination except those the test says another
// program holds, and remembers what it was asked.
class FakeHotkeyBackend : public desktop::HotkeyBackend
{
public:
    struct Combination
    {
        uint32_t keyCode;
        unsigned modifierFlags;
        bool operator==(const Combination&) const = default;
    };

    Result registerHotkey(const desktop::HotkeyRegistration& registration) override
    {
        ++registrationCount;
        if (heldElsewhere.contains({registration.keyCode, registration.modifierFlags}))
            return Result::Refused;
        registered.append(registration);
        return Result::Registered;
    }
    void unregisterHotkey(quint32 id) override
    {
        registered.removeIf([id](const desktop::HotkeyRegistration& held) { return held.id == id; });
    }
    bool isHeldElsewhere(uint32_t keyCode, unsigned modifierFlags) override
    {
        ++checkCount;
        return heldElsewhere.contains({keyCode, modifierFlags});
    }

    // Presses a registered combination as the session would.
    bool press(uint32_t keyCode, unsigned modifierFlags)
    {
        for (const auto& held : std::as_const(registered)) {
            if (held.keyCode == keyCode && held.modifierFlags == modifierFlags) {
                emit activated(held.id, 0);
                return true;
            }
        }
        return false;
    }

    QList<desktop::HotkeyRegistration> registered;
    QList<Combination> heldElsewhere;
    int registrationCount = 0;
    int checkCount = 0;
};

class HotkeyServices
{
public:
    HotkeyServices() { restore(); }
    ~HotkeyServices() { restore(); }
    HotkeyServices(const HotkeyServices&) = delete;
    HotkeyServices& operator=(const HotkeyServices&) = delete;

    // The manager's next backend is a fake, returned for the test to drive
    // (it lives as long as the shared manager).
    FakeHotkeyBackend* useBackend()
    {
        OGConfigurableHotkeyController::resetSharedHotkeyController();
        OGHotkeyManager::resetSharedManager();
        auto backend = std::make_unique<FakeHotkeyBackend>();
        FakeHotkeyBackend* fake = backend.get();
        auto handOver = std::make_shared<std::unique_ptr<FakeHotkeyBackend>>(std::move(backend));
        OGHotkeyManager::setBackendFactory(
            [handOver]() -> std::unique_ptr<desktop::HotkeyBackend> { return std::move(*handOver); });
        return fake;
    }

    void useLayout(const QString& layout, const QString& variant = {})
    {
        OGKeyboardInfo::setLayoutOverride(desktop::KeyboardLayout::fromNames(layout, variant));
    }

private:
    static void restore()
    {
        OGConfigurableHotkeyController::resetSharedHotkeyController();
        OGHotkeyManager::resetSharedManager();
        OGHotkeyManager::setBackendFactory({});
        OGKeyboardInfo::setLayoutOverride({});
        desktop::KeyboardLayout::resetShared();
    }
};
