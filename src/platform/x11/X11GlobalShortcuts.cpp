/*
 * Grabs key combinations on the root window and reports their presses through activated. apply
 * turns each combination into pairs of keycode and modifiers, releases the held grabs no longer
 * wanted, takes the missing ones and records them in m_held, the list by which nativeEventFilter
 * knows its own key events. The modifier masks read by reloadKeyboard underlie all of this. When
 * the keyboard mapping changes, the grabs are therefore released under the old masks before the
 * new ones are read and reapply is called.
 */
#include "platform/x11/X11GlobalShortcuts.h"

#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// xcb allocates replies and errors with malloc, so they need free and not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The X protocol's BadAccess error, which a key grab gets when another client already holds the
// same key and modifiers.
constexpr quint8 kBadAccess = 10;

constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kAltR = 0xffea;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kSuperR = 0xffec;
constexpr xcb_keysym_t kNumLock = 0xff7f;

} // namespace

X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t *connection, xcb_window_t root, QObject *parent)
    : GlobalShortcuts(parent)
    , m_connection(connection)
    , m_root(root)
{
    // Comes before the filter is installed, so symbols and masks are there for the first event.
    reloadKeyboard();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    // Client memory, freed with or without an application. The releases below need only the masks
    // and the connection.
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    // Qt's connection goes with the application; after that the server has dropped our grabs.
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    app->removeNativeEventFilter(this);
    for (const Grab &grab : std::as_const(m_held))
        release(grab);
    xcb_flush(m_connection);
}

// Replaces the masks that release works with, so whatever is held must be released before this is
// called.
void X11GlobalShortcuts::reloadKeyboard()
{
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    m_keySymbols = xcb_key_symbols_alloc(m_connection);

    // Alt, Super and Num Lock sit on whichever Mod<n> the server's modifier mapping says.
    m_masks = {};
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    // Without an answer the masks keep their defaults from the line above.
    if (!mapping)
        return;
    const int perModifier = mapping->keycodes_per_modifier;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    bool altFound = false, superFound = false, numLockFound = false;
    X11KeyTable::ModifierMasks found;
    for (int modifier = 3; modifier < 8; ++modifier) { // Mod1 ... Mod5
        const quint16 mask = quint16(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            // The table is flat, with one row of perModifier keycodes for each of eight modifiers.
            // With four per row, Mod4 (index 6) starts at entry 24 and has the mask 1 << 6 = 0x40.
            // Rows 0 to 2 are Shift, Lock and Control, whose meaning is fixed.
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            // Zero marks an unused place in the row.
            if (keycode == 0)
                continue;
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(m_keySymbols, keycode, 0);
            // The lowest modifier wins: with Alt keys on both Mod1 and Mod4, alt becomes Mod1.
            if ((keysym == kAltL || keysym == kAltR) && !altFound) {
                found.alt = mask;
                altFound = true;
            } else if ((keysym == kSuperL || keysym == kSuperR) && !superFound) {
                found.super = mask;
                superFound = true;
            } else if (keysym == kNumLock && !numLockFound) {
                found.numLock = mask;
                numLockFound = true;
            }
        }
    }
    m_masks = found;
}

// X keycodes run from 8 to 255. A key whose symbol has no key code of its own gets kRawKeycodeBase
// plus its keycode, which grabsFor undoes: base + 200 leads back to keycode 200.
std::optional<qint64> X11GlobalShortcuts::keyCodeForScanCode(quint32 scanCode) const
{
    if (scanCode < 8 || scanCode > 255)
        return std::nullopt;
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(scanCode), 0);
    if (const auto code = X11KeyTable::keyCodeForKeysym(keysym))
        return code;
    return X11KeyTable::kRawKeycodeBase + scanCode;
}

QList<X11GlobalShortcuts::Grab> X11GlobalShortcuts::grabsFor(const Combination &combination) const
{
    const quint16 modifiers = X11KeyTable::maskForModifiers(combination.modifiers, m_masks);
    QList<Grab> grabs;
    // A raw code names one physical key, so no symbol is looked up and the layout does not matter.
    if (combination.keyCode >= X11KeyTable::kRawKeycodeBase + 8
        && combination.keyCode <= X11KeyTable::kRawKeycodeBase + 255) {
        grabs.append({xcb_keycode_t(combination.keyCode - X11KeyTable::kRawKeycodeBase), modifiers});
        return grabs;
    }
    const auto keysym = X11KeyTable::keysymForKeyCode(combination.keyCode);
    if (!keysym)
        return grabs;
    // The keys whose unshifted level is the keysym; a key that has it only on another level
    // is taken when no key has it unshifted.
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The counter is an int because max_keycode may be 255, where an 8-bit counter would wrap to 0
    // and never end the loop. Several keys may carry the symbol, and each gets a grab.
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
        if (xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(keycode), 0) == *keysym)
            grabs.append({xcb_keycode_t(keycode), modifiers});
    }
    if (grabs.isEmpty()) {
        std::unique_ptr<xcb_keycode_t, FreeDeleter> keycodes(xcb_key_symbols_get_keycode(m_keySymbols, *keysym));
        // The list is null when no key has the symbol, and otherwise ends with XCB_NO_SYMBOL.
        for (const xcb_keycode_t *k = keycodes.get(); k && *k != XCB_NO_SYMBOL; ++k)
            grabs.append({*k, modifiers});
    }
    return grabs;
}

