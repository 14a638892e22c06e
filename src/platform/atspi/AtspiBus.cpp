#include "platform/atspi/AtspiBus.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

const char *const AccessibleInterface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
const char *const TextInterface = ATSPI_DBUS_INTERFACE_TEXT;
const char *const PropertiesInterface = "org.freedesktop.DBus.Properties";
const char *const EventObjectInterface = "org.a11y.atspi.Event.Object";
// The bus daemon answers at once; the accessibility bus may first be started for us.
constexpr int BusDaemonTimeoutMs = 3000;
const char *const RegistryOwnerMatch = "type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                                       "',member='NameOwnerChanged',arg0='" ATSPI_DBUS_NAME_REGISTRY "'";

void append(DBusMessageIter *it, dbus_int32_t v)
{
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v);
}
void append(DBusMessageIter *it, dbus_uint32_t v)
{
    dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v);
}
void append(DBusMessageIter *it, const char *v)
{
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &v);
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

// Gives up the connection whatever the state it was left in.
void drop(DBusConnection *connection)
{
    if (!connection)
        return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

QString errorText(const DBusError &error)
{
    return QString::fromUtf8(dbus_error_is_set(&error) ? error.message : "no answer");
}

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else what the session bus says.
std::string accessibilityBusAddress(QString *problem)
{
    const QByteArray given = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!given.isEmpty())
        return given.toStdString();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!session) {
        *problem = errorText(error);
        dbus_error_free(&error);
        return {};
    }
    dbus_connection_set_exit_on_disconnect(session, false);
    std::string address;
    DBusMessage *call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage *reply =
        call ? dbus_connection_send_with_reply_and_block(session, call, BusDaemonTimeoutMs, &error) : nullptr;
    const char *text = nullptr;
    if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
        address = text;
    else
        *problem = errorText(error);
    dbus_error_free(&error);
    if (reply)
        dbus_message_unref(reply);
    if (call)
        dbus_message_unref(call);
    drop(session);
    return address;
}

} // namespace

bool isValidElement(const std::string &name, const std::string &path)
{
    // The checks libdbus would otherwise make by aborting the process.
    return !name.empty() && name.size() <= DBUS_MAXIMUM_NAME_LENGTH && path.size() <= size_t(AtspiLimits::MaxPathBytes)
        && dbus_validate_bus_name(name.c_str(), nullptr) && dbus_validate_path(path.c_str(), nullptr);
}

std::optional<QRect> boundedRect(qint64 x, qint64 y, qint64 width, qint64 height)
{
    // Past what a screen can be, the numbers are garbage; the corners must stay in int.
    constexpr qint64 Limit = (1 << 24) - 1;
    if (qAbs(x) > Limit || qAbs(y) > Limit || width < 0 || height < 0 || width > Limit || height > Limit)
        return std::nullopt;
    return QRect(int(x), int(y), int(width), int(height));
}

BusReply &BusReply::operator=(BusReply &&o) noexcept
{
    std::swap(m_connection, o.m_connection);
    std::swap(m_pending, o.m_pending);
    std::swap(m_due, o.m_due);
    std::swap(m_reply, o.m_reply);
    std::swap(m_name, o.m_name);
    std::swap(m_look, o.m_look);
    return *this;
}

BusReply::~BusReply()
{
    // A reply still on its way is dropped by the connection when it comes.
    if (m_pending) {
        dbus_pending_call_cancel(m_pending);
        dbus_pending_call_unref(m_pending);
    }
    if (m_reply)
        dbus_message_unref(m_reply);
}

