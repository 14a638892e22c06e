// Owns the X clipboard with "text/plain" (a few words) and "application/x-huge" (or the type the
// third argument names), whose bytes it gives the way the first argument says:
//   incr N         incrementally, N bytes in 1 MiB chunks, announced as N
//   understated N  incrementally, N bytes in 1 MiB chunks, announced as 1
//   whole N        all N bytes in one property
//   slow N         a few bytes, N milliseconds after it was asked (busy all the while)
//   many N         N formats besides text/plain, each a few bytes
// Prints "owned" once it holds the clipboard, "lost" when another program takes it, and serves
// until killed.
#include "support/TestSelectionOwner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    TestSelectionOwner owner("HUGE_OWNER_STAMP");
    if (!owner.connected())
        return 1;
    xcb_connection_t *c = owner.c;
    const xcb_atom_t clipboard = owner.intern("CLIPBOARD");
    const xcb_atom_t targets = owner.intern("TARGETS");
    const xcb_atom_t incr = owner.intern("INCR");
    const xcb_atom_t plain = owner.intern("text/plain");
    const xcb_atom_t huge = owner.intern(argc > 3 ? argv[3] : "application/x-huge");
    owner.askTime();
    xcb_flush(c);

    IncrementalTransfer transfer(incr, 1 << 20, 'h');
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const int type = event->response_type & 0x7f;
        if (const xcb_timestamp_t time = owner.timeIn(event)) {
            owner.own(clipboard, time);
            std::puts("owned");
            std::fflush(stdout);
        } else if (type == XCB_SELECTION_CLEAR) {
            std::puts("lost");
            std::fflush(stdout);
        } else if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            xcb_selection_notify_event_t notify = TestSelectionOwner::answerTo(request, request->property);
            if (request->target == targets) {
                std::vector<xcb_atom_t> offered{targets, plain, huge};
                if (mode == "many") {
                    // Atoms of the server's own, so none is made for the test.
                    for (unsigned long long k = 0; k < total; ++k)
                        offered.push_back(xcb_atom_t(1 + k % 68));
                }
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                                    uint32_t(offered.size()), offered.data());
            } else if (request->target == plain) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, plain, 8, 10,
                                    "small text");
            } else if (request->target == huge && mode == "slow") {
                std::this_thread::sleep_for(std::chrono::milliseconds(total));
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, huge, 8, 4,
                                    "late");
            } else if (request->target == huge && mode == "whole") {
                const std::vector<char> all(total, 'h');
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, huge, 8,
                                    uint32_t(all.size()), all.data());
            } else if (request->target == huge) {
                const uint32_t announced =
                    mode == "incr" ? uint32_t(std::min<unsigned long long>(total, 0xffffffffu)) : 1;
                transfer.start(c, request, huge, total, announced);
            } else {
                notify.property = XCB_NONE;
            }
            owner.send(notify);
        } else {
            transfer.onEvent(c, event);
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}
