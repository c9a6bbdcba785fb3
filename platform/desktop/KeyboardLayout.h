#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace desktop {

// The keyboard layout that names our hot keys' keys: the X server's own (read
// again when the server announces a new keyboard or keymap), else the one
// XKB_DEFAULT_RULES/MODEL/LAYOUT/VARIANT/OPTIONS name, else "us". Keys are
// Linux evdev codes (linux/input-event-codes.h); the X key code is the evdev
// code plus 8.
//
// Main thread only.
class KeyboardLayout : public QObject
{
    Q_OBJECT
public:
    enum class Source { XServer, Names };

    // The process-wide layout, made on first use.
    static KeyboardLayout& shared();
    // For tests: forgets the shared layout (the next use reads it again).
    static void resetShared();

    // A layout made from names (empty ones take the XKB_DEFAULT_* variable,
    // then xkbcommon's own default); without a usable layout, "us".
    static std::unique_ptr<KeyboardLayout> fromNames(const QString& layout, const QString& variant = {});

    ~KeyboardLayout() override;

    Source source() const { return m_source; }
    bool isValid() const;
    // Grows by one each time the layout is read again.
    quint64 generation() const { return m_generation; }

    // The keysym of the key with no modifier held, Num Lock on (so the keypad
    // gives its digits), in the first group; 0 for no keysym or a code beyond
    // the layout.
    uint32_t keysym(uint32_t evdevCode);
    // The evdev code of the first key whose plain keysym (as above) is
    // `keysym`, else of the first key that gives it on another level (Shift);
    // none when no key gives it.
    std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym);

    // The character a keysym types; 0 for none.
    static uint32_t characterForKeysym(uint32_t keysym);
    // The keysym that types a character; 0 for none.
    static uint32_t keysymForCharacter(uint32_t character);

    // Reads the layout again now (normally when the X server announces a change).
    void reload();

signals:
    void layoutChanged();

private:
    class Private;
    explicit KeyboardLayout(std::unique_ptr<Private> d, Source source);
    void ensureCurrent();

    std::unique_ptr<Private> d;
    Source m_source;
    quint64 m_generation = 0;
};

} // namespace desktop
