#pragma once

// What the tests' X selection owners (plain xcb programs, no Qt) share: a connection, an
// input-only window that sees changes of its own properties, atoms by name, taking a selection
// at the server's time, the notice that answers a request, and an incremental transfer.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

class TestSelectionOwner
{
public:
    // stampName: the property whose empty change tells the server's time.
    explicit TestSelectionOwner(const char *stampName)
        : c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        stamp = intern(stampName);
    }
    ~TestSelectionOwner() { xcb_disconnect(c); }
    TestSelectionOwner(const TestSelectionOwner &) = delete;
    TestSelectionOwner &operator=(const TestSelectionOwner &) = delete;

    bool connected() const { return !xcb_connection_has_error(c); }

    xcb_atom_t intern(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    // Asks for the server's time, which the notice of an empty change of the stamp brings.
    void askTime() { xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr); }
    // The time the event brings when it is the notice askTime asked for; 0 otherwise.
    xcb_timestamp_t timeIn(const xcb_generic_event_t *event) const
    {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || notify->window != window || notify->atom != stamp)
            return 0;
        return notify->time;
    }
    // Takes the selection at that time; whether the server says we own it now.
    bool own(xcb_atom_t selection, xcb_timestamp_t time)
    {
        xcb_set_selection_owner(c, window, selection, time);
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const bool owned = owner && owner->owner == window;
        std::free(owner);
        return owned;
    }

    // The notice that answers request, as written to property (XCB_NONE: refused).
    static xcb_selection_notify_event_t answerTo(const xcb_selection_request_event_t *request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = property;
        return notify;
    }
    void send(const xcb_selection_notify_event_t &notify)
    {
        xcb_send_event(c, 0, notify.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    }

    xcb_connection_t *const c;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t stamp = XCB_NONE;
};

// One incremental transfer (INCR) at a time: total bytes of fill, a chunk at a time, each sent
// once the reader has taken (deleted) the one before, and an empty one at the end.
class IncrementalTransfer
{
public:
    IncrementalTransfer(xcb_atom_t incr, size_t chunkBytes, char fill)
        : m_incr(incr)
        , m_chunk(chunkBytes, fill)
    {
    }

    // Answers request with INCR, announcing the size given (which may be wrong on purpose).
    void start(xcb_connection_t *c, const xcb_selection_request_event_t *request, xcb_atom_t type,
               unsigned long long total, uint32_t announced)
    {
        const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &watch);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, m_incr, 32, 1, &announced);
        m_receiver = request->requestor;
        m_property = request->property;
        m_type = type;
        m_total = total;
        m_sent = 0;
    }

    // Goes on with the transfer when the event is the reader's: true when it was.
    bool onEvent(xcb_connection_t *c, const xcb_generic_event_t *event)
    {
        const int type = event->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window != m_receiver)
                return false;
            m_receiver = XCB_NONE;
            return true;
        }
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (type != XCB_PROPERTY_NOTIFY || m_receiver == XCB_NONE || notify->window != m_receiver
            || notify->atom != m_property || notify->state != XCB_PROPERTY_DELETE)
            return false;
        // The reader took the last chunk: the next one, or the empty one that ends it.
        const unsigned long long size = std::min<unsigned long long>(m_chunk.size(), m_total - m_sent);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_receiver, m_property, m_type, 8, uint32_t(size),
                            m_chunk.data());
        m_sent += size;
        if (size == 0)
            m_receiver = XCB_NONE;
        return true;
    }

private:
    const xcb_atom_t m_incr;
    const std::vector<char> m_chunk;
    xcb_window_t m_receiver = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_type = XCB_NONE;
    unsigned long long m_total = 0;
    unsigned long long m_sent = 0;
};
