/*
 * Reads the text of an X selection by asking its owner to convert it into a property on a window
 * of ours. X11SelectionText::read drives one reading: it takes the thread's connection, checks the
 * owner, fetches a server time stamp, then converts to UTF8_STRING and, if that is refused, to
 * STRING. The stamp has to come before the conversions, since each request carries it and its
 * answer is matched against it. The waits for events go through waitFor, which discards whatever
 * the current step did not ask for, so one reader at a time may use a connection.
 */
#include "platform/x11/X11SelectionReader.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <poll.h>
#include <utility>
#include <vector>

// xcb hands out replies and events as malloc'd blocks, which must go back through free, not
// delete.
void X11SelectionReader::FreeDeleter::operator()(void *p) const
{
    std::free(p);
}

X11SelectionReader::X11SelectionReader(X11CaptureDisplay &display, const char *selection,
                                       const QDeadlineTimer &deadline)
    : m_display(display)
    , m_c(display.connection())
    , m_deadline(deadline)
    , m_property(display.atom("CORVANE_SELECTION"))
    , m_selection(display.atom(selection))
    , m_incr(display.atom("INCR"))
    , m_time(XCB_CURRENT_TIME)
{
}

// A window of our own for one conversion; its property notices are what an incremental transfer
// is paced by. Gone with the conversion, so a late answer finds nothing.
quint32 X11SelectionReader::newWindow()
{
    // The id is made on the client side, so no reply is awaited. The window is input-only and
    // never mapped, so nothing shows on screen.
    const xcb_window_t window = xcb_generate_id(m_c);
    const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, m_display.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
}

void X11SelectionReader::destroy(quint32 window)
{
    xcb_destroy_window(m_c, window);
    xcb_flush(m_c);
}

X11SelectionReader::~X11SelectionReader()
{
    // Covers a reading that ends between owner() and stamp(), as when another application owns the
    // selection: the stamp's window is still open then, and the connection outlives this reader.
    if (m_stampWindow)
        destroy(std::exchange(m_stampWindow, 0));
}

quint32 X11SelectionReader::owner()
{
    // Sent but not yet waited for: the stamp's requests go out behind it, and only then is the
    // reply collected.
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(m_c, m_selection);
    if (!m_stampWindow && m_time == XCB_CURRENT_TIME)
        askStamp();
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(m_c, cookie, nullptr));
    return owner ? owner->owner : XCB_NONE;
}

// An empty append to a property of a window of our own: the server's notice of it carries its
// time.
void X11SelectionReader::askStamp()
{
    m_stampWindow = newWindow();
    xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_stampWindow, m_property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(m_c);
}

bool X11SelectionReader::stamp()
{
    if (!m_stampWindow)
        askStamp();
    // Any property notice on this window will do as the answer, since the empty append is the one
    // change made to it.
    const quint32 window = m_stampWindow;
    Reply<xcb_generic_event_t> event = waitFor([&](xcb_generic_event_t *e) {
        const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
        return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window;
    });
    // Zeroing the member along with the destroy keeps the destructor from destroying the same
    // window again.
    destroy(std::exchange(m_stampWindow, 0));
    if (!event)
        return false;
    m_time = reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
    return true;
}

X11SelectionReader::Outcome X11SelectionReader::convert(quint32 target, qsizetype budget, QByteArray *bytes)
{
    const quint32 window = newWindow();
    Outcome outcome = convertOn(window, target, budget, bytes);
    destroy(window);
    // An incremental transfer may fail after some chunks were appended. Clearing them means a
    // caller never sees a partial text, and a second conversion starts with an empty buffer.
    if (outcome != Outcome::Read)
        bytes->clear();
    return outcome;
}

QStringList X11SelectionReader::atomNames(const quint32 *atoms, qsizetype count)
{
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(size_t(count));
    for (qsizetype k = 0; k < count; ++k)
        cookies.push_back(xcb_get_atom_name(m_c, atoms[k]));
    QStringList names;
    // Replies are collected in the order of the requests, and a failed one adds an empty string,
    // so names[k] belongs to atoms[k].
    for (const xcb_get_atom_name_cookie_t &cookie : cookies) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(m_c, cookie, nullptr));
        names << (name ? QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                             xcb_get_atom_name_name_length(name.get()))
                       : QString());
    }
    return names;
}

