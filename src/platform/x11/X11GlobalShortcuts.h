#pragma once

#include "platform/GlobalShortcuts.h"
#include "platform/x11/X11KeyTable.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <xcb/xcb.h>

struct _XCBKeySymbols;

// Global shortcuts as passive key grabs on the root window of Qt's own X connection. Each
// combination is grabbed with every Caps Lock / Num Lock state, so those never break a
// shortcut. Key presses arrive through a native event filter on the main thread.
class X11GlobalShortcuts : public GlobalShortcuts, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Installs the event filter on the running application (which must use the xcb platform).
    X11GlobalShortcuts(xcb_connection_t *connection, xcb_window_t root, QObject *parent = nullptr);
    ~X11GlobalShortcuts() override;

    bool isAvailable() const override { return true; }
    std::optional<qint64> keyCodeForScanCode(quint32 scanCode) const override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

protected:
    QList<QPair<Combination, QString>> apply(const QList<Combination> &wanted) override;

private:
    // One grab of ours before the lock variants are added.
    struct Grab
    {
        xcb_keycode_t keycode;
        quint16 modifiers;
        bool operator==(const Grab &) const = default;
    };

    QList<Grab> grabsFor(const Combination &combination) const;
    QList<quint16> lockVariants() const;
    // The first X error of taking all lock variants of grab (which are released again then).
    std::optional<QString> take(const Grab &grab);
    void release(const Grab &grab);
    void reloadKeyboard();
    void keyboardMappingChanged();

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    _XCBKeySymbols *m_keySymbols = nullptr;
    X11KeyTable::ModifierMasks m_masks;
    QList<Grab> m_held;
    bool m_remapQueued = false;
};
