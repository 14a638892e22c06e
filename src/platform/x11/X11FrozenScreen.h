#pragma once

#include "platform/FrozenScreen.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QTimer>

#include <memory>
#include <optional>

// Server pixmaps of pictures that went, kept for the next selection: making a screen's worth of
// pixmap afresh has the server fault in and clear every page of it, the slowest part of showing
// the overlay. What is not taken again within keepMs is freed. Main thread only.
class X11PixmapPool : public QObject
{
public:
    struct Pixmap
    {
        QSize size;
        quint8 depth = 0;
        quint32 id = 0;
    };
    static constexpr int keepMs = 60'000;

    X11PixmapPool();
    ~X11PixmapPool() override;
    // One of that size and depth, if one waits.
    std::optional<Pixmap> take(const QSize &size, quint8 depth);
    void giveBack(const Pixmap &pixmap);
    // Frees every one now.
    void clear();
    qsizetype size() const { return m_waiting.size(); }

private:
    QList<Pixmap> m_waiting;
    QTimer m_release;
};

// One screen's picture frozen on the X server: the grab is a server pixmap, drawn as it is or
// dimmed by the server (core copies and RENDER), so no screen's worth of pixels passes through
// this process. One pixmap, not a dimmed copy beside it: a fresh one costs the server a screen's worth
// of new pages, the slowest part of a first press. Qt's own xcb connection; main thread only.
class X11FrozenScreen : public FrozenScreen
{
public:
    // The area of the root window in device pixels, as it is now; none when the session is not
    // X11 or the server lacks RENDER.
    static std::unique_ptr<X11FrozenScreen> grab(const QRect &area);
    // The same, into a pixmap from the pool when one of that size waits there; this picture's
    // pixmap goes back to the pool when it goes, while the pool exists.
    static std::unique_ptr<X11FrozenScreen> grab(const QRect &area, const std::shared_ptr<X11PixmapPool> &pool);
    ~X11FrozenScreen() override;
    X11FrozenScreen(const X11FrozenScreen &) = delete;
    X11FrozenScreen &operator=(const X11FrozenScreen &) = delete;

    QSize size() const override { return m_size; }
    // Draws region of window (device pixels, window origin = the grab's origin): the dimmed
    // picture, the hole as grabbed, and a white frame borderWidth wide centred on the hole's edge.
    // False when window cannot show these pixmaps (another depth).
    bool paint(unsigned long window, const QRegion &region, const QRect &hole, int borderWidth) override;

private:
    X11FrozenScreen() = default;
    bool useWindow(unsigned long window);

    std::weak_ptr<X11PixmapPool> m_pool;
    QSize m_size;
    quint32 m_grab = 0;
    quint32 m_gc = 0;
    quint8 m_depth = 0;
    quint32 m_format = 0;
    unsigned long m_window = 0;
    quint32 m_windowPicture = 0;
    bool m_windowUsable = false;
};

// Pictures kept on the X server (core copies and RENDER), in pixmaps used again from one
// selection to the next.
class X11ScreenFreezer : public ScreenFreezer
{
public:
    std::unique_ptr<FrozenScreen> grab(const QRect &area) override { return X11FrozenScreen::grab(area, m_pool); }
    X11PixmapPool &pool() const { return *m_pool; }

private:
    std::shared_ptr<X11PixmapPool> m_pool = std::make_shared<X11PixmapPool>();
};
