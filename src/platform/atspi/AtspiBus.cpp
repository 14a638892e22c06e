#include "platform/atspi/AtspiBus.h"

namespace {

const char *const AccessibleInterface = "org.a11y.atspi.Accessible";
const char *const TextInterface = "org.a11y.atspi.Text";

void append(DBusMessageIter *it, dbus_int32_t v) { dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v); }
void append(DBusMessageIter *it, dbus_uint32_t v) { dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v); }
void append(DBusMessageIter *it, const char *v) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &v); }

template <class... Args>
BusReply send(AtspiAccessible *element, const char *interface, const char *method, Args... args)
{
    const AtspiObject *o = ATSPI_OBJECT(element);
    if (!o->app || !o->app->bus || !o->app->bus_name || !o->path)
        return BusReply();
    DBusMessage *message = dbus_message_new_method_call(o->app->bus_name, o->path, interface, method);
    if (!message)
        return BusReply();
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    (append(&it, args), ...);
    DBusPendingCall *pending = nullptr;
    const bool sent = dbus_connection_send_with_reply(o->app->bus, message, &pending, AtspiBus::CallTimeoutMs);
    dbus_message_unref(message);
    if (!sent || !pending)
        return BusReply();
    // Out now, so the application works on it while the next call is written.
    dbus_connection_flush(o->app->bus);
    return BusReply(pending);
}

// The reply's first argument, checked for its type.
bool firstArgument(DBusMessage *reply, int type, DBusMessageIter *it)
{
    return reply && dbus_message_iter_init(reply, it) && dbus_message_iter_get_arg_type(it) == type;
}

bool nextInt(DBusMessageIter *it, int &value)
{
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32)
        return false;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(it, &v);
    value = v;
    dbus_message_iter_next(it);
    return true;
}

} // namespace

BusReply &BusReply::operator=(BusReply &&o) noexcept
{
    std::swap(m_pending, o.m_pending);
    std::swap(m_reply, o.m_reply);
    return *this;
}

BusReply::~BusReply()
{
    // A reply still on its way is dropped by the connection when it comes.
    if (m_pending)
        dbus_pending_call_unref(m_pending);
    if (m_reply)
        dbus_message_unref(m_reply);
}

DBusMessage *BusReply::wait()
{
    if (m_pending) {
        dbus_pending_call_block(m_pending);
        m_reply = dbus_pending_call_steal_reply(m_pending);
        dbus_pending_call_unref(std::exchange(m_pending, nullptr));
    }
    if (m_reply && dbus_message_get_type(m_reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return nullptr; // an error answer, a timeout among them
    return m_reply;
}

std::optional<QString> BusReply::string()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_STRING, &it))
        return std::nullopt;
    const char *s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    return QString::fromUtf8(s);
}

std::optional<int> BusReply::integer()
{
    DBusMessageIter it;
    int v = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, v))
        return std::nullopt;
    return v;
}

std::optional<std::pair<int, int>> BusReply::integerPair()
{
    DBusMessageIter it;
    int a = 0, b = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, a) || !nextInt(&it, b))
        return std::nullopt;
    return std::pair{a, b};
}

std::optional<QRect> BusReply::rect()
{
    DBusMessageIter it;
    int x = 0, y = 0, w = 0, h = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, x) || !nextInt(&it, y) || !nextInt(&it, w)
        || !nextInt(&it, h))
        return std::nullopt;
    return QRect(x, y, w, h);
}

std::optional<quint64> BusReply::stateBits()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_ARRAY, &it)
        || dbus_message_iter_get_element_type(&it) != DBUS_TYPE_UINT32)
        return std::nullopt;
    DBusMessageIter words;
    dbus_message_iter_recurse(&it, &words);
    quint64 bits = 0;
    // Two 32-bit words, the lower states first.
    for (int shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; shift += 32) {
        dbus_uint32_t word = 0;
        dbus_message_iter_get_basic(&words, &word);
        bits |= quint64(word) << shift;
        dbus_message_iter_next(&words);
    }
    return bits;
}

std::optional<int> BusReply::integerProperty()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_VARIANT, &it))
        return std::nullopt;
    DBusMessageIter value;
    dbus_message_iter_recurse(&it, &value);
    int v = 0;
    if (!nextInt(&value, v))
        return std::nullopt;
    return v;
}

namespace AtspiBus {

BusReply getState(AtspiAccessible *element)
{
    return send(element, AccessibleInterface, "GetState");
}

BusReply getText(AtspiAccessible *element, int start, int end)
{
    return send(element, TextInterface, "GetText", dbus_int32_t(start), dbus_int32_t(end));
}

BusReply getNSelections(AtspiAccessible *element)
{
    return send(element, TextInterface, "GetNSelections");
}

BusReply getSelection(AtspiAccessible *element, int index)
{
    return send(element, TextInterface, "GetSelection", dbus_int32_t(index));
}

BusReply getCaretOffset(AtspiAccessible *element)
{
    return send(element, "org.freedesktop.DBus.Properties", "Get", TextInterface, "CaretOffset");
}

BusReply getRangeExtents(AtspiAccessible *element, int start, int end)
{
    return send(element, TextInterface, "GetRangeExtents", dbus_int32_t(start), dbus_int32_t(end),
                dbus_uint32_t(ATSPI_COORD_TYPE_SCREEN));
}

} // namespace AtspiBus
