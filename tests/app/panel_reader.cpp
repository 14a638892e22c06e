// Reads what another application shows, through the accessibility bus (AT-SPI), as a screen
// reader would:
//   panel_reader PID              every name and text that its active window shows, one per line
//   panel_reader PID --locate W   the screen position "x y" of the middle of the word W in the
//                                 first showing text that holds it as a whole word
//   panel_reader PID --alive      "alive" when the application itself answers (its name)
// Exits 1 when the application or the word is not found, or the application does not answer.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int MaxDepth = 64;

struct Search
{
    const char *word = nullptr; // locate mode when set
    bool found = false;
};

bool hasState(AtspiAccessible *node, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    if (!states)
        return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

void printLine(const char *text)
{
    // One item a line: line breaks inside a text become spaces.
    std::string line(text);
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    if (!line.empty())
        std::printf("%s\n", line.c_str());
}

bool isWordChar(gunichar c)
{
    return g_unichar_isalnum(c) || c == '\'';
}

// The character range of `word` as a whole word in `text`, or false.
bool findWord(const char *text, const char *word, int *start, int *end)
{
    const size_t length = std::strlen(word);
    for (const char *at = std::strstr(text, word); at; at = std::strstr(at + 1, word)) {
        const bool startsWord = at == text || !isWordChar(g_utf8_get_char(g_utf8_find_prev_char(text, at)));
        const bool endsWord = at[length] == '\0' || !isWordChar(g_utf8_get_char(at + length));
        if (startsWord && endsWord) {
            *start = int(g_utf8_pointer_to_offset(text, at));
            *end = *start + int(g_utf8_strlen(word, -1));
            return true;
        }
    }
    return false;
}

void visit(AtspiAccessible *node, int depth, Search &search)
{
    if (!node || depth > MaxDepth || search.found)
        return;
    // Only the active window (the panel takes the focus when it shows), only what shows of it.
    if (depth == 1 && !hasState(node, ATSPI_STATE_ACTIVE))
        return;
    if (depth > 1 && !hasState(node, ATSPI_STATE_SHOWING))
        return;
    if (gchar *name = depth > 0 ? atspi_accessible_get_name(node, nullptr) : nullptr) {
        if (!search.word)
            printLine(name);
        g_free(name);
    }
    if (AtspiText *text = atspi_accessible_get_text_iface(node)) {
        if (gchar *content = atspi_text_get_text(text, 0, -1, nullptr)) {
            int start = 0;
            int end = 0;
            if (!search.word) {
                printLine(content);
            } else if (findWord(content, search.word, &start, &end)) {
                if (AtspiRect *rect =
                        atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                    if (rect->width > 0 && rect->height > 0) {
                        std::printf("%d %d\n", rect->x + rect->width / 2, rect->y + rect->height / 2);
                        search.found = true;
                    }
                    g_free(rect);
                }
            }
            g_free(content);
        }
        g_object_unref(text);
    }
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children && !search.found; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        visit(child, depth + 1, search);
        if (child)
            g_object_unref(child);
    }
}

// The application's own answer to a call, not what libatspi kept from earlier answers.
bool answersItself(AtspiAccessible *app)
{
    const AtspiObject *o = ATSPI_OBJECT(app);
    if (!o->app || !o->app->bus_name)
        return false;
    DBusMessage *call =
        dbus_message_new_method_call(o->app->bus_name, o->path, "org.freedesktop.DBus.Properties", "Get");
    if (!call)
        return false;
    const char *interface = "org.a11y.atspi.Accessible";
    const char *property = "Name";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(atspi_get_a11y_bus(), call, 2000, nullptr);
    dbus_message_unref(call);
    const bool answered = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (reply)
        dbus_message_unref(reply);
    return answered;
}

} // namespace

int main(int argc, char **argv)
{
    const bool alive = argc == 3 && std::strcmp(argv[2], "--alive") == 0;
    if (argc != 2 && !alive && !(argc == 4 && std::strcmp(argv[2], "--locate") == 0)) {
        std::fprintf(stderr, "usage: panel_reader PID [--locate WORD | --alive]\n");
        return 2;
    }
    const unsigned pid = unsigned(std::strtoul(argv[1], nullptr, 10));
    Search search;
    if (argc == 4)
        search.word = argv[3];
    if (atspi_init() < 0)
        return 2;
    atspi_set_timeout(2000, 2000);
    AtspiAccessible *desktop = atspi_get_desktop(0);
    bool appFound = false;
    const int apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == pid) {
            if (alive) {
                if (answersItself(app)) {
                    appFound = true;
                    std::printf("alive\n");
                }
            } else {
                appFound = true;
                visit(app, 0, search);
            }
        }
        g_object_unref(app);
    }
    if (desktop)
        g_object_unref(desktop);
    std::fflush(stdout);
    return appFound && (!search.word || search.found) ? 0 : 1;
}
