/*
 * Copies an area of the root window into a server pixmap and paints it back into a window, dimmed
 * around a clear hole. grab gets the pixmap from the pool or creates it, paint has useWindow
 * prepare the target window and then queues copies and fills, and the destructor hands the pixmap
 * back to the pool or frees it. The pool frees what waits too long by a timer. All of it shares
 * Qt's connection, where requests run in the order sent and are flushed at the end of each job.
 */
#include "platform/x11/X11FrozenScreen.h"

#include <QGuiApplication>
#include <QHash>

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {
// Null without an application object or when Qt runs on another platform than X11. It is looked up
// at each use and checked there, because pictures and pools may outlive the application.
xcb_connection_t *connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The RENDER picture format of a visual, or 0; asked of the server once per visual.
xcb_render_pictformat_t formatOfVisual(xcb_connection_t *c, xcb_visualid_t visual)
{
    static QHash<xcb_visualid_t, xcb_render_pictformat_t> known;
    if (const auto it = known.constFind(visual); it != known.constEnd())
        return it.value();
    xcb_render_query_pict_formats_reply_t *reply =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    // A failed query is not remembered, so the next call asks again; a visual found to have no
    // format is remembered as 0.
    if (!reply)
        return 0;
    xcb_render_pictformat_t format = 0;
    // The formats are nested as screens, depths and visuals. The break leaves only the innermost
    // loop; the tests of format end the outer two.
    for (auto screens = xcb_render_query_pict_formats_screens_iterator(reply); screens.rem && !format;
         xcb_render_pictscreen_next(&screens)) {
        for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem && !format;
             xcb_render_pictdepth_next(&depths)) {
            for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                 xcb_render_pictvisual_next(&visuals)) {
                if (visuals.data->visual == visual) {
                    format = visuals.data->format;
                    break;
                }
            }
        }
    }
    free(reply);
    known.insert(visual, format);
    return format;
}

// X11 rectangles have 16-bit fields: positions must lie in -32768 to 32767 and sizes in 0 to
// 65535, or the casts change them.
xcb_rectangle_t toX(const QRect &rect)
{
    return {qint16(rect.x()), qint16(rect.y()), quint16(rect.width()), quint16(rect.height())};
}
}

X11PixmapPool::X11PixmapPool()
{
    m_release.setSingleShot(true);
    m_release.setInterval(keepMs);
    connect(&m_release, &QTimer::timeout, this, &X11PixmapPool::clear);
}

X11PixmapPool::~X11PixmapPool()
{
    clear();
}

// Size and depth must match exactly. The entry leaves the list, so the caller now owns the pixmap
// and has to free it or give it back.
std::optional<X11PixmapPool::Pixmap> X11PixmapPool::take(const QSize &size, quint8 depth)
{
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).size == size && m_waiting.at(i).depth == depth) {
            const Pixmap found = m_waiting.takeAt(i);
            if (m_waiting.isEmpty())
                m_release.stop();
            return found;
        }
    }
    return std::nullopt;
}

void X11PixmapPool::giveBack(const Pixmap &pixmap)
{
    m_waiting.append(pixmap);
    // Starting a running timer begins its wait anew, for the whole list: a pixmap returned at 0 s
    // and another at 40 s both go at 100 s.
    m_release.start();
}

void X11PixmapPool::clear()
{
    m_release.stop();
    xcb_connection_t *c = connection();
    // Without a connection there is nothing to free, as the server drops a client's pixmaps when
    // it disconnects; only the list is emptied.
    if (c) {
        for (const Pixmap &pixmap : std::as_const(m_waiting))
            xcb_free_pixmap(c, pixmap.id);
        xcb_flush(c);
    }
    m_waiting.clear();
}

std::unique_ptr<X11FrozenScreen> X11FrozenScreen::grab(const QRect &area)
{
    return grab(area, nullptr);
}

std::unique_ptr<X11FrozenScreen> X11FrozenScreen::grab(const QRect &area, const std::shared_ptr<X11PixmapPool> &pool)
{
    xcb_connection_t *c = connection();
    if (!c || area.isEmpty())
        return nullptr;
    // This reply belongs to xcb's cache and must not be freed, unlike the replies of ordinary
    // requests.
    const xcb_query_extension_reply_t *render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present)
        return nullptr;
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_render_pictformat_t format = formatOfVisual(c, root->root_visual);
    if (!format)
        return nullptr;

    // The checks that can fail come before this point, so no early return leaves server objects
    // behind.
    std::unique_ptr<X11FrozenScreen> frozen(new X11FrozenScreen);
    frozen->m_pool = pool;
    frozen->m_size = area.size();
    frozen->m_depth = root->root_depth;
    frozen->m_format = format;
    frozen->m_gc = xcb_generate_id(c);
    // A pixmap from the pool still shows an older picture, which the copy below draws over.
    if (const auto kept = pool ? pool->take(area.size(), root->root_depth) : std::nullopt) {
        frozen->m_grab = kept->id;
    } else {
        frozen->m_grab = xcb_generate_id(c);
        xcb_create_pixmap(c, root->root_depth, frozen->m_grab, root->root, area.width(), area.height());
    }
    // The root's children (every window on screen) are read with it.
    const quint32 values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    // The values must follow the order of the mask's bits, subwindow mode first. Graphics
    // exposures are off because each copy would otherwise send events back.
    xcb_create_gc(c, frozen->m_gc, root->root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    // The area's corner becomes the pixmap's origin: for an area at (1920, 0), the root's pixel
    // (1930, 20) lands at (10, 20).
    xcb_copy_area(c, root->root, frozen->m_grab, frozen->m_gc, area.x(), area.y(), 0, 0, area.width(), area.height());
    // Without the flush the copy could wait in the buffer and show the screen as it is later.
    xcb_flush(c);
    return frozen;
}