DBusMessage *BusReply::wait()
{
    if (m_pending) {
        // Not dbus_pending_call_block: it gives each call its whole time again from when it is
        // waited for, so answers waited for one after another would add up past the look's
        // bound. An application already silent or refused, or a look past its bounds, is not
        // waited for: only what has come in is taken.
        const bool mayWait =
            !m_look || (!m_look->overBudget && !m_look->silent.count(m_name) && !m_look->refused.count(m_name));
        for (bool first = true; !dbus_pending_call_get_completed(m_pending); first = false) {
            qint64 left = mayWait ? m_due.remainingTime() : 0;
            if (m_look && left > 0 && !m_look->deadline.isForever())
                left = std::min(left, m_look->deadline.remainingTime());
            if ((left <= 0 && !first) || !dbus_connection_get_is_connected(m_connection))
                break;
            // Reads what came in; the answers complete their calls when dispatched. False: the bus
            // went away; what came before is still dispatched, then nothing more will come.
            const bool connected = dbus_connection_read_write(m_connection, int(std::max<qint64>(left, 0)));
            while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) { }
            if (!connected)
                break;
        }
        if (dbus_pending_call_get_completed(m_pending)) {
            m_reply = dbus_pending_call_steal_reply(m_pending);
        } else {
            dbus_pending_call_cancel(m_pending);
            // Silent until the time ran out: the rest of the look leaves the application alone.
            if (m_look && mayWait) {
                m_look->silent.insert(m_name);
                if (m_look->deadline.hasExpired())
                    m_look->overBudget = true;
            }
        }
        dbus_pending_call_unref(std::exchange(m_pending, nullptr));
        if (m_reply && m_look && dbus_message_is_error(m_reply, DBUS_ERROR_NO_REPLY))
            m_look->silent.insert(m_name);
    }
    if (m_reply && dbus_message_get_type(m_reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return nullptr; // an error answer, a timeout among them
    return m_reply;
}

bool BusReply::answered()
{
    return wait() != nullptr;
}

bool BusReply::charge(qint64 bytes)
{
    if (!m_look || m_look->bytesLeft < 0)
        return true;
    if (m_look->overBudget || bytes > m_look->bytesLeft) {
        m_look->overBudget = true;
        m_look->bytesLeft = 0;
        return false;
    }
    m_look->bytesLeft -= bytes;
    return true;
}

void BusReply::refuse()
{
    if (!m_look)
        return;
    m_look->refused.insert(m_name);
    ++m_look->refusals;
}

// An (so) structure, refused when its name or path could not be used in a message.
std::optional<AtspiElement> BusReply::readElement(DBusMessageIter *it)
{
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(it, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char *name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    dbus_message_iter_next(&fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    const char *path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    const size_t nameLength = std::strlen(name);
    const size_t pathLength = std::strlen(path);
    // The null element may have an empty name.
    if (nameLength == 0 && std::strcmp(path, ATSPI_DBUS_PATH_NULL) == 0)
        return AtspiElement{{}, path};
    if (nameLength > DBUS_MAXIMUM_NAME_LENGTH || pathLength > size_t(AtspiLimits::MaxPathBytes)
        || !isValidElement(name, path)) {
        refuse();
        return std::nullopt;
    }
    // Each element kept costs its strings and their housekeeping.
    if (!charge(qint64(nameLength + pathLength) + 64))
        return std::nullopt;
    return AtspiElement{name, path};
}

std::optional<QString> BusReply::string(int maxBytes)
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_STRING, &it))
        return std::nullopt;
    const char *s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    const size_t length = std::strlen(s);
    if (length > size_t(maxBytes) || !charge(qint64(length) * 3)) // UTF-8 kept as UTF-16 and in the message
        return std::nullopt;
    return QString::fromUtf8(s, qsizetype(length));
}

std::optional<int> BusReply::integer()
{
    DBusMessageIter it;
    int v = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, v))
        return std::nullopt;
    return v;
}

std::optional<quint32> BusReply::unsignedInteger()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_UINT32, &it))
        return std::nullopt;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return quint32(v);
}

std::optional<std::pair<int, int>> BusReply::range()
{
    DBusMessageIter it;
    int a = 0, b = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, a) || !nextInt(&it, b))
        return std::nullopt;
    if (a < 0 || b < 0) {
        refuse();
        return std::nullopt;
    }
    return std::pair{std::min(a, b), std::max(a, b)};
}

