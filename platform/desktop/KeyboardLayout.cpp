/*
 * Translates between evdev key codes, keysyms and characters with libxkbcommon, using the X
 * server's keymap or one compiled from layout names. A native event filter hears of keyboard
 * changes and calls reload(), which only marks the keymap dirty; keysym() and keyCodeForKeysym()
 * then read it again through ensureCurrent(). Each new keymap goes through takeKeymap(), which
 * also empties the reverse table, so that the table never outlives the keymap it was made from.
 */
#include "platform/desktop/KeyboardLayout.h"

#include "platform/core/SharedInstance.h"
#include "platform/desktop/X11Session.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QHash>

#include <cstdlib>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace desktop {

namespace keyboardlayout {

// Key codes beyond this are not keys of any keyboard we name (X key codes stop
// at 255).
constexpr uint32_t HighestEvdevCode = 247;
// The XKB extension's events of a new keyboard and a new keymap.
constexpr uint8_t XkbNewKeyboardNotify = 0;
constexpr uint8_t XkbMapNotify = 1;

// The first event number of the XKB extension on `connection`; 0 without it.
uint8_t firstXkbEvent(xcb_connection_t* connection)
{
    static const char name[] = "XKEYBOARD";
    // Waits for the server's reply, which the caller owns and must free. The length leaves out the
    // terminating zero.
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(sizeof name - 1), name), nullptr);
    const uint8_t first = reply && reply->present ? reply->first_event : 0;
    std::free(reply);
    return first;
}

// Each unique_ptr owns one reference, and its deleter gives that one back. A state holds its own
// reference to its keymap, so replacing the keymap before the state is fine.
struct KeymapDeleter
{
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter
{
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ContextDeleter
{
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// Ended with the other shared services: it filters the application's native events.
constinit SharedInstance<KeyboardLayout> sharedLayout;

// Hears the X server announce another keyboard or keymap on Qt's connection
// (which already asks for these events) and has the shared layout read again.
class ChangeFilter : public QAbstractNativeEventFilter
{
public:
    explicit ChangeFilter(uint8_t firstXkbEvent) : m_firstXkbEvent(firstXkbEvent) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client; 162 and 34 are the same event
        // type.
        const uint8_t type = event->response_type & 0x7F;
        bool changed = type == XCB_MAPPING_NOTIFY;
        // All XKB events share one event number. A stored 0 means there is no extension and must
        // be ruled out first, or events of type 0 would match.
        if (m_firstXkbEvent && type == m_firstXkbEvent) {
            // The XKB event's own kind is the second byte.
            const uint8_t xkbType = event->pad0;
            changed = xkbType == XkbNewKeyboardNotify || xkbType == XkbMapNotify;
        }
        if (KeyboardLayout* layout = sharedLayout.existing();
            changed && layout && layout->source() == KeyboardLayout::Source::XServer)
            layout->reload();
        // The event is only observed; Qt still has to handle it.
        return false;
    }

private:
    uint8_t m_firstXkbEvent;
};

} // namespace keyboardlayout

using namespace keyboardlayout;

class KeyboardLayout::Private
{
public:
    std::unique_ptr<xkb_context, ContextDeleter> context;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::unique_ptr<xkb_state, StateDeleter> state;
    QString layout;
    QString variant;
    // Set by reload(), cleared by ensureCurrent() before it reads.
    bool dirty = false;
    // keysym → evdev code, made on first use after each reading.
    QHash<uint32_t, uint32_t> codesByKeysym;
    // Kept apart from the table being empty, so a keymap without usable keys is not walked again
    // on each lookup.
    bool codesMade = false;
    std::unique_ptr<ChangeFilter> filter;

    // Takes over the caller's reference. With null, both keymap and state end up empty and the
    // lookups find nothing.
    void takeKeymap(xkb_keymap* made)
    {
        keymap.reset(made);
        state.reset(made ? xkb_state_new(made) : nullptr);
        codesByKeysym.clear();
        codesMade = false;
        if (!state)
            return;
        // Num Lock on: the keypad's keys then give their digits, as their
        // names in the hot keys' list do.
        const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(made, XKB_MOD_NAME_NUM);
        // The index becomes a bit: index 4 gives mask 16. A keymap without Num Lock gives 0, so
        // nothing is locked.
        const xkb_mod_mask_t locked = numLock == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t(1) << numLock);
        xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, 0);
    }

    bool readFromNames()
    {
        // These arrays must live until the keymap is compiled, since names only points into them.
        const QByteArray layoutName = layout.toUtf8();
        const QByteArray variantName = variant.toUtf8();
        xkb_rule_names names{};
        // Null lets libxkbcommon use its default.
        names.layout = layoutName.isEmpty() ? nullptr : layoutName.constData();
        names.variant = variantName.isEmpty() ? nullptr : variantName.constData();
        xkb_keymap* made = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!made) {
            xkb_rule_names us{};
            us.layout = "us";
            made = xkb_keymap_new_from_names(context.get(), &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        // Also called with null when even the "us" layout fails, which drops the former keymap;
        // readFromServer() keeps the former one on failure.
        takeKeymap(made);
        return made != nullptr;
    }

    bool readFromServer()
    {
        xcb_connection_t* connection = x11::connection();
        if (!connection)
            return false;
        const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (device < 0)
            return false;
        xkb_keymap* made =
            xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!made)
            return false;
        takeKeymap(made);
        return true;
    }
};

