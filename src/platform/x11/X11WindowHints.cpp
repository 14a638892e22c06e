/*
 * Asks the X server, over Qt's own xcb connection, whether a compositor runs, and sets or reads
 * window manager properties on windows. The watch takes one answer when built, asks again on each
 * XFixes notice or, without those, on a timer, and signals only when the answer differs. The hints
 * find their atoms by name through a small cache and flush what they write at once. Without an X
 * connection the setters do nothing, the window queries say no, and the compositor question says
 * yes.
 */
#include "platform/x11/X11WindowHints.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {
// The screen number of DISPLAY (":1.0" -> 0); Qt's connection uses that screen.
int screenNumber()
{
    // Only a dot after the last colon starts a screen number, since host names have dots too:
    // "a.b:10.2" gives 2, while in "a.b:10" the last dot comes before the colon and the result is
    // 0.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.lastIndexOf('.');
    if (colon < 0 || dot < colon)
        return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok && number >= 0 ? number : 0;
}

// Null without a QGuiApplication or on a platform plugin other than xcb. The connection belongs to
// Qt, so callers borrow it and must not close it.
xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return x11->connection();
}

// For screen 0 this is the atom of _NET_WM_CM_S0. The zero passed to xcb_intern_atom makes the
// server create a missing atom, so the selection can be watched before a compositor has ever
// claimed it.
xcb_atom_t compositorSelection(xcb_connection_t *connection)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
                              nullptr),
        &free);
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOfScreen(xcb_connection_t *connection)
{
    // With one screen and screen number 1 the iterator runs out, and callers get XCB_WINDOW_NONE.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = screenNumber(); screens.rem > 0 && i > 0; --i)
        xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// A compositor that crashes sets no new owner: its window is destroyed or its connection closes,
// so those two events are needed to hear of its end.
constexpr uint32_t ownerChanges = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
    | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
}

X11CompositorWatch::X11CompositorWatch(QObject *parent)
    : CompositorWatch(parent)
    , m_running(compositorRunning())
{
    if (followOwnerChanges()) {
        qGuiApp->installNativeEventFilter(this);
        // The owner may have changed between the first question and the selection of notices.
        check();
        return;
    }
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &X11CompositorWatch::check);
    m_timer.start();
}

X11CompositorWatch::~X11CompositorWatch()
{
    // The server's notices stay selected for the connection: another watch may follow them, and
    // one with no filter behind it is dropped by Qt.
    if (m_xfixesEvent != 0 && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

// True only once the server has accepted the selection. m_xfixesEvent is set last, because a
// nonzero value tells isNotified() and the destructor that notices are followed.
bool X11CompositorWatch::followOwnerChanges()
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return false;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return false;
    // A client must say which XFixes it speaks before it selects anything (Qt has done so too).
    std::unique_ptr<xcb_xfixes_query_version_reply_t, decltype(&free)> version(
        xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr),
        &free);
    const xcb_window_t root = rootOfScreen(connection);
    m_selection = compositorSelection(connection);
    if (!version || version->major_version < 1 || root == XCB_WINDOW_NONE || m_selection == XCB_ATOM_NONE)
        return false;
    // The checked request waits for the server's verdict, so a refusal leads to the timer instead
    // of to notices that never come.
    std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(
        xcb_request_check(connection,
                          xcb_xfixes_select_selection_input_checked(connection, root, m_selection, ownerChanges)),
        &free);
    if (error)
        return false;
    m_xfixesEvent = extension->first_event;
    return true;
}

bool X11CompositorWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent through SendEvent, so it is masked off: with a first event of
    // 87, both 87 and 215 match.
    if ((event->response_type & 0x7f) != m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    // The notice only prompts a new question. Its owner field is not read, so the answer is the
    // present owner even when more notices are queued.
    if (notify->selection == m_selection)
        check();
    // Qt follows other selections' owners through the same notices.
    return false;
}

