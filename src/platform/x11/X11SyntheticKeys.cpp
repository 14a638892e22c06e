/*
 * Sends Ctrl+A, Ctrl+C or Ctrl+V as fake key events through the XTest extension, and tells callers
 * when the user's own keys are up. waitForKeysReleased queues a request, and pollKeymap asks the
 * server for the key state until nothing is down or the wait runs out, then answers the queued
 * requests together. post does not check for held keys itself, so a caller waits for keysReleased
 * first if they would disturb the chord.
 */
#include "platform/x11/X11SyntheticKeys.h"
#include "platform/PlatformLog.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QDebug>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <utility>

namespace {

constexpr int PollIntervalMs = 15;

bool isDown(const quint8 *keymap, quint8 keycode)
{
    // The keymap holds one bit per keycode: 37 is bit 5 of byte 4.
    return keymap[keycode / 8] & (1 << (keycode % 8));
}

} // namespace

X11SyntheticKeys::X11SyntheticKeys(std::shared_ptr<X11CaptureDisplay> display, QObject *parent)
    : SyntheticKeys(parent)
    , m_display(std::move(display))
{
    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &X11SyntheticKeys::pollKeymap);
}

bool X11SyntheticKeys::isAvailable() const
{
    return m_display->hasXTest();
}

void X11SyntheticKeys::waitForKeysReleased(int requestId)
{
    m_waiting.append(requestId);
    // A request that arrives during a wait joins it and shares its clock, so it may be answered
    // sooner than ReleaseWaitMs after it was made.
    if (!m_poll.isActive()) {
        m_waited.start();
        m_poll.start();
    }
    // Most often nothing is held any more: answer without a poll interval's delay.
    QTimer::singleShot(0, this, &X11SyntheticKeys::pollKeymap);
}

void X11SyntheticKeys::pollKeymap()
{
    // The single shot of an earlier request may still fire after a poll has answered everything.
    if (m_waiting.isEmpty()) {
        m_poll.stop();
        return;
    }
    xcb_connection_t *c = m_display->connection();
    xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    bool anyDown = false;
    // Without a reply anyDown stays false, so the requests are answered and not left waiting.
    if (reply) {
        // Any key counts here, not just modifiers: the letter of the user's shortcut must be up
        // too.
        for (quint8 byte : reply->keys)
            anyDown = anyDown || byte != 0;
        if (anyDown && m_waited.elapsed() >= ReleaseWaitMs) {
            // A key held this long is not let go for us: take the modifiers out of the way, so
            // Ctrl+C does not arrive as Ctrl+Alt+C.
            qCInfo(lcPlatform).noquote() << "[Corvane] Keys still held; releasing modifiers before sending the chord";
            releaseHeldModifiers(reply->keys);
            anyDown = false;
        }
        std::free(reply);
    }
    if (anyDown)
        return;
    m_poll.stop();
    // The list is emptied before the signals go out, so a slot that calls waitForKeysReleased
    // starts a new wait and does not change the list being walked.
    const QList<int> done = std::exchange(m_waiting, {});
    for (int id : done)
        Q_EMIT keysReleased(id);
}

void X11SyntheticKeys::releaseHeldModifiers(const quint8 *keymap)
{
    xcb_connection_t *c = m_display->connection();
    xcb_get_modifier_mapping_reply_t *mapping = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!mapping)
        return;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping);
    const int count = xcb_get_modifier_mapping_keycodes_length(mapping);
    for (int i = 0; i < count; ++i) {
        // Unused places in the mapping are 0. Modifiers that are not down are skipped, so no
        // release is sent without a press.
        if (codes[i] && isDown(keymap, codes[i]))
            xcb_test_fake_input(c, XCB_KEY_RELEASE, codes[i], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // codes points into the reply, so it is freed after the loop.
    std::free(mapping);
    xcb_flush(c);
}

quint8 X11SyntheticKeys::keycodeFor(quint32 keysym) const
{
    // Built anew for each lookup, so a keyboard layout changed since the last chord is taken into
    // account.
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_display->connection());
    if (!symbols)
        return 0;
    quint8 result = 0;
    if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        // A keysym may sit on several keys and the first is used; 0 tells the caller there is
        // none.
        result = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return result;
}

bool X11SyntheticKeys::post(EditChord chord)
{
    if (!isAvailable())
        return false;
    quint32 keysym = XK_c;
    switch (chord) {
    case EditChord::SelectAll:
        keysym = XK_a;
        break;
    case EditChord::Copy:
        keysym = XK_c;
        break;
    case EditChord::Paste:
        keysym = XK_v;
        break;
    }
    const quint8 control = keycodeFor(XK_Control_L);
    const quint8 key = keycodeFor(keysym);
    // Both keys are known before the first event goes out, so a missing one cannot leave Ctrl
    // pressed.
    if (!control || !key)
        return false;
    xcb_connection_t *c = m_display->connection();
    // Ctrl encloses the letter, pressed before it and released after it, so the application sees
    // the letter with Ctrl held.
    xcb_test_fake_input(c, XCB_KEY_PRESS, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    // True means the connection still works after the flush, not that an application acted on the
    // chord.
    return !xcb_connection_has_error(c);
}
