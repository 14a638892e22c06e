#include "platform/x11/X11ClipboardReading.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

// More targets than any owner offers for real; the rest are not looked at.
constexpr quint32 MaxTargets = 1024;

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

class Reader
{
public:
    Reader(X11CaptureDisplay &display, const QDeadlineTimer &deadline)
        : m_display(display)
        , m_c(display.connection())
        , m_deadline(deadline)
        , m_property(display.atom("CORVANE_CLIPBOARD"))
        , m_clipboard(display.atom("CLIPBOARD"))
        , m_incr(display.atom("INCR"))
    {
    }

    // Why a conversion gave no bytes.
    enum class Outcome { Read, Refused, TooLarge, TimedOut };

    // A window of our own for one conversion; its property notices are what an incremental
    // transfer is paced by. Gone with the conversion, so a late answer finds nothing.
    quint32 newWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_c);
        const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, m_display.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return window;
    }
    void destroy(quint32 window)
    {
        xcb_destroy_window(m_c, window);
        xcb_flush(m_c);
    }

    // The server's time now: the stamp every request of this reading carries.
    bool stamp()
    {
        const quint32 window = newWindow();
        xcb_change_property(m_c, XCB_PROP_MODE_APPEND, window, m_property, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_c);
        Reply<xcb_generic_event_t> event = waitFor([&](xcb_generic_event_t *e) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
            return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window;
        });
        destroy(window);
        if (!event)
            return false;
        m_time = reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
        return true;
    }

    bool hasOwner()
    {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // The selection as target, at most budget bytes of it.
    Outcome convert(quint32 target, qsizetype budget, QByteArray *bytes)
    {
        const quint32 window = newWindow();
        Outcome outcome = convertOn(window, target, budget, bytes);
        destroy(window);
        if (outcome != Outcome::Read)
            bytes->clear();
        return outcome;
    }

    // The atoms' names, asked together so the server is waited for once.
    QStringList atomNames(const quint32 *atoms, qsizetype count)
    {
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(size_t(count));
        for (qsizetype k = 0; k < count; ++k)
            cookies.push_back(xcb_get_atom_name(m_c, atoms[k]));
        QStringList names;
        for (const xcb_get_atom_name_cookie_t &cookie : cookies) {
            Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(m_c, cookie, nullptr));
            names << (name ? QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                 xcb_get_atom_name_name_length(name.get()))
                           : QString());
        }
        return names;
    }

    bool expired() const { return m_deadline.hasExpired(); }

private:
    template <typename Match> Reply<xcb_generic_event_t> waitFor(Match match)
    {
        while (!xcb_connection_has_error(m_c)) {
            Reply<xcb_generic_event_t> event(xcb_poll_for_event(m_c));
            if (!event) {
                const qint64 left = m_deadline.remainingTime();
                if (left == 0)
                    return nullptr;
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
    Reply<xcb_get_property_reply_t> peek(quint32 window, quint32 words)
    {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    }
    static qsizetype lengthOf(const xcb_get_property_reply_t *reply)
    {
        return qsizetype(xcb_get_property_value_length(reply)) + qsizetype(reply->bytes_after);
    }
    // Takes the whole property (and deletes it, which asks an incremental owner for more).
    bool take(quint32 window, qsizetype length, QByteArray *bytes)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 1, window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, quint32((length + 3) / 4)),
            nullptr));
        if (!reply || reply->bytes_after != 0)
            return false;
        bytes->append(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
        xcb_flush(m_c);
        return true;
    }

    Outcome convertOn(quint32 window, quint32 target, qsizetype budget, QByteArray *bytes)
    {
        xcb_convert_selection(m_c, window, m_clipboard, target, m_property, m_time);
        xcb_flush(m_c);
        Reply<xcb_generic_event_t> answer = waitFor([&](xcb_generic_event_t *e) {
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(e);
            return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify->requestor == window
                && notify->selection == m_clipboard && notify->target == target && notify->time == m_time
                && (notify->property == m_property || notify->property == XCB_NONE);
        });
        if (!answer)
            return Outcome::TimedOut;
        if (reinterpret_cast<xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE)
            return Outcome::Refused;

        Reply<xcb_get_property_reply_t> head = peek(window, 1);
        if (!head || head->type == XCB_NONE)
            return Outcome::Refused;
        if (head->type != m_incr) {
            const qsizetype length = lengthOf(head.get());
            if (length > budget)
                return Outcome::TooLarge;
            return take(window, length, bytes) ? Outcome::Read : Outcome::Refused;
        }

        // Incremental: the owner's figure is a lower bound, and each chunk is measured before it
        // is taken.
        if (xcb_get_property_value_length(head.get()) >= 4
            && qsizetype(*static_cast<const quint32 *>(xcb_get_property_value(head.get()))) > budget)
            return Outcome::TooLarge;
        xcb_delete_property(m_c, window, m_property);
        xcb_flush(m_c);
        for (;;) {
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
            if (length == 0) {
                xcb_delete_property(m_c, window, m_property);
                return Outcome::Read;
            }
            if (length > budget - bytes->size())
                return Outcome::TooLarge;
            if (!take(window, length, bytes))
                return Outcome::Refused;
        }
    }

    X11CaptureDisplay &m_display;
    xcb_connection_t *m_c;
    const QDeadlineTimer &m_deadline;
    const quint32 m_property;
    const quint32 m_clipboard;
    const quint32 m_incr;
    quint32 m_time = XCB_CURRENT_TIME;
};

} // namespace