// The server matches a grab's modifiers exactly, so a lock that is on would keep it from firing.
// With Caps Lock at 0x02 and Num Lock at 0x10, Control (0x04) is grabbed as 0x04, 0x06, 0x14 and
// 0x16.
QList<quint16> X11GlobalShortcuts::lockVariants() const
{
    return {0, m_masks.capsLock, m_masks.numLock, quint16(m_masks.capsLock | m_masks.numLock)};
}

std::optional<QString> X11GlobalShortcuts::take(const Grab &grab)
{
    // Qt silences X errors, so every grab is a checked request.
    QList<xcb_void_cookie_t> cookies;
    // The requests for all variants are queued before the first is checked, which spares a wait
    // for the server between them.
    for (quint16 variant : lockVariants()) {
        cookies.append(xcb_grab_key_checked(m_connection, 0, m_root, grab.modifiers | variant, grab.keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<QString> failure;
    for (const xcb_void_cookie_t &cookie : cookies) {
        // Each cookie is checked even after a failure, so that no error is left uncollected; the
        // first one gives the message.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        if (error && !failure) {
            failure = error->error_code == kBadAccess
                ? QCoreApplication::translate("GlobalShortcuts", "another program already uses this key combination")
                : QCoreApplication::translate("GlobalShortcuts", "the X server refused the key grab (error %1)")
                      .arg(error->error_code);
        }
    }
    // Some variants may have been granted before another was refused. Releasing them all is fine,
    // since ungrabbing what is not held does nothing.
    if (failure)
        release(grab);
    return failure;
}

// Only queues the requests; sending them is left to a later flush or round trip.
void X11GlobalShortcuts::release(const Grab &grab)
{
    for (quint16 variant : lockVariants())
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers | variant);
}

QList<QPair<GlobalShortcuts::Combination, QString>> X11GlobalShortcuts::apply(const QList<Combination> &wanted)
{
    QList<QPair<Combination, QString>> refused;
    QList<Grab> keep;
    QList<QPair<Combination, QList<Grab>>> toTake;
    for (const Combination &combination : wanted) {
        const QList<Grab> grabs = grabsFor(combination);
        if (grabs.isEmpty()) {
            refused.append(
                {combination, QCoreApplication::translate("GlobalShortcuts", "no key of this keyboard produces it")});
            continue;
        }
        toTake.append({combination, grabs});
        for (const Grab &grab : grabs) {
            // What is held already and still wanted stays grabbed throughout, with no gap in which
            // a press would be missed. Two combinations that share a grab keep it once.
            if (m_held.contains(grab) && !keep.contains(grab))
                keep.append(grab);
        }
    }
    // Release first, so a key moved from one action to another is free to take again.
    for (const Grab &grab : std::as_const(m_held)) {
        if (!keep.contains(grab))
            release(grab);
    }
    m_held = keep;
    for (const auto &[combination, grabs] : toTake) {
        QList<Grab> taken;
        std::optional<QString> failure;
        for (const Grab &grab : grabs) {
            // Held from before, or taken by an earlier combination of this same list.
            if (m_held.contains(grab))
                continue;
            failure = take(grab);
            if (failure)
                break;
            taken.append(grab);
        }
        // A combination that needs two keys and is refused the second gives back the first, which
        // it has just taken.
        if (failure) {
            for (const Grab &grab : std::as_const(taken))
                release(grab);
            refused.append({combination, *failure});
        } else {
            m_held.append(taken);
        }
    }
    xcb_flush(m_connection);
    return refused;
}

void X11GlobalShortcuts::keyboardMappingChanged()
{
    // Cleared first, so a notice that comes after this run began queues another.
    m_remapQueued = false;
    // The held grabs name the old keycodes: release them before reading the new mapping.
    for (const Grab &grab : std::as_const(m_held))
        release(grab);
    m_held.clear();
    reloadKeyboard();
    reapply();
}

// Returning true ends the event's way here; false lets Qt handle it as usual.
bool X11GlobalShortcuts::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only tells that a client sent the event with SendEvent, so it is cut off before
    // the type is compared.
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        if (key->event != m_root)
            return false;
        // m_held stores a grab without its lock variants, so the state is cut down to the
        // significant modifiers before it is looked up.
        const Grab grab{key->detail, quint16(key->state & m_masks.significant())};
        if (!m_held.contains(grab))
            return false;
        // The release of a held combination is swallowed as well, but only the press is reported.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto code = keyCodeForScanCode(key->detail);
            if (code)
                Q_EMIT activated(*code, X11KeyTable::modifiersForState(key->state, m_masks));
        }
        return true;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        // A pointer mapping concerns mouse buttons and changes no keycode.
        if (mapping->request == XCB_MAPPING_POINTER || m_remapQueued)
            return false;
        // One regrab for a burst of notices; Qt sees the event too.
        m_remapQueued = true;
        // Runs once control is back in the event loop, so three notices in a row lead to one
        // regrab. With this object as context, the call is dropped if the object goes first.
        QTimer::singleShot(0, this, &X11GlobalShortcuts::keyboardMappingChanged);
        return false;
    }
    default:
        return false;
    }
}
