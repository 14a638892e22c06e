// An accessible application that answers on the accessibility bus the way the mode given says,
// most of them wrongly, for the tests of what Corvane takes from other programs:
//   bad-name          its window is named by a string that is no bus name
//   bad-parent        its focused element's parent is named by a string that is no bus name
//   huge-tree         every element has 400 children, at once, without end
//   long-paths        the same, with paths of 60,000 bytes
//   slow              a chain of elements without end, each answer 100 ms late
//   long-text         a focused field with 5 characters selected, that sends 3 MiB for them
//   huge-text         the same with 20 MiB
//   long-whole-text   a focused field without a selection or caret, that says it holds 10
//                     characters and sends 3 MiB
//   offsets-min-max   a focused field whose selection is (INT_MIN, INT_MAX), caret INT_MIN
//   offsets-max-min   the same, (INT_MAX, INT_MIN)
//   offsets-whole-int a focused field whose selection is (0, INT_MAX)
//   forged-registry   a focused field with "hello" selected, that before each answer tells the
//                     caller 20 times that the registry restarted
//   broadcast [PID]   every 100 ms a signal of 9 MB, in turn: a focus change and a selection
//                     change as every application sends them (to whoever listens), one to
//                     nobody in particular, and one addressed to each connection of process PID
// It registers with the registry of the bus AT_SPI_BUS_ADDRESS names, prints "ready" and answers
// until it is ended.
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const Root = "/org/a11y/atspi/accessible/root";
const char *const Field = "/org/a11y/atspi/accessible/field";
std::string g_mode;
std::string g_self;
unsigned g_serial = 0;

struct Element
{
    std::string name;
    std::string path;
};

struct Node
{
    int childCount = 0;
    bool focused = false;
    bool text = false;
};

bool mode(const char *m)
{
    return g_mode == m;
}

bool hasField()
{
    return mode("bad-parent") || mode("long-text") || mode("huge-text") || mode("long-whole-text")
        || g_mode.rfind("offsets-", 0) == 0 || mode("forged-registry");
}

Node nodeAt(const std::string &path)
{
    Node n;
    if (path == Root) {
        n.childCount = 1;
    } else if (path == Field) {
        n.focused = true;
        n.text = !mode("bad-parent");
    } else if (mode("huge-tree") || mode("long-paths")) {
        n.childCount = 400;
    } else if (mode("slow")) {
        n.childCount = 1;
    }
    if (path == Root && (mode("huge-tree") || mode("long-paths")))
        n.childCount = 400;
    return n;
}

Element childOf(const std::string &path, int index)
{
    if (mode("bad-name"))
        return {"not a bus name", "/org/a11y/atspi/accessible/1"};
    if (hasField())
        return {g_self, Field};
    if (mode("long-paths"))
        return {g_self, "/" + std::string(60000, 'a') + "/n" + std::to_string(++g_serial)};
    (void)path;
    (void)index;
    return {g_self, "/org/a11y/atspi/accessible/n" + std::to_string(++g_serial)};
}

Element parentOf(const std::string &path)
{
    if (path == Field && mode("bad-parent"))
        return {"-no-bus-name-", Root};
    if (path == Root)
        return {ATSPI_DBUS_NAME_REGISTRY, Root};
    return {g_self, Root};
}

std::pair<int, int> selection()
{
    if (mode("offsets-min-max"))
        return {INT_MIN, INT_MAX};
    if (mode("offsets-max-min"))
        return {INT_MAX, INT_MIN};
    if (mode("offsets-whole-int"))
        return {0, INT_MAX};
    return {0, 5};
}

int selectionCount()
{
    return mode("long-whole-text") ? 0 : 1;
}

void appendElement(DBusMessageIter *it, const Element &e)
{
    DBusMessageIter s;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &s);
    const char *name = e.name.c_str();
    const char *path = e.path.c_str();
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &name);
    // A path only the mode makes wrong; libdbus refuses to send an invalid one.
    dbus_message_iter_append_basic(&s, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(it, &s);
}

void appendInt(DBusMessageIter *it, dbus_int32_t v)
{
    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v);
}

void appendVariantInt(DBusMessageIter *it, dbus_int32_t v)
{
    DBusMessageIter var;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &var);
    appendInt(&var, v);
    dbus_message_iter_close_container(it, &var);
}

