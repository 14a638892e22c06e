#include "platform/x11/X11Selection.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QDeadlineTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <poll.h>

X11Selection::X11Selection(std::shared_ptr<X11CaptureDisplay> display, QObject *parent)
    : PrimarySelection(parent)
    , m_display(std::move(display))
{
    xcb_connection_t *c = m_display->connection();
    m_requestor = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_requestor, m_display->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_property = m_display->atom("CORVANE_SELECTION");
}

X11Selection::~X11Selection()
{
    xcb_destroy_window(m_display->connection(), m_requestor);
    xcb_flush(m_display->connection());
}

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
    if (const auto utf8 = convert(m_display->atom("UTF8_STRING")))
        text = QString::fromUtf8(*utf8);
    else if (const auto latin1 = convert(XCB_ATOM_STRING))
        text = QString::fromLatin1(*latin1);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Asks the owner for the selection as target and waits for its answer; none when it refuses,
// does not answer in time, or answers incrementally (a selection too large to be a capture).
std::optional<QByteArray> X11Selection::convert(quint32 target) const
{
    xcb_connection_t *c = m_display->connection();
    xcb_convert_selection(c, m_requestor, XCB_ATOM_PRIMARY, target, m_property, XCB_CURRENT_TIME);
    xcb_flush(c);

    QDeadlineTimer deadline(OwnerAnswerMs);
    std::optional<quint32> answeredProperty;
    while (!answeredProperty && !xcb_connection_has_error(c)) {
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left));
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
            if (notify->requestor == m_requestor && notify->selection == XCB_ATOM_PRIMARY)
                answeredProperty = notify->property;
        }
        std::free(event);
    }
    if (!answeredProperty || *answeredProperty == XCB_NONE)
        return std::nullopt;

    xcb_get_property_reply_t *property = xcb_get_property_reply(
        c, xcb_get_property(c, 1, m_requestor, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 22), nullptr);
    if (!property)
        return std::nullopt;
    std::optional<QByteArray> result;
    if (property->type != m_display->atom("INCR") && property->format == 8)
        result = QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                            xcb_get_property_value_length(property));
    std::free(property);
    return result;
}