// The next event that match accepts; every other one is dropped (late answers to conversions
// given up on among them). Null past the deadline.
template <typename Match> X11SelectionReader::Reply<xcb_generic_event_t> X11SelectionReader::waitFor(Match match)
{
    while (!xcb_connection_has_error(m_c)) {
        Reply<xcb_generic_event_t> event(xcb_poll_for_event(m_c));
        // xcb may have queued events while reading a reply, so its queue is looked at before
        // sleeping on the socket; the socket alone would not show them.
        if (!event) {
            const qint64 left = m_deadline.remainingTime();
            if (left == 0)
                return nullptr;
            // A deadline that never expires has -1 left, which poll takes as no timeout. The
            // result of poll is not needed: the loop looks at the queue and the deadline again
            // either way.
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, int(left));
            continue;
        }
        if (match(event.get()))
            return event;
    }
    return nullptr;
}

// The property's type and whole length in bytes, without its bytes.
X11SelectionReader::Reply<xcb_get_property_reply_t> X11SelectionReader::peek(quint32 window, quint32 words)
{
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
}

namespace {

qsizetype lengthOf(const xcb_get_property_reply_t *reply)
{
    // For a property of 100000 bytes, a first look of 65536 leaves 34464 behind, and the sum is
    // the whole length. After a look of 0 words, bytes_after alone holds it.
    return qsizetype(xcb_get_property_value_length(reply)) + qsizetype(reply->bytes_after);
}

} // namespace

// Takes the whole property (and deletes it, which asks an incremental owner for more).
bool X11SelectionReader::take(quint32 window, qsizetype length, QByteArray *bytes)
{
    // The length is asked for in 32-bit units and rounded up, so 5 bytes take 2 units.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 1, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, quint32((length + 3) / 4)),
        nullptr));
    // Bytes left over mean the property grew after it was measured. The server deletes a property
    // only when it was read to its end, so it is still there in this case.
    if (!reply || reply->bytes_after != 0)
        return false;
    bytes->append(static_cast<const char *>(xcb_get_property_value(reply.get())),
                  xcb_get_property_value_length(reply.get()));
    xcb_flush(m_c);
    return true;
}