KeyboardLayout::KeyboardLayout(std::unique_ptr<Private> d, Source source) : d(std::move(d)), m_source(source) {}

KeyboardLayout::~KeyboardLayout()
{
    // The filter is still alive here, as d is destroyed only after this body.
    if (d->filter) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(d->filter.get());
    }
}

namespace keyboardlayout {
std::unique_ptr<xkb_context, ContextDeleter> newContext()
{
    return std::unique_ptr<xkb_context, ContextDeleter>(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
}
} // namespace keyboardlayout

// Returns an object even when no keymap could be made, so callers must ask isValid().
std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const QString& layout, const QString& variant)
{
    auto d = std::make_unique<Private>();
    d->context = newContext();
    d->layout = layout;
    d->variant = variant;
    if (d->context)
        d->readFromNames();
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(d), Source::Names));
}

KeyboardLayout& KeyboardLayout::shared()
{
    return *sharedLayout.get([]() -> std::unique_ptr<KeyboardLayout> {
        auto d = std::make_unique<Private>();
        d->context = newContext();
        // On failure this half-made Private is dropped and the layout comes from the default
        // names, without a filter.
        if (d->context && d->readFromServer()) {
            std::unique_ptr<KeyboardLayout> layout(new KeyboardLayout(std::move(d), Source::XServer));
            layout->d->filter = std::make_unique<ChangeFilter>(firstXkbEvent(x11::connection()));
            if (auto* dispatcher = QAbstractEventDispatcher::instance())
                dispatcher->installNativeEventFilter(layout->d->filter.get());
            return layout;
        }
        return fromNames({});
    });
}

void KeyboardLayout::resetShared()
{
    sharedLayout.reset();
}

bool KeyboardLayout::isValid() const
{
    return d->keymap != nullptr;
}

void KeyboardLayout::reload()
{
    // Read on the next use: the server sends several notices for one change.
    d->dirty = true;
    emit layoutChanged();
}

void KeyboardLayout::ensureCurrent()
{
    if (!d->dirty)
        return;
    // Cleared even if the reading fails; the next attempt then waits for another reload().
    d->dirty = false;
    if (!d->context)
        return;
    // The generation rises only when a keymap was really taken, so a changed number tells users of
    // earlier results that these are stale.
    if (m_source == Source::XServer ? d->readFromServer() : d->readFromNames())
        ++m_generation;
}

// Gives what the key types with no modifier held and Num Lock on, in the first layout group. The
// result is 0 for a code out of range, or a key with no keysym or several at that level.
uint32_t KeyboardLayout::keysym(uint32_t evdevCode)
{
    ensureCurrent();
    if (!d->state || evdevCode > HighestEvdevCode)
        return 0;
    // XKB key codes lie 8 above evdev's: evdev 30 is 38, and the highest, 247, is 255.
    const xkb_keycode_t code = evdevCode + 8;
    if (code < xkb_keymap_min_keycode(d->keymap.get()) || code > xkb_keymap_max_keycode(d->keymap.get()))
        return 0;
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t group = 0;
    const xkb_level_index_t level = xkb_state_key_get_level(d->state.get(), code, group);
    const int count = xkb_keymap_key_get_syms_by_level(d->keymap.get(), code, group, level, &syms);
    return count == 1 && syms ? syms[0] : 0;
}

uint32_t KeyboardLayout::characterForKeysym(uint32_t keysym)
{
    return xkb_keysym_to_utf32(keysym);
}

uint32_t KeyboardLayout::keysymForCharacter(uint32_t character)
{
    return xkb_utf32_to_keysym(character);
}

// Finds a key that can produce the keysym, building the table on the first call after each
// reading. The result does not say whether a modifier is needed to get it.
std::optional<uint32_t> KeyboardLayout::keyCodeForKeysym(uint32_t wanted)
{
    ensureCurrent();
    if (!d->codesMade) {
        d->codesMade = true;
        // The decrement in the condition makes the body run from 247 down to 0. If codes 86 and 43
        // give the same keysym, 43 is inserted last and stays.
        for (uint32_t code = HighestEvdevCode + 1; code-- > 0;) {
            // Walking down leaves the lowest code of a keysym in the table.
            if (const uint32_t sym = keysym(code))
                d->codesByKeysym.insert(sym, code);
        }
        if (d->keymap) {
            xkb_keymap* keymap = d->keymap.get();
            // This second pass adds keysyms found only on other levels, such as the exclamation
            // mark above 1 on a US keyboard. It never replaces an entry, so unmodified keys win,
            // and walking upwards keeps the lowest code here too.
            for (uint32_t code = 0; code <= HighestEvdevCode; ++code) {
                const xkb_keycode_t key = code + 8;
                if (key < xkb_keymap_min_keycode(keymap) || key > xkb_keymap_max_keycode(keymap))
                    continue;
                const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
                // At most eight levels of a key are looked at.
                for (xkb_level_index_t level = 0; level < levels && level < 8; ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) == 1 && syms
                        && !d->codesByKeysym.contains(syms[0]))
                        d->codesByKeysym.insert(syms[0], code);
                }
            }
        }
    }
    const auto found = d->codesByKeysym.constFind(wanted);
    if (found == d->codesByKeysym.cend())
        return std::nullopt;
    return *found;
}

} // namespace desktop