std::optional<QRect> BusReply::rect()
{
    DBusMessageIter it;
    int x = 0, y = 0, w = 0, h = 0;
    if (!firstArgument(wait(), DBUS_TYPE_INT32, &it) || !nextInt(&it, x) || !nextInt(&it, y) || !nextInt(&it, w)
        || !nextInt(&it, h))
        return std::nullopt;
    return boundedRect(x, y, w, h);
}

std::optional<quint64> BusReply::stateBits()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_ARRAY, &it) || dbus_message_iter_get_element_type(&it) != DBUS_TYPE_UINT32)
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

std::optional<AtspiElement> BusReply::element()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_STRUCT, &it))
        return std::nullopt;
    return readElement(&it);
}

std::optional<AtspiElement> BusReply::elementProperty()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_VARIANT, &it))
        return std::nullopt;
    DBusMessageIter value;
    dbus_message_iter_recurse(&it, &value);
    return readElement(&value);
}

std::optional<std::vector<AtspiElement>> BusReply::elements()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_ARRAY, &it) || dbus_message_iter_get_element_type(&it) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    std::vector<AtspiElement> result;
    // The registry's list of applications: one that registered a bad name is left out, and costs
    // the others nothing.
    AtspiLookState *look = std::exchange(m_look, nullptr);
    for (int i = 0; i < AtspiLimits::MaxListItems && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; ++i) {
        if (auto e = readElement(&items); e && !e->isNull())
            result.push_back(std::move(*e));
        dbus_message_iter_next(&items);
    }
    m_look = look;
    return result;
}

std::optional<std::vector<std::string>> BusReply::strings()
{
    DBusMessageIter it;
    if (!firstArgument(wait(), DBUS_TYPE_ARRAY, &it) || dbus_message_iter_get_element_type(&it) != DBUS_TYPE_STRING)
        return std::nullopt;
    DBusMessageIter items;
    dbus_message_iter_recurse(&it, &items);
    std::vector<std::string> result;
    for (int i = 0; i < AtspiLimits::MaxListItems && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING; ++i) {
        const char *s = nullptr;
        dbus_message_iter_get_basic(&items, &s);
        const size_t length = std::strlen(s);
        if (length <= size_t(AtspiLimits::MaxNameBytes)) {
            if (!charge(qint64(length) + 32))
                return std::nullopt;
            result.emplace_back(s, length);
        }
        dbus_message_iter_next(&items);
    }
    return result;
}

AtspiBus::~AtspiBus()
{
    if (m_connection)
        dbus_connection_remove_filter(m_connection, &AtspiBus::filter, this);
    drop(m_connection);
}

bool AtspiBus::open(QString *error)
{
    dbus_threads_init_default();
    const std::string address = accessibilityBusAddress(error);
    if (address.empty())
        return false;
    DBusError e;
    dbus_error_init(&e);
    // Private: a shared connection could be dispatched by whoever else uses the same address.
    DBusConnection *connection = dbus_connection_open_private(address.c_str(), &e);
    if (!connection || !dbus_bus_register(connection, &e)) {
        *error = errorText(e);
        dbus_error_free(&e);
        drop(connection);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection, false);
    // What any application can make us hold, in one message and in all not yet released.
    dbus_connection_set_max_message_size(connection, AtspiLimits::MaxMessageBytes);
    dbus_connection_set_max_received_size(connection, AtspiLimits::InFlightBytes);
    dbus_connection_add_filter(connection, &AtspiBus::filter, this, nullptr);
    // A registry that restarts forgets the events registered with it.
    dbus_bus_add_match(connection, RegistryOwnerMatch, nullptr);
    m_connection = connection;
    return true;
}

int AtspiBus::socket() const
{
    int fd = -1;
    if (!m_connection || !dbus_connection_get_unix_fd(m_connection, &fd))
        return -1;
    return fd;
}