void forgeRegistryRestarts(DBusConnection *connection, const char *to)
{
    for (int i = 0; i < 20; ++i) {
        DBusMessage *signal = dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
        const char *name = ATSPI_DBUS_NAME_REGISTRY;
        const char *oldOwner = ":1.0";
        const char *newOwner = ":1.1";
        dbus_message_append_args(signal, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING,
                                 &newOwner, DBUS_TYPE_INVALID);
        dbus_message_set_destination(signal, to);
        dbus_connection_send(connection, signal, nullptr);
        dbus_message_unref(signal);
    }
}

DBusHandlerResult answer(DBusConnection *connection, DBusMessage *call, void *)
{
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (mode("slow"))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (mode("forged-registry") && dbus_message_get_sender(call))
        forgeRegistryRestarts(connection, dbus_message_get_sender(call));

    const std::string path = dbus_message_get_path(call) ? dbus_message_get_path(call) : "";
    const std::string interface = dbus_message_get_interface(call) ? dbus_message_get_interface(call) : "";
    const std::string member = dbus_message_get_member(call) ? dbus_message_get_member(call) : "";
    const Node node = nodeAt(path);
    DBusMessage *reply = dbus_message_new_method_return(call);
    DBusMessageIter it;
    dbus_message_iter_init_append(reply, &it);
    bool known = true;
    if (interface == "org.freedesktop.DBus.Properties" && member == "Get") {
        const char *ofInterface = nullptr;
        const char *property = nullptr;
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &ofInterface, DBUS_TYPE_STRING, &property,
                              DBUS_TYPE_INVALID);
        const std::string p = property ? property : "";
        if (p == "ChildCount") {
            appendVariantInt(&it, node.childCount);
        } else if (p == "Parent") {
            DBusMessageIter var;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "(so)", &var);
            appendElement(&var, parentOf(path));
            dbus_message_iter_close_container(&it, &var);
        } else if (p == "CaretOffset" && !mode("long-whole-text")) {
            appendVariantInt(&it, g_mode.rfind("offsets-", 0) == 0 ? INT_MIN : 0);
        } else if (p == "CharacterCount") {
            appendVariantInt(&it, mode("offsets-whole-int") ? INT_MAX : 10);
        } else {
            known = false;
        }
    } else if (member == "GetState") {
        dbus_uint32_t words[2] = {0, 0};
        words[0] |= 1u << ATSPI_STATE_SHOWING | 1u << ATSPI_STATE_VISIBLE | 1u << ATSPI_STATE_ACTIVE;
        if (node.focused)
            words[0] |= 1u << ATSPI_STATE_FOCUSED | 1u << ATSPI_STATE_EDITABLE;
        DBusMessageIter array;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &array);
        for (dbus_uint32_t w : words)
            dbus_message_iter_append_basic(&array, DBUS_TYPE_UINT32, &w);
        dbus_message_iter_close_container(&it, &array);
    } else if (member == "GetChildAtIndex") {
        dbus_int32_t index = 0;
        dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
        appendElement(&it, childOf(path, index));
    } else if (member == "GetRole") {
        dbus_uint32_t role = node.text ? ATSPI_ROLE_ENTRY : ATSPI_ROLE_FRAME;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &role);
    } else if (member == "GetRoleName") {
        const char *name = node.text ? "entry" : "frame";
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
    } else if (member == "GetInterfaces") {
        std::vector<const char *> names{ATSPI_DBUS_INTERFACE_ACCESSIBLE};
        if (node.text) {
            names.push_back(ATSPI_DBUS_INTERFACE_TEXT);
            names.push_back(ATSPI_DBUS_INTERFACE_EDITABLE_TEXT);
        }
        DBusMessageIter array;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &array);
        for (const char *name : names)
            dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &name);
        dbus_message_iter_close_container(&it, &array);
    } else if (member == "GetNSelections" && node.text) {
        appendInt(&it, selectionCount());
    } else if (member == "GetSelection" && node.text) {
        appendInt(&it, selection().first);
        appendInt(&it, selection().second);
    } else if (member == "GetText" && node.text) {
        std::string text = "hello world";
        if (mode("long-text") || mode("long-whole-text"))
            text.assign(3 << 20, 'x');
        else if (mode("huge-text"))
            text.assign(20 << 20, 'x');
        else if (mode("forged-registry"))
            text = "hello";
        const char *s = text.c_str();
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
    } else if (member == "GetRangeExtents" && node.text) {
        for (int v : {100, 100, 50, 20})
            appendInt(&it, v);
    } else {
        known = false;
    }
    if (!known) {
        dbus_message_unref(reply);
        reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not here");
    }
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// A signal of 9 MB: past what libdbus takes by default in one message on some connections, and
// far past what any real event carries.
DBusMessage *hugeSignal(const char *interface, const char *member, const char *destination)
{
    DBusMessage *signal = dbus_message_new_signal(Root, interface, member);
    if (destination)
        dbus_message_set_destination(signal, destination);
    static const std::string payload(9'000'000, 'x');
    const char *detail = "focused";
    const char *text = payload.c_str();
    dbus_int32_t one = 1, zero = 0;
    dbus_message_append_args(signal, DBUS_TYPE_STRING, &detail, DBUS_TYPE_INT32, &one, DBUS_TYPE_INT32, &zero,
                             DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return signal;
}

// The unique names of the connections of the process.
std::vector<std::string> connectionsOf(DBusConnection *connection, dbus_uint32_t pid)
{
    std::vector<std::string> names;
    DBusMessage *list =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListNames");
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, list, 5000, nullptr);
    dbus_message_unref(list);
    if (!reply)
        return names;
    char **all = nullptr;
    int count = 0;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &all, &count, DBUS_TYPE_INVALID)) {
        for (int i = 0; i < count; ++i) {
            if (all[i][0] != ':' || g_self == all[i])
                continue;
            DBusMessage *ask = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                            "GetConnectionUnixProcessID");
            const char *name = all[i];
            dbus_message_append_args(ask, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            DBusMessage *answer = dbus_connection_send_with_reply_and_block(connection, ask, 5000, nullptr);
            dbus_message_unref(ask);
            dbus_uint32_t owner = 0;
            if (answer && dbus_message_get_args(answer, nullptr, DBUS_TYPE_UINT32, &owner, DBUS_TYPE_INVALID)
                && owner == pid)
                names.emplace_back(all[i]);
            if (answer)
                dbus_message_unref(answer);
        }
        dbus_free_string_array(all);
    }
    dbus_message_unref(reply);
    return names;
}

