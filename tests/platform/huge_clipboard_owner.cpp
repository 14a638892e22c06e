// Owns the X clipboard with "text/plain" (a few words) and "application/x-huge", whose bytes it
// gives the way the first argument says:
//   incr N         incrementally, N bytes in 1 MiB chunks, announced as N
//   understated N  incrementally, N bytes in 1 MiB chunks, announced as 1
//   whole N        all N bytes in one property
//   slow N         a few bytes, N milliseconds after it was asked (busy all the while)
// Prints "owned" once it holds the clipboard, then serves until killed.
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
    const xcb_atom_t huge = owner.intern("application/x-huge");
    owner.askTime();
    xcb_flush(c);

    const std::vector<char> chunk(1 << 20, 'h');
    // The one incremental transfer under way.
    xcb_window_t receiver = XCB_NONE;
    xcb_atom_t receiverProperty = XCB_NONE;
    unsigned long long sent = 0;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const int type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (const xcb_timestamp_t time = owner.timeIn(event)) {
                owner.own(clipboard, time);
                std::puts("owned");
                std::fflush(stdout);
            } else if (notify->window == receiver && notify->atom == receiverProperty
                       && notify->state == XCB_PROPERTY_DELETE) {
                // The reader took the last chunk: the next one, or the empty one that ends it.
                const unsigned long long size = std::min<unsigned long long>(chunk.size(), total - sent);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, receiver, receiverProperty, huge, 8, uint32_t(size),
                                    chunk.data());
                sent += size;
                if (size == 0)
                    receiver = XCB_NONE;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == receiver)
                receiver = XCB_NONE;
        } else if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            xcb_selection_notify_event_t notify = TestSelectionOwner::answerTo(request, request->property);
            if (request->target == targets) {
                const xcb_atom_t offered[] = {targets, plain, huge};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                                    3, offered);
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
                const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &watch);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr, 32, 1,
                                    &announced);
                receiver = request->requestor;
                receiverProperty = request->property;
                sent = 0;
            } else {
                notify.property = XCB_NONE;
            }
            owner.send(notify);
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}
