#include "platform/x11/X11Selection.h"

#include "platform/x11/X11CaptureDisplay.h"

#include <QClipboard>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

X11Selection::X11Selection(std::shared_ptr<X11CaptureDisplay> display, QObject *parent)
    : PrimarySelection(parent)
    , m_display(std::move(display))
{
}

std::optional<QString> X11Selection::textOwnedBy(quint64 windowId) const
{
    if (!windowId)
        return std::nullopt;
    xcb_connection_t *c = m_display->connection();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
    if (!reply)
        return std::nullopt;
    const quint32 owner = reply->owner;
    std::free(reply);
    const quint32 clientBits = ~m_display->resourceIdMask();
    if (owner == XCB_NONE || (owner & clientBits) != (quint32(windowId) & clientBits))
        return std::nullopt;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