X11SelectionReader::Outcome X11SelectionReader::convertOn(quint32 window, quint32 target, qsizetype budget,
                                                          QByteArray *bytes)
{
    // The owner stores the value in m_property on our window and then sends a notice; a notice
    // with no property is its refusal.
    xcb_convert_selection(m_c, window, m_selection, target, m_property, m_time);
    xcb_flush(m_c);
    Reply<xcb_generic_event_t> answer = waitFor([&](xcb_generic_event_t *e) {
        const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(e);
        return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify->requestor == window
            && notify->selection == m_selection && notify->target == target && notify->time == m_time
            && (notify->property == m_property || notify->property == XCB_NONE);
    });
    if (!answer)
        return Outcome::TimedOut;
    if (reinterpret_cast<xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE)
        return Outcome::Refused;

    // A value that fits in the first look (most selections) is taken from it: one round trip.
    Reply<xcb_get_property_reply_t> head =
        peek(window, quint32((qBound<qsizetype>(4, budget, FirstLookBytes) + 3) / 4));
    // The look asks for at least 4 bytes even under a smaller budget, so the size figure of an
    // incremental transfer fits. It may thus fetch slightly more than the budget, and the length
    // is compared before anything is kept.
    if (!head || head->type == XCB_NONE)
        return Outcome::Refused;
    if (head->type != m_incr) {
        const qsizetype length = lengthOf(head.get());
        if (length > budget)
            return Outcome::TooLarge;
        if (head->bytes_after == 0) {
            bytes->append(static_cast<const char *>(xcb_get_property_value(head.get())),
                          xcb_get_property_value_length(head.get()));
            xcb_delete_property(m_c, window, m_property);
            xcb_flush(m_c);
            return Outcome::Read;
        }
        // take reads again from the start of the property, so the bytes of the first look are not
        // appended here; adding them would double the beginning.
        return take(window, length, bytes) ? Outcome::Read : Outcome::Refused;
    }

    // Incremental: the owner's figure is a lower bound, and each chunk is measured before it is
    // taken.
    if (xcb_get_property_value_length(head.get()) >= 4
        && qsizetype(*static_cast<const quint32 *>(xcb_get_property_value(head.get()))) > budget)
        return Outcome::TooLarge;
    // Deleting the INCR property tells the owner to send the first chunk.
    xcb_delete_property(m_c, window, m_property);
    xcb_flush(m_c);
    for (;;) {
        // Deleting a property raises a notice as well, so only new values count as chunks.
        Reply<xcb_generic_event_t> chunk = waitFor([&](xcb_generic_event_t *e) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
            return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window
                && notify->atom == m_property && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!chunk)
            return Outcome::TimedOut;
        Reply<xcb_get_property_reply_t> size = peek(window, 0);
        if (!size)
            return Outcome::Refused;
        const qsizetype length = lengthOf(size.get());
        // A property of zero length is the owner's mark for the end of the transfer.
        if (length == 0) {
            xcb_delete_property(m_c, window, m_property);
            return Outcome::Read;
        }
        // With a budget of 1000 and 700 bytes held, a chunk of 400 exceeds the 300 left and is not
        // fetched.
        if (length > budget - bytes->size())
            return Outcome::TooLarge;
        if (!take(window, length, bytes))
            return Outcome::Refused;
    }
}

X11CaptureDisplay *X11SelectionReader::threadDisplay()
{
    // Kept for the thread's next reading (its atoms known, no new connection on the capture's
    // road); closed when the thread ends.
    thread_local std::shared_ptr<X11CaptureDisplay> display;
    // A connection in error does not recover, so it is replaced at the next reading.
    if (!display || xcb_connection_has_error(display->connection()))
        display = X11CaptureDisplay::open();
    return display.get();
}

X11SelectionText X11SelectionText::read(const char *selection, quint32 ownerWindow, qsizetype maxBytes, int answerMs)
{
    X11SelectionText result;
    X11CaptureDisplay *display = X11SelectionReader::threadDisplay();
    if (!display)
        return result;
    QDeadlineTimer deadline(answerMs);
    X11SelectionReader reader(*display, selection, deadline);
    const quint32 owner = reader.owner();
    const quint32 clientBits = ~display->resourceIdMask();
    // The bits outside the resource mask name the client, so any window of the same application
    // matches, not just ownerWindow itself. The outcome stays NotOwned, its default.
    if (owner == XCB_NONE || (ownerWindow && (owner & clientBits) != (ownerWindow & clientBits)))
        return result;
    if (!reader.stamp()) {
        result.outcome = Outcome::TimedOut;
        return result;
    }

    QByteArray bytes;
    using Read = X11SelectionReader::Outcome;
    Read read = reader.convert(display->atom("UTF8_STRING"), maxBytes, &bytes);
    if (read == Read::Read) {
        result.text = QString::fromUtf8(bytes);
    } else if (read == Read::Refused) {
        // The reader holds a reference to this variable, so assigning to it gives the second
        // conversion a full wait of its own.
        deadline = QDeadlineTimer(answerMs);
        read = reader.convert(XCB_ATOM_STRING, maxBytes, &bytes);
        if (read == Read::Read)
            result.text = QString::fromLatin1(bytes);
    }
    switch (read) {
    case Read::Read:
        result.outcome = Outcome::Read;
        break;
    case Read::Refused:
        result.outcome = Outcome::Refused;
        break;
    case Read::TooLarge:
        result.outcome = Outcome::TooLarge;
        break;
    case Read::TimedOut:
        result.outcome = Outcome::TimedOut;
        break;
    }
    return result;
}