bool AtspiBus::listen(const char *match, const char *event, QString *error)
{
    if (!m_connection)
        return false;
    DBusError e;
    dbus_error_init(&e);
    dbus_bus_add_match(m_connection, match, &e);
    if (dbus_error_is_set(&e)) {
        *error = errorText(e);
        dbus_error_free(&e);
        return false;
    }
    // The applications send only the events someone registered with the registry.
    m_events.emplace_back(event);
    if (!registerEvent(event).answered()) {
        *error = QStringLiteral("the registry did not take the events ") + QLatin1String(event);
        return false;
    }
    return true;
}

bool AtspiBus::listenForFocus(QString *error)
{
    // Only the focus gained or lost reaches us, not every state change of every application.
    return listen("type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'",
                  "object:state-changed:focused", error);
}

bool AtspiBus::listenForSelections(QString *error)
{
    return listen("type='signal',interface='org.a11y.atspi.Event.Object',member='TextSelectionChanged'",
                  "object:text-selection-changed", error);
}

BusReply AtspiBus::registerEvent(const char *event)
{
    return send(ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_REGISTRY, ATSPI_DBUS_INTERFACE_REGISTRY, "RegisterEvent",
                event);
}

void AtspiBus::registerEventsAgain()
{
    for (const std::string &event : m_events)
        registerEvent(event.c_str());
}

DBusHandlerResult AtspiBus::filter(DBusConnection *, DBusMessage *message, void *self)
{
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        // Any application can send this signal to us; only the bus's own word is believed.
        const char *sender = dbus_message_get_sender(message);
        const char *name = nullptr;
        if (sender && std::strcmp(sender, DBUS_SERVICE_DBUS) == 0
            && dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name
            && std::strcmp(name, ATSPI_DBUS_NAME_REGISTRY) == 0)
            static_cast<AtspiBus *>(self)->m_registryChanged = true;
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (dbus_message_is_signal(message, EventObjectInterface, "TextSelectionChanged")) {
        const char *sender = dbus_message_get_sender(message);
        const char *path = dbus_message_get_path(message);
        auto &events = static_cast<AtspiBus *>(self)->m_selectionEvents;
        if (sender && path && std::strlen(path) <= size_t(AtspiLimits::MaxPathBytes)) {
            AtspiElement element{sender, path};
            // A selection dragged out sends one per step; each element is kept once, and only a few.
            if (std::find(events.begin(), events.end(), element) == events.end()) {
                if (events.size() >= 16)
                    events.erase(events.begin());
                events.push_back(std::move(element));
            }
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (!dbus_message_is_signal(message, EventObjectInterface, "StateChanged"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessageIter it;
    const char *detail = nullptr;
    int gained = 0;
    if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
        return DBUS_HANDLER_RESULT_HANDLED;
    dbus_message_iter_get_basic(&it, &detail);
    dbus_message_iter_next(&it);
    const char *sender = dbus_message_get_sender(message);
    const char *path = dbus_message_get_path(message);
    if (detail && std::strcmp(detail, "focused") == 0 && nextInt(&it, gained) && gained == 1 && sender && path
        && std::strlen(path) <= size_t(AtspiLimits::MaxPathBytes)) {
        auto &events = static_cast<AtspiBus *>(self)->m_focusEvents;
        // Only the latest few matter; an application flooding the bus is not kept.
        if (events.size() >= 64)
            events.erase(events.begin());
        events.push_back(AtspiElement{sender, path});
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

void AtspiBus::readIncoming()
{
    if (!m_connection)
        return;
    // Whatever it returns, what came in is dispatched: a lost bus's own last message included.
    dbus_connection_read_write(m_connection, 0);
    while (dbus_connection_dispatch(m_connection) == DBUS_DISPATCH_DATA_REMAINS) { }
}

std::vector<AtspiElement> AtspiBus::takeFocusEvents()
{
    return std::exchange(m_focusEvents, {});
}

std::vector<AtspiElement> AtspiBus::takeSelectionEvents()
{
    return std::exchange(m_selectionEvents, {});
}

template <class... Args>
BusReply AtspiBus::send(const char *destination, const char *path, const char *interface, const char *method,
                        Args... args)
{
    if (!m_connection || m_look.silent.count(destination) || m_look.refused.count(destination))
        return BusReply();
    // Past the look's bounds nothing more is asked.
    const qint64 left = m_look.deadline.remainingTime();
    if (left == 0 || m_look.overBudget) {
        m_look.overBudget = true;
        return BusReply();
    }
    // libdbus aborts the process on a bad name or path; every element is checked when read, and
    // once more here.
    if (!dbus_validate_bus_name(destination, nullptr) || !dbus_validate_path(path, nullptr)) {
        m_look.refused.insert(destination);
        ++m_look.refusals;
        return BusReply();
    }
    const int timeoutMs = left < 0 ? m_callTimeoutMs : int(std::min<qint64>(m_callTimeoutMs, left));
    DBusMessage *message = dbus_message_new_method_call(destination, path, interface, method);
    if (!message)
        return BusReply();
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    (append(&it, args), ...);
    DBusPendingCall *pending = nullptr;
    const bool sent = dbus_connection_send_with_reply(m_connection, message, &pending, timeoutMs);
    dbus_message_unref(message);
    if (!sent || !pending)
        return BusReply();
    // Out now, so the application works on it while the next call is written.
    dbus_connection_flush(m_connection);
    return BusReply(m_connection, pending, timeoutMs, destination, &m_look);
}

void AtspiBus::startLook()
{
    m_look = AtspiLookState();
    m_look.deadline = QDeadlineTimer(AtspiLimits::LookTimeMs);
    m_look.bytesLeft = AtspiLimits::LookBytes;
}

BusReply AtspiBus::desktopChildren()
{
    // The registry answers for the whole bus and is slowed by whatever the applications send on
    // it: it has the look's time, not one call's.
    m_callTimeoutMs = AtspiLimits::LookTimeMs;
    BusReply reply = send(ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT, AccessibleInterface, "GetChildren");
    m_callTimeoutMs = AtspiLimits::CallTimeoutMs;
    return reply;
}

BusReply AtspiBus::getState(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), AccessibleInterface, "GetState");
}

BusReply AtspiBus::getRole(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), AccessibleInterface, "GetRole");
}

BusReply AtspiBus::getRoleName(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), AccessibleInterface, "GetRoleName");
}

