// Owns the PRIMARY selection and answers each request for its text with "reply N", N counting
// the text requests it has had, so a test can tell which request an answer belongs to. Commands
// on standard input, one a line:
//   own        take the selection; prints "owned WINDOW"
//   size N     answer with N bytes of "x" from now on
//   incr N     the same, incrementally (256 KiB chunks, announced as N)
//   show       maps a window of its own titled "primary owner", so that the owner of the
//              selection can be the active window; prints "shown WINDOW"
// After each text answer it prints "answered N". Stopped and continued (SIGSTOP, SIGCONT), it
// answers what waited, in order, as a busy program does.
#include "support/TestSelectionOwner.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

int main()
{
    TestSelectionOwner owner("PRIMARY_OWNER_STAMP");
    if (!owner.connected())
        return 1;
    xcb_connection_t *c = owner.c;
    const xcb_atom_t utf8 = owner.intern("UTF8_STRING");
    const xcb_atom_t targets = owner.intern("TARGETS");
    IncrementalTransfer transfer(owner.intern("INCR"), 256 << 10, 'x');
    xcb_flush(c);

    int replies = 0;
    long size = -1; // -1: "reply N"
    bool incremental = false;
    std::string line;
    bool stampWanted = false;
    for (;;) {
        // What the server sent comes before new commands.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const int type = event->response_type & 0x7f;
            if (transfer.onEvent(c, event)) {
                // the next chunk of an incremental answer is on its way
            } else if (type == XCB_PROPERTY_NOTIFY && stampWanted) {
                if (const xcb_timestamp_t time = owner.timeIn(event)) {
                    stampWanted = false;
                    if (owner.own(XCB_ATOM_PRIMARY, time))
                        std::printf("owned %u\n", owner.window);
                    else
                        std::printf("not owned\n");
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
                xcb_selection_notify_event_t notify =
                    TestSelectionOwner::answerTo(request, request->property ? request->property : request->target);
                bool answered = false;
                if (request->target == targets) {
                    const xcb_atom_t offered[] = {targets, utf8, XCB_ATOM_STRING};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, XCB_ATOM_ATOM,
                                        32, 3, offered);
                } else if (request->target == utf8 || request->target == XCB_ATOM_STRING) {
                    ++replies;
                    if (incremental && size >= 0) {
                        transfer.start(c, request, request->target, (unsigned long long)size, uint32_t(size));
                    } else {
                        const std::string text = size < 0 ? "reply " + std::to_string(replies) : std::string(size, 'x');
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property,
                                            request->target, 8, uint32_t(text.size()), text.data());
                    }
                    answered = true;
                } else {
                    notify.property = XCB_NONE;
                }
                owner.send(notify);
                xcb_flush(c);
                if (answered)
                    std::printf("answered %d\n", replies);
            }
            std::free(event);
            std::fflush(stdout);
        }
        xcb_flush(c); // the next chunk of an incremental answer, if one went on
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
            if (command == "show") {
                const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
                const xcb_window_t shown = xcb_generate_id(c);
                const uint32_t background = screen->white_pixel;
                xcb_create_window(c, XCB_COPY_FROM_PARENT, shown, screen->root, 100, 100, 400, 200, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
                const std::string title = "primary owner";
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                    uint32_t(title.size()), title.data());
                const char windowClass[] = "primary_owner\0PrimaryOwner";
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                    uint32_t(sizeof windowClass), windowClass);
                const uint32_t pid = uint32_t(::getpid());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown, owner.intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                                    1, &pid);
                xcb_map_window(c, shown);
                std::printf("shown %u\n", shown);
                std::fflush(stdout);
            } else if (command == "own") {
                // The ownership's time is the server's.
                owner.askTime();
                stampWanted = true;
            } else if (command.rfind("size ", 0) == 0 || command.rfind("incr ", 0) == 0) {
                size = std::atol(command.c_str() + 5);
                incremental = command[0] == 'i';
            }
        }
        xcb_flush(c);
    }
}
