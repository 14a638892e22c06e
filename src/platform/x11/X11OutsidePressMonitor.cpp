/*
 * Reports left and right button presses that land outside the application's own windows. The first
 * call to isAvailable or start opens a separate X connection and checks for XInput 2; start and
 * stop then switch raw button events on the root window on and off. A socket notifier drives the
 * reading of events, and each accepted press leads to a walk down the window tree under the
 * pointer, which ends either silently at one of our windows or in pressedOutside.
 */
#include "platform/x11/X11OutsidePressMonitor.h"
#include "platform/PlatformLog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace {
// The X server reports wheel steps as buttons too (4 and up), so naming the two accepted buttons
// keeps scrolling from counting as a press.
constexpr quint32 leftButton = 1;
constexpr quint32 rightButton = 3;
}

X11OutsidePressMonitor::X11OutsidePressMonitor(QObject *parent)
    : OutsidePressMonitor(parent)
{
}

X11OutsidePressMonitor::~X11OutsidePressMonitor()
{
    // The notifier watches the connection's descriptor, so it has to go before xcb_disconnect
    // closes that descriptor.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11OutsidePressMonitor::isAvailable() const
{
    return const_cast<X11OutsidePressMonitor *>(this)->connectOnce();
}

bool X11OutsidePressMonitor::connectOnce()
{
    // One attempt per object: a failure is remembered as well, so later calls return false without
    // connecting or logging again.
    if (m_tried)
        return m_available;
    m_tried = true;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        qCWarning(lcPlatform, "[Corvane] No X server for watching clicks outside the panel");
        return false;
    }
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // xcb_connect gave the display's default screen as an index, and the roots can be reached only
    // by stepping through them.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_root = it.data ? it.data->root : 0;

    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present) {
        qCWarning(lcPlatform,
                  "[Corvane] The X server has no XInput extension: clicks outside the panel do not close it");
        return false;
    }
    // Extension opcodes are assigned by the server at run time; readEvents compares this one to
    // tell XInput's generic events from those of other extensions.
    m_xinputOpcode = extension->major_opcode;
    // Raw events need XInput 2.0; speaking 2.1 or later gets them also while another client
    // grabs the pointer (an open menu), which is when a press elsewhere matters most.
    xcb_input_xi_query_version_reply_t *version =
        xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr);
    const bool hasXI2 = version && version->major_version >= 2;
    std::free(version);
    if (!hasXI2 || !m_root) {
        qCWarning(lcPlatform, "[Corvane] The X server has no XInput 2: clicks outside the panel do not close it");
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11OutsidePressMonitor::readEvents);
    m_available = true;
    return true;
}

void X11OutsidePressMonitor::select(bool watch)
{
    // The request expects the mask words directly behind the head, hence one struct for both. The
    // 1 is the number of 32-bit mask words, and a mask of 0 ends the selection.
    struct
    {
        xcb_input_event_mask_t head;
        quint32 mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, watch ? quint32(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_input_xi_select_events(m_connection, m_root, 1, &selection.head);
    xcb_flush(m_connection);
}

void X11OutsidePressMonitor::start()
{
    if (m_watching || !connectOnce())
        return;
    select(true);
    m_watching = true;
}

void X11OutsidePressMonitor::stop()
{
    if (!m_watching)
        return;
    // Presses already queued may still be read after this; readEvents checks the flag and drops
    // them.
    m_watching = false;
    select(false);
}

void X11OutsidePressMonitor::readEvents()
{
    // Drained until empty, because handlePress waits for replies on this same connection and xcb
    // may queue further events while it reads them.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
            if (generic->extension == m_xinputOpcode && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto *raw = reinterpret_cast<xcb_input_raw_button_press_event_t *>(event);
                if (m_watching && (raw->detail == leftButton || raw->detail == rightButton))
                    handlePress();
            }
        }
        std::free(event);
    }
    // A closed socket stays readable, so the notifier would otherwise fire without end.
    if (xcb_connection_has_error(m_connection) && m_notifier)
        m_notifier->setEnabled(false);
}

bool X11OutsidePressMonitor::isOwnWindow(quint32 window) const
{
    // Every window of one client carries its connection's resource base outside the mask: the
    // application's windows are told by their ids, none is looked for.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    const xcb_setup_t *own = xcb_get_setup(x11->connection());
    // With a base of 0x02400000 and a mask of 0x001fffff, window 0x02400007 reduces to 0x02400000
    // and is ours.
    return (window & ~own->resource_id_mask) == own->resource_id_base;
}

void X11OutsidePressMonitor::handlePress()
{
    // Walk down from the root through the windows under the pointer; a window manager's frame
    // holds the client's own window further down.
    quint32 window = m_root;
    QPoint position;
    // The walk ends at the window with no child under the pointer; the bound of 16 limits the
    // round trips, one for each level.
    for (int depth = 0; depth < 16 && window != XCB_NONE; ++depth) {
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, window), nullptr);
        // Without an answer it is unknown whose window was hit, so nothing is reported.
        if (!reply)
            return;
        if (depth == 0)
            position = QPoint(reply->root_x, reply->root_y);
        const quint32 child = reply->child;
        std::free(reply);
        if (child != XCB_NONE && isOwnWindow(child))
            return;
        window = child;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The server counts in device pixels: at a ratio of 2, x = 300 is reported as 150.
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    Q_EMIT pressedOutside(QPoint(qRound(position.x() / ratio), qRound(position.y() / ratio)));
}
