/*
 * Finds the application window in use and the window that receives keys, and asks the window
 * manager to activate a window. Lookups start from a window the server names and walk up or down
 * the tree to one that carries WM_CLASS, which is what marks a client here. An answer from
 * _NET_ACTIVE_WINDOW is kept in m_known while the property is followed; the event filter drops it
 * on a change and a timer fills it again. Queries use m_display's connection, while the change
 * events arrive on Qt's.
 */
#include "platform/x11/X11ActiveWindow.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
// Bounds the climb in clientAtOrAbove, where each further step waits for the server twice: for the
// properties, then for the parent.
constexpr int MaxTreeSteps = 16;
}

X11ActiveWindow::X11ActiveWindow(std::shared_ptr<X11CaptureDisplay> display, QObject *parent)
    : ActiveWindow(parent)
    , m_display(std::move(display))
{
    m_activeAtom = m_display->atom("_NET_ACTIVE_WINDOW");
    // The atom has to be fetched before this: without it nothing is followed, and the event filter
    // compares against it.
    m_following = followPropertyChanges();
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(refreshDelayMs);
    // Called for its side effect of filling m_known, so that the next caller finds the answer
    // ready.
    connect(&m_refresh, &QTimer::timeout, this, [this] { activeWindow(); });
}

X11ActiveWindow::~X11ActiveWindow()
{
    // The filter was installed only when following succeeded, and the application object may
    // already be gone.
    if (m_following && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

// The root window's property changes reach Qt's connection (added to what it selects there).
bool X11ActiveWindow::followPropertyChanges()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || m_activeAtom == XCB_ATOM_NONE)
        return false;
    xcb_connection_t *c = x11->connection();
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_display->root()), nullptr);
    if (!attributes)
        return false;
    // The server keeps one mask per client and window and replaces it as a whole. Qt's own
    // selection on the root is therefore read and kept; setting the property bit alone would cut
    // off the other events Qt selected there.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(c, m_display->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    qGuiApp->installNativeEventFilter(this);
    return true;
}

bool X11ActiveWindow::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks an event sent by another client: 0x9c and 0x1c are both
    // PropertyNotify (28) once it is masked off.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (notify->window == m_display->root() && notify->atom == m_activeAtom) {
        // Dropped at once, not when the timer fires, so a call during the delay asks the server
        // instead of returning the previous window.
        m_known.reset();
        // Starting a running timer begins the delay again: changes at 0, 40 and 80 ms lead to one
        // lookup at about 180 ms.
        m_refresh.start();
    }
    // The event is only observed; returning true would keep it from Qt.
    return false;
}

std::optional<WindowInfo> X11ActiveWindow::activeWindow() const
{
    // The outer optional tells whether an answer is kept, the inner one is the answer itself.
    if (m_known)
        return *m_known;
    bool fromProperty = false;
    auto info = lookUp(&fromProperty);
    // The focus and pointer answers are not kept: they can change while the property stays the
    // same, and then nothing would drop them.
    if (fromProperty && m_following)
        m_known = info;
    return info;
}

// A source that names no window, or one from which no client is reached, gives way to the next.
// fromProperty is only ever set to true, so the caller has to start it at false.
std::optional<WindowInfo> X11ActiveWindow::lookUp(bool *fromProperty) const
{
    xcb_connection_t *c = m_display->connection();
    const quint32 root = m_display->root();
    if (const auto active = m_display->windowProperty(root, "_NET_ACTIVE_WINDOW"); active && *active) {
        if (auto info = clientAtOrAbove(*active)) {
            *fromProperty = true;
            return info;
        }
    }
    if (xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
        const quint32 window = focus->focus;
        std::free(focus);
        // None and PointerRoot are special values, not window ids, and the root belongs to no
        // application.
        if (window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT && window != root) {
            if (auto info = clientAtOrAbove(window))
                return info;
        }
    }
    // The child reported is a direct child of the root, often a window manager's frame, so the
    // search goes down from it, not up.
    if (xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
        const quint32 child = pointer->child;
        std::free(pointer);
        if (child != XCB_NONE)
            return clientAtOrBelow(child);
    }
    return std::nullopt;
}