// A failure to get an answer counts as a running compositor; only a reply that names no owner
// gives false. The call blocks for two round trips, one for the atom and one for its owner.
bool X11CompositorWatch::compositorRunning()
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return true;
    const xcb_atom_t selection = compositorSelection(connection);
    if (selection == XCB_ATOM_NONE)
        return true;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return true;
    const bool running = owner->owner != XCB_NONE;
    free(owner);
    return running;
}

void X11CompositorWatch::check()
{
    const bool running = compositorRunning();
    if (running == m_running)
        return;
    // Stored before the signal, so a slot that calls isRunning() sees the new value. One
    // compositor replacing another leaves the answer true and signals nothing.
    m_running = running;
    Q_EMIT runningChanged(running);
}

namespace {
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &free);
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first 32-bit word of a window's property of that type, if it has one.
std::optional<uint32_t> firstWord(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type)
{
    // Offset 0 and length 1 count 32-bit units, so at most four bytes come back. An absent
    // property or one of another type shows in the reply's type, and a failed request gives no
    // reply; each ends as no value.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
        &free);
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}
} // namespace

uint32_t X11WindowHints::atom(const char *name) const
{
    const QByteArray key(name);
    if (const auto known = m_atoms.constFind(key); known != m_atoms.constEnd())
        return *known;
    xcb_connection_t *connection = qtConnection();
    const xcb_atom_t result = connection ? internAtom(connection, name) : xcb_atom_t(XCB_ATOM_NONE);
    // A failed lookup is not kept, so the next call asks the server again.
    if (result != XCB_ATOM_NONE)
        m_atoms.insert(key, result);
    return result;
}

void X11WindowHints::stickToAllDesktops(quintptr window)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return;
    const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window), desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    // xcb buffers requests; without the flush the change could wait for later traffic on the
    // connection.
    xcb_flush(connection);
}

void X11WindowHints::leaveOutOfWindowLists(quintptr window)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return;
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skips[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || skips[0] == XCB_ATOM_NONE || skips[1] == XCB_ATOM_NONE)
        return;
    // Added to what Qt keeps there; Qt keeps these too when it maps the window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(window), state, XCB_ATOM_ATOM, 32, 2, skips);
    xcb_flush(connection);
}

bool X11WindowHints::windowManagerRunning() const
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return false;
    // A live manager names a window of its own that names itself (a stale one names nothing).
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    // When the manager is gone, the root may still name a window such as 0x400001, but reading the
    // property from that window gives no value, which does not equal child.
    const auto child = firstWord(connection, rootOfScreen(connection), check, XCB_ATOM_WINDOW);
    return child && *child != XCB_WINDOW_NONE && firstWord(connection, *child, check, XCB_ATOM_WINDOW) == child;
}

// True means the requests were sent, not that the window manager has acted on them.
bool X11WindowHints::withdraw(quintptr window)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection || window == 0)
        return false;
    xcb_unmap_window(connection, xcb_window_t(window));
    // And told to the root as well, as a withdrawing client does (ICCCM 4.1.4), so that a window
    // manager that already framed it lets it go.
    // Events on the wire are 32 bytes, whatever their structure's size.
    union {
        xcb_unmap_notify_event_t unmap;
        char wire[32];
    } event{};
    event.unmap.response_type = XCB_UNMAP_NOTIFY;
    event.unmap.event = rootOfScreen(connection);
    event.unmap.window = xcb_window_t(window);
    event.unmap.from_configure = 0;
    xcb_send_event(connection, 0, event.unmap.event,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, event.wire);
    xcb_flush(connection);
    return true;
}

bool X11WindowHints::isMinimizedByWindowManager(quintptr window) const
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return false;
    constexpr uint32_t iconicState = 3;
    const xcb_atom_t wmState = atom("WM_STATE");
    // WM_STATE names both the property and its type. A window without it yields no value, which
    // does not equal 3, so it counts as not minimized.
    return firstWord(connection, xcb_window_t(window), wmState, wmState) == iconicState;
}