BusReply AtspiBus::getInterfaces(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), AccessibleInterface, "GetInterfaces");
}

BusReply AtspiBus::getParent(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), PropertiesInterface, "Get", AccessibleInterface, "Parent");
}

BusReply AtspiBus::getChildCount(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), PropertiesInterface, "Get", AccessibleInterface, "ChildCount");
}

BusReply AtspiBus::getChildAtIndex(const AtspiElement &e, int index)
{
    return send(e.name.c_str(), e.path.c_str(), AccessibleInterface, "GetChildAtIndex", dbus_int32_t(index));
}

BusReply AtspiBus::getText(const AtspiElement &e, int start, int end)
{
    return send(e.name.c_str(), e.path.c_str(), TextInterface, "GetText", dbus_int32_t(start), dbus_int32_t(end));
}

BusReply AtspiBus::getNSelections(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), TextInterface, "GetNSelections");
}

BusReply AtspiBus::getSelection(const AtspiElement &e, int index)
{
    return send(e.name.c_str(), e.path.c_str(), TextInterface, "GetSelection", dbus_int32_t(index));
}

BusReply AtspiBus::getCaretOffset(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), PropertiesInterface, "Get", TextInterface, "CaretOffset");
}

BusReply AtspiBus::getCharacterCount(const AtspiElement &e)
{
    return send(e.name.c_str(), e.path.c_str(), PropertiesInterface, "Get", TextInterface, "CharacterCount");
}

BusReply AtspiBus::getRangeExtents(const AtspiElement &e, int start, int end)
{
    return send(e.name.c_str(), e.path.c_str(), TextInterface, "GetRangeExtents", dbus_int32_t(start),
                dbus_int32_t(end), dbus_uint32_t(ATSPI_COORD_TYPE_SCREEN));
}

BusReply AtspiBus::processOf(const std::string &name)
{
    return send(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID", name.c_str());
}
