#include "platform/x11/X11Selection.h"
#include "platform/PlatformLog.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <xcb/xcb.h>

#include <cstdlib>
#include <poll.h>

namespace {

// The next event that match accepts; every other event is dropped. Null past the deadline.
template <typename Match>
xcb_generic_event_t *waitForEvent(xcb_connection_t *c, const QDeadlineTimer &deadline, Match match)
{
    while (!xcb_connection_has_error(c)) {
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left));
            continue;
        }
        if (match(event))
            return event;
        // Late answers to requests given up on land here (their windows are gone by now).
        std::free(event);
    }
    return nullptr;
}

} // namespace

X11Selection::X11Selection(std::shared_ptr<X11CaptureDisplay> display, QObject *parent)
    : PrimarySelection(parent)
    , m_display(std::move(display))
{
    m_property = m_display->atom("CORVANE_SELECTION");
}

X11Selection::~X11Selection() = default;

std::optional<QString> X11Selection::textOwnedBy(quint64 windowId) const
{
    if (!windowId)
        return std::nullopt;
    xcb_connection_t *c = m_display->connection();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
    if (!reply)
        return std::nullopt;
    const quint32 owner = reply->owner;
    std::free(reply);
    const quint32 clientBits = ~m_display->resourceIdMask();
    if (owner == XCB_NONE || (owner & clientBits) != (quint32(windowId) & clientBits))
        return std::nullopt;

    QString text;
    const Conversion utf8 = convert(m_display->atom("UTF8_STRING"));
    if (utf8.text) {
        text = QString::fromUtf8(*utf8.text);
    } else if (utf8.answered) {
        // Only an owner that answered is asked again: a silent one would cost a second wait.
        if (const Conversion latin1 = convert(XCB_ATOM_STRING); latin1.text)
            text = QString::fromLatin1(*latin1.text);
    } else {
        qCInfo(lcPlatform).noquote() << "[Corvane] The selection's owner did not answer in time";
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Asks the owner for the selection as target and waits for its answer. Each request has a window
// of its own and a server timestamp, and only a notice naming both (and the target and property
// asked for) is its answer: an owner that answers after the wait writes to a window that no
// longer exists, so nothing of it is left for a later request to read. None when the owner
// refuses, does not answer in time, answers incrementally or with more than MaxTextBytes (a
// selection too large to be a capture).
X11Selection::Conversion X11Selection::convert(quint32 target) const
{
    xcb_connection_t *c = m_display->connection();
    const xcb_window_t requestor = xcb_generate_id(c);
    const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, m_display->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // The server's time now, from the notice of an empty change on the new window.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, requestor, m_property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    const auto destroy = [c, requestor] {
        xcb_destroy_window(c, requestor);
        xcb_flush(c);
    };

    const QDeadlineTimer deadline(OwnerAnswerMs);
    xcb_generic_event_t *stamp = waitForEvent(c, deadline, [&](xcb_generic_event_t *event) {
        const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        return (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == requestor
            && notify->atom == m_property;
    });
    if (!stamp) {
        destroy();
        return {};
    }
    const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t *>(stamp)->time;
    std::free(stamp);
    xcb_delete_property(c, requestor, m_property);
    xcb_convert_selection(c, requestor, XCB_ATOM_PRIMARY, target, m_property, time);
    xcb_flush(c);

    xcb_generic_event_t *answer = waitForEvent(c, deadline, [&](xcb_generic_event_t *event) {
        const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify->requestor == requestor
            && notify->selection == XCB_ATOM_PRIMARY && notify->target == target && notify->time == time
            && (notify->property == m_property || notify->property == XCB_NONE);
    });
    if (!answer) {
        destroy();
        return {};
    }
    const bool refused = reinterpret_cast<xcb_selection_notify_event_t *>(answer)->property == XCB_NONE;
    std::free(answer);
    Conversion result{true, std::nullopt};
    if (refused) {
        destroy();
        return result;
    }

    xcb_get_property_reply_t *property = xcb_get_property_reply(
        c, xcb_get_property(c, 1, requestor, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, quint32(MaxTextBytes / 4)),
        nullptr);
    if (property && property->type != m_display->atom("INCR") && property->format == 8 && property->bytes_after == 0)
        result.text = QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                                 xcb_get_property_value_length(property));
    std::free(property);
    destroy();
    return result;
}