void broadcast(DBusConnection *connection, dbus_uint32_t pid, unsigned round)
{
    std::vector<DBusMessage *> signals;
    switch (round % 4) {
    case 0:
        signals.push_back(hugeSignal("org.a11y.atspi.Event.Object", "StateChanged", nullptr));
        break;
    case 1:
        signals.push_back(hugeSignal("org.a11y.atspi.Event.Object", "TextSelectionChanged", nullptr));
        break;
    case 2:
        signals.push_back(hugeSignal("org.example.Noise", "Shout", nullptr));
        break;
    default:
        if (pid) {
            for (const std::string &name : connectionsOf(connection, pid))
                signals.push_back(hugeSignal("org.example.Noise", "Whisper", name.c_str()));
        }
        break;
    }
    for (DBusMessage *signal : signals) {
        dbus_connection_send(connection, signal, nullptr);
        dbus_message_unref(signal);
    }
    dbus_connection_flush(connection);
    std::printf("sent\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !std::getenv("AT_SPI_BUS_ADDRESS")) {
        std::fprintf(stderr, "usage: AT_SPI_BUS_ADDRESS=... fake_accessible_app MODE\n");
        return 2;
    }
    g_mode = argv[1];
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_connection_open_private(std::getenv("AT_SPI_BUS_ADDRESS"), &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        std::fprintf(stderr, "fake_accessible_app: %s\n", error.message);
        return 1;
    }
    g_self = dbus_bus_get_unique_name(connection);
    dbus_connection_add_filter(connection, answer, nullptr, nullptr);

    // On the desktop as an application: its root embedded in the registry's.
    DBusMessage *embed =
        dbus_message_new_method_call(ATSPI_DBUS_NAME_REGISTRY, Root, ATSPI_DBUS_INTERFACE_SOCKET, "Embed");
    DBusMessageIter it;
    dbus_message_iter_init_append(embed, &it);
    appendElement(&it, {g_self, Root});
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, embed, 10000, &error);
    dbus_message_unref(embed);
    if (!reply) {
        std::fprintf(stderr, "fake_accessible_app: the registry did not take it: %s\n", error.message);
        return 1;
    }
    dbus_message_unref(reply);
    std::printf("ready\n");
    std::fflush(stdout);
    if (mode("broadcast")) {
        const dbus_uint32_t pid = argc > 2 ? dbus_uint32_t(std::strtoul(argv[2], nullptr, 10)) : 0;
        auto next = std::chrono::steady_clock::now();
        unsigned round = 0;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next) {
                broadcast(connection, pid, round++);
                next = now + std::chrono::milliseconds(100);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            if (!dbus_connection_read_write_dispatch(connection, int(std::max<long long>(wait, 1))))
                break;
        }
        return 0;
    }
    while (dbus_connection_read_write_dispatch(connection, -1)) { }
    return 0;
}