// Asks the server on each call and leaves m_known alone. An unreadable _NET_ACTIVE_WINDOW becomes
// 0 and focusOwner may stay empty; there is no target at all when the focus cannot be read, is
// None, or follows the pointer with no window under it.
std::optional<KeyTarget> X11ActiveWindow::keyTarget() const
{
    xcb_connection_t *c = m_display->connection();
    const quint32 root = m_display->root();
    // Both asked at once: one wait for the server.
    const auto activeCookie = m_display->requestProperty(root, m_activeAtom, XCB_ATOM_WINDOW);
    const xcb_get_input_focus_cookie_t focusCookie = xcb_get_input_focus(c);
    const auto active = X11CaptureDisplay::firstWord(m_display->propertyReply(activeCookie));
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(c, focusCookie, nullptr);
    if (!focus)
        return std::nullopt;
    KeyTarget target;
    target.activeWindow = active.value_or(0);
    target.focus = focus->focus;
    std::free(focus);
    if (target.focus == XCB_NONE)
        return std::nullopt; // keys are dropped: nowhere to send them
    if (target.focus == XCB_INPUT_FOCUS_POINTER_ROOT || target.focus == root) {
        // Keys go to the window under the pointer.
        xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const quint32 child = pointer ? pointer->child : XCB_NONE;
        // Freeing the null of a failed query does nothing, so both cases share this line.
        std::free(pointer);
        if (child == XCB_NONE)
            return std::nullopt;
        target.focus = child;
        target.focusOwner = clientAtOrBelow(child);
        return target;
    }
    target.focusOwner = clientAtOrAbove(quint32(target.focus));
    return target;
}

// True means the request was sent, not that the window manager followed it.
bool X11ActiveWindow::activate(quint64 windowId)
{
    if (!windowId)
        return false;
    // Source 2 ("pager"): a request on the user's behalf, which window managers honour
    // without focus-stealing prevention.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = quint32(windowId);
    event.type = m_display->atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_connection_t *c = m_display->connection();
    // Window managers listen on the root with these masks, so the event is sent there;
    // event.window names the window to activate.
    xcb_send_event(c, 0, m_display->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
    return true;
}

std::optional<WindowInfo> X11ActiveWindow::describe(quint32 window) const
{
    const auto classCookie = m_display->requestProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto pidCookie = m_display->requestProperty(window, m_display->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    const auto wmClass = m_display->propertyReply(classCookie);
    // Collected before WM_CLASS is checked: returning early would leave this reply queued in the
    // connection.
    const auto pid = m_display->propertyReply(pidCookie);
    if (!wmClass)
        return std::nullopt;
    // WM_CLASS holds two null-terminated strings: "xterm\0XTerm\0" splits into "xterm", "XTerm"
    // and an empty rest, giving instance and class name.
    const QList<QByteArray> parts = wmClass->split('\0');
    WindowInfo info;
    info.id = window;
    info.instanceName = parts.size() > 0 ? QString::fromLocal8Bit(parts[0]) : QString();
    info.className = parts.size() > 1 ? QString::fromLocal8Bit(parts[1]) : QString();
    info.processId = X11CaptureDisplay::firstWord(pid).value_or(0);
    return info;
}

// The focus may sit on a child of the application's top-level window.
std::optional<WindowInfo> X11ActiveWindow::clientAtOrAbove(quint32 window) const
{
    xcb_connection_t *c = m_display->connection();
    // Ends at the root, which is no client, and at 0, which is what the server gives as a root's
    // parent.
    for (int step = 0; step < MaxTreeSteps && window && window != m_display->root(); ++step) {
        if (auto info = describe(window))
            return info;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return std::nullopt;
        window = tree->parent;
        std::free(tree);
    }
    return std::nullopt;
}

// A reparenting window manager's frame holds the client window one level down.
std::optional<WindowInfo> X11ActiveWindow::clientAtOrBelow(quint32 window) const
{
    // A window without a frame around it carries WM_CLASS itself, and the tree need not be asked
    // for.
    if (auto info = describe(window))
        return info;
    xcb_connection_t *c = m_display->connection();
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return std::nullopt;
    // The list lies inside the reply, so tree is freed only after the loop.
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::optional<WindowInfo> result;
    for (int i = count - 1; i >= 0 && !result; --i) // topmost first
        result = describe(children[i]);
    std::free(tree);
    return result;
}