X11ClipboardReading X11ClipboardReading::read(qsizetype maxBytes, int deadlineMs)
{
    X11ClipboardReading result;
    const QDeadlineTimer deadline(deadlineMs);
    const std::shared_ptr<X11CaptureDisplay> display = X11CaptureDisplay::open();
    if (!display)
        return result;
    Reader reader(*display, deadline);
    if (!reader.hasOwner() || !reader.stamp())
        return result;

    QByteArray list;
    const Reader::Outcome listed = reader.convert(display->atom("TARGETS"), qsizetype(MaxTargets) * 4, &list);
    if (listed != Reader::Outcome::Read) {
        if (listed == Reader::Outcome::TimedOut)
            result.unread = -1;
        return result;
    }
    const auto *atoms = reinterpret_cast<const quint32 *>(list.constData());
    const qsizetype count = list.size() / 4;

    // Only MIME types: X11's own targets (TARGETS, TIMESTAMP, ...) are the protocol. Text is read
    // as UTF8_STRING where offered, as Qt does, and kept as text/plain, which Qt offers again
    // under every name of text (terminals and Xt programs offer none but X11's own).
    const QStringList names = reader.atomNames(atoms, count);
    const quint32 utf8 = display->atom("UTF8_STRING");
    QList<std::pair<QString, quint32>> wanted;
    bool hasUtf8 = false;
    for (qsizetype k = 0; k < count; ++k) {
        const QString &name = names[k];
        hasUtf8 = hasUtf8 || atoms[k] == utf8;
        if (!name.contains(u'/') || name == QLatin1String("application/x-qt-image"))
            continue;
        if (std::any_of(wanted.cbegin(), wanted.cend(), [&](const auto &w) { return w.first == name; }))
            continue;
        wanted.append({name, atoms[k]});
    }
    if (hasUtf8) {
        const auto plain = std::find_if(wanted.begin(), wanted.end(),
                                        [](const auto &w) { return w.first == QLatin1String("text/plain"); });
        if (plain != wanted.end())
            plain->second = utf8;
        else
            wanted.prepend({QStringLiteral("text/plain"), utf8});
    }

    qsizetype total = 0;
    for (const auto &[type, atom] : wanted) {
        if (reader.expired()) {
            ++result.unread;
            continue;
        }
        QByteArray bytes;
        switch (reader.convert(atom, maxBytes - total, &bytes)) {
        case Reader::Outcome::Read:
            if (!bytes.isEmpty()) {
                total += bytes.size();
                result.formats.append({type, bytes});
            }
            break;
        case Reader::Outcome::TooLarge:
            ++result.tooLarge;
            break;
        case Reader::Outcome::TimedOut:
            ++result.unread;
            break;
        case Reader::Outcome::Refused:
            break; // the owner could not give it after all
        }
    }
    return result;
}
