#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

struct xcb_connection_t;
struct xcb_get_property_cookie_t;

// A connection of our own to the X server for the capture's queries and synthetic keys.
// Requests only: it selects no events, so it needs no event loop.
class X11CaptureDisplay
{
public:
    // None when there is no X server to talk to.
    static std::shared_ptr<X11CaptureDisplay> open();
    ~X11CaptureDisplay();
    X11CaptureDisplay(const X11CaptureDisplay &) = delete;
    X11CaptureDisplay &operator=(const X11CaptureDisplay &) = delete;

    xcb_connection_t *connection() const { return m_connection; }
    quint32 root() const { return m_root; }
    bool hasXTest() const { return m_hasXTest; }
    // Windows of one client share the bits outside this mask.
    quint32 resourceIdMask() const { return m_resourceIdMask; }

    // Asked once per name: an atom stays for the server's lifetime.
    quint32 atom(const char *name);
    // A property as raw bytes, or none when the window does not have it (or is gone).
    std::optional<QByteArray> property(quint32 window, quint32 property, quint32 type);
    // The same in two halves, so several requests wait for the server once.
    xcb_get_property_cookie_t requestProperty(quint32 window, quint32 property, quint32 type);
    std::optional<QByteArray> propertyReply(xcb_get_property_cookie_t cookie);
    // The first 32-bit value of a property's bytes.
    static std::optional<quint32> firstWord(const std::optional<QByteArray> &bytes);
    std::optional<quint32> windowProperty(quint32 window, const char *name);

private:
    X11CaptureDisplay() = default;
    std::optional<quint32> word(quint32 window, const char *name, quint32 type);
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_resourceIdMask = 0;
    bool m_hasXTest = false;
    QHash<QByteArray, quint32> m_atoms;
};