X11FrozenScreen::~X11FrozenScreen()
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    if (m_windowPicture)
        xcb_render_free_picture(c, m_windowPicture);
    xcb_free_gc(c, m_gc);
    // The picture holds the pool weakly and so does not keep it alive; once the pool is gone the
    // pixmap is freed here.
    if (const std::shared_ptr<X11PixmapPool> pool = m_pool.lock())
        pool->giveBack({m_size, m_depth, m_grab});
    else
        xcb_free_pixmap(c, m_grab);
    xcb_flush(c);
}

// The verdict is remembered for the last window, a refusal included, so repeated paints of one
// window cost no round trips.
bool X11FrozenScreen::useWindow(unsigned long window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    if (window != m_window) {
        // A window of another depth cannot take these pixmaps; asked once per window.
        if (m_windowPicture)
            xcb_render_free_picture(c, m_windowPicture);
        m_window = window;
        m_windowPicture = 0;
        m_windowUsable = false;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        // The server refuses a copy between different depths. A window that is already gone gives
        // no replies and ends up unusable too.
        if (geometry && attributes && geometry->depth == m_depth) {
            const xcb_render_pictformat_t format = formatOfVisual(c, attributes->visual);
            if (format) {
                m_windowPicture = xcb_generate_id(c);
                xcb_render_create_picture(c, m_windowPicture, window, format, 0, nullptr);
                m_windowUsable = true;
            }
        }
        free(geometry);
        free(attributes);
    }
    return m_windowUsable;
}

bool X11FrozenScreen::paint(unsigned long window, const QRegion &region, const QRect &hole, int borderWidth)
{
    xcb_connection_t *c = connection();
    if (!c || !useWindow(window))
        return false;

    // Splitting the region leaves each pixel either dimmed or clear. An empty hole has the whole
    // region dimmed.
    const QRegion inside = hole.isEmpty() ? QRegion() : region.intersected(hole);
    // The picture, then black at 0.3 over it: a quarter of the server's time of drawing it
    // through a mask.
    QList<xcb_rectangle_t> dimmed;
    // The copy comes before the shade, so a repaint starts from the picture as grabbed and does
    // not darken it further.
    for (const QRect &rect : region.subtracted(inside)) {
        xcb_copy_area(c, m_grab, window, m_gc, rect.x(), rect.y(), rect.x(), rect.y(), rect.width(), rect.height());
        dimmed << toX(rect);
    }
    // 0x4ccd of 0xffff is 0.3, so 0.7 of the picture remains: a channel of 200 becomes 140.
    const xcb_render_color_t shade{0, 0, 0, 0x4ccd};
    if (!dimmed.isEmpty())
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, m_windowPicture, shade, quint32(dimmed.size()),
                                   dimmed.constData());
    for (const QRect &rect : inside)
        xcb_copy_area(c, m_grab, window, m_gc, rect.x(), rect.y(), rect.x(), rect.y(), rect.width(), rect.height());
    if (!hole.isEmpty() && borderWidth > 0) {
        // A line of 1.5 points drawn smooth on whole pixels covers two rows at three quarters.
        const int outer = borderWidth / 2;
        // With borderWidth 2, outer is 1: a hole of 50x40 at (100, 100) gives 52x42 at (99, 99)
        // less 48x38 at (101, 101). An odd width puts the extra pixel inside, and a hole too small
        // for an inner part is filled.
        const QRegion frame = QRegion(hole.adjusted(-outer, -outer, outer, outer))
                                  .subtracted(hole.adjusted(borderWidth - outer, borderWidth - outer,
                                                            outer - borderWidth, outer - borderWidth))
                                  .intersected(region);
        QList<xcb_rectangle_t> rects;
        for (const QRect &rect : frame)
            rects << toX(rect);
        // RENDER takes colours already multiplied by alpha, so white at 0.75 has 0xbfff in all
        // four channels.
        const xcb_render_color_t white{0xbfff, 0xbfff, 0xbfff, 0xbfff};
        if (!rects.isEmpty())
            xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, m_windowPicture, white, quint32(rects.size()),
                                       rects.constData());
    }
    xcb_flush(c);
    return true;
}
