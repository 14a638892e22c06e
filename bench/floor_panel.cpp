// The floor for the key press to panel figure: a bare Qt program that grabs Alt+E on the root
// window and shows one small frameless panel, the same window each time, hidden by Escape. It
// shows and hides the panel once at start, so every measured press finds it warmed.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>

namespace {

constexpr xcb_keysym_t KeyE = 0x0065;

class Panel : public QWidget
{
public:
    Panel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(360, 160);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Refining..."));
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            hide();
        else
            QWidget::keyPressEvent(event);
    }
};

class ShortcutFilter : public QAbstractNativeEventFilter
{
public:
    ShortcutFilter(xcb_keycode_t key, Panel *panel)
        : m_key(key)
        , m_panel(panel)
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
        if (press->detail != m_key || !(press->state & XCB_MOD_MASK_1))
            return false;
        m_panel->move(200, 200);
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
        return true;
    }

private:
    xcb_keycode_t m_key;
    Panel *m_panel;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    auto *native = app.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = native ? native->connection() : nullptr;
    if (!connection) {
        fprintf(stderr, "no X11 connection\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, KeyE);
    if (!codes) {
        fprintf(stderr, "no key code for E\n");
        return 1;
    }
    const xcb_keycode_t key = codes[0];
    free(codes);
    xcb_key_symbols_free(symbols);
    // Alt+E with and without Num Lock and Caps Lock.
    for (const int locks : {0, int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)})
        xcb_grab_key(connection, 1, root, uint16_t(XCB_MOD_MASK_1 | locks), key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_flush(connection);

    Panel panel;
    ShortcutFilter filter(key, &panel);
    app.installNativeEventFilter(&filter);
    // Warmed: window, back buffer and fonts exist before the first press.
    panel.show();
    QTimer::singleShot(300, &panel, [&panel] {
        panel.hide();
        printf("Global shortcuts started\n");
        fflush(stdout);
    });
    return app.exec();
}
