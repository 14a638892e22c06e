// Owns the PRIMARY selection and answers each request for its text with "reply N", N counting
// the text requests it has had, so a test can tell which request an answer belongs to. Commands
// on standard input, one a line:
//   own        take the selection; prints "owned WINDOW"
//   size N     answer with N bytes of "x" from now on
// After each text answer it prints "answered N". Stopped and continued (SIGSTOP, SIGCONT), it
// answers what waited, in order, as a busy program does.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

} // namespace

int main()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t stampProperty = intern(c, "PRIMARY_OWNER_STAMP");
    xcb_flush(c);

    int replies = 0;
    long size = -1; // -1: "reply N"
    std::string line;
    bool stampWanted = false;
    for (;;) {
        // What the server sent comes before new commands.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY && stampWanted) {
                const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (notify->window == window && notify->atom == stampProperty) {
                    stampWanted = false;
                    xcb_set_selection_owner(c, window, XCB_ATOM_PRIMARY, notify->time);
                    xcb_get_selection_owner_reply_t *owner =
                        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
                    if (owner && owner->owner == window)
                        std::printf("owned %u\n", window);
                    else
                        std::printf("not owned\n");
                    std::free(owner);
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = request->property ? request->property : request->target;
                bool answered = false;
                if (request->target == targets) {
                    const xcb_atom_t offered[] = {targets, utf8, XCB_ATOM_STRING};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, XCB_ATOM_ATOM,
                                        32, 3, offered);
                } else if (request->target == utf8 || request->target == XCB_ATOM_STRING) {
                    ++replies;
                    const std::string text = size < 0 ? "reply " + std::to_string(replies) : std::string(size, 'x');
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, request->target,
                                        8, uint32_t(text.size()), text.data());
                    answered = true;
                } else {
                    notify.property = XCB_NONE;
                }
                xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char *>(&notify));
                xcb_flush(c);
                if (answered)
                    std::printf("answered %d\n", replies);
            }
            std::free(event);
            std::fflush(stdout);
        }
        if (xcb_connection_has_error(c))
            return 1;
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            return 0;
        line.append(buffer, size_t(got));
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            const std::string command = line.substr(0, end);
            if (command == "own") {
                // The ownership's time is the server's, from an empty change of our own property.
                xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stampProperty, XCB_ATOM_STRING, 8, 0, nullptr);
                stampWanted = true;
            } else if (command.rfind("size ", 0) == 0) {
                size = std::atol(command.c_str() + 5);
            }
        }
        xcb_flush(c);
    }
}
