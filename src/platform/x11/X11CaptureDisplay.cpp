/*
 * Opens a connection to the X server and turns its replies into plain values. A property read runs
 * from name to atom, to request, to raw bytes, to the first 32-bit word, and a failure on the way
 * comes out as an empty optional. Replies are copied and freed here, so callers have no xcb memory
 * to release.
 */
#include "platform/x11/X11CaptureDisplay.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

std::shared_ptr<X11CaptureDisplay> X11CaptureDisplay::open()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb reports a failed connect through the returned object's error state, and that object
    // still has to be disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    std::shared_ptr<X11CaptureDisplay> display(new X11CaptureDisplay);
    display->m_connection = c;
    const xcb_setup_t *setup = xcb_get_setup(c);
    display->m_resourceIdMask = setup->resource_id_mask;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the screen the display name asks for: ":0.1" gives screenNumber 1 and one step.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    display->m_root = it.data ? it.data->root : 0;
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
    display->m_hasXTest = xtest && xtest->present;
    return display;
}

X11CaptureDisplay::~X11CaptureDisplay()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

quint32 X11CaptureDisplay::atom(const char *name)
{
    const QByteArray key(name);
    if (const auto known = m_atoms.constFind(key); known != m_atoms.constEnd())
        return *known;
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
    const quint32 result = reply ? reply->atom : 0;
    std::free(reply);
    // A failed request is not remembered, so the next call for that name asks again.
    if (result)
        m_atoms.insert(key, result);
    return result;
}

std::optional<QByteArray> X11CaptureDisplay::property(quint32 window, quint32 property, quint32 type)
{
    return propertyReply(requestProperty(window, property, type));
}

xcb_get_property_cookie_t X11CaptureDisplay::requestProperty(quint32 window, quint32 property, quint32 type)
{
    // The length counts 32-bit units, so at most 4096 bytes come back. The first 0 leaves the
    // property on the window.
    return xcb_get_property(m_connection, 0, window, property, type, 0, 1024);
}

std::optional<QByteArray> X11CaptureDisplay::propertyReply(xcb_get_property_cookie_t cookie)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<QByteArray> result;
    // Type None means the window lacks the property. One stored under another type than asked for
    // gives empty bytes instead, which firstWord turns into none.
    if (reply->type != XCB_NONE) {
        const int length = xcb_get_property_value_length(reply);
        result = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length);
    }
    std::free(reply);
    return result;
}

std::optional<quint32> X11CaptureDisplay::firstWord(const std::optional<QByteArray> &bytes)
{
    if (!bytes || bytes->size() < 4)
        return std::nullopt;
    quint32 value = 0;
    // Copied because the bytes need not be aligned for a 32-bit read.
    std::memcpy(&value, bytes->constData(), 4);
    return value;
}

std::optional<quint32> X11CaptureDisplay::word(quint32 window, const char *name, quint32 type)
{
    return firstWord(property(window, atom(name), type));
}

std::optional<quint32> X11CaptureDisplay::windowProperty(quint32 window, const char *name)
{
    return word(window, name, XCB_ATOM_WINDOW);
}
