// The floor for the key press to panel figure: a bare Qt program that grabs Alt+E on the root
// window and shows one small frameless panel, the same window each time, hidden by Escape. It
// shows and hides the panel once at start, so every measured press finds it warmed.
//
// With --capture=primary or --capture=accessibility it first reads the selected text, in the
// simplest way there is: on its main thread, waiting for the answer. PRIMARY is asked of the X
// server on a connection of its own; the accessibility road is corvane's own look at the focused
// element of the active window's process, called directly. That floor holds what the target and
// the programs between it and us take to answer, without corvane's threads, capture and panel.
// Each press says "Floor capture N took the PRIMARY road." (or AT-SPI), or "no" without text.
#include "platform/atspi/AtspiWorker.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr xcb_keysym_t KeyE = 0x0065;

enum class Capture { None, Primary, Accessibility };

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A window's 32-bit property's first value, or 0.
quint32 cardinal(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
        &free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

// Reads the selected text, blocking, up to 1 s.
class FloorCapture
{
public:
    explicit FloorCapture(Capture capture)
        : m_capture(capture)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_primary = atom(m_connection, "PRIMARY");
        m_utf8 = atom(m_connection, "UTF8_STRING");
        m_property = atom(m_connection, "FLOOR_SELECTION");
        m_activeWindow = atom(m_connection, "_NET_ACTIVE_WINDOW");
        m_pid = atom(m_connection, "_NET_WM_PID");
        xcb_flush(m_connection);
        if (capture == Capture::Accessibility) {
            m_worker = std::make_unique<AtspiWorker>();
            QObject::connect(m_worker.get(), &AtspiWorker::snapshotReady, m_worker.get(),
                             [this](int, const FocusedElementSnapshot &s) { m_snapshot = s; });
            // As corvane does at start: the first look at each application is made before any press.
            m_worker->meetApplications();
        }
    }
    ~FloorCapture() { xcb_disconnect(m_connection); }

    QString read()
    {
        if (m_capture == Capture::Primary)
            return primary();
        const quint32 active = cardinal(m_connection, m_root, m_activeWindow, XCB_ATOM_WINDOW);
        const quint32 pid = active ? cardinal(m_connection, active, m_pid, XCB_ATOM_CARDINAL) : 0;
        m_snapshot = FocusedElementSnapshot();
        m_worker->takeSnapshot(++m_requests, qint64(pid));
        return m_snapshot.selectedText.value_or(QString());
    }

private:
    QString primary()
    {
        xcb_convert_selection(m_connection, m_window, m_primary, m_utf8, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        for (int waited = 0; waited < 1000;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool answered = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
                const bool refused =
                    answered && reinterpret_cast<xcb_selection_notify_event_t *>(event)->property == XCB_NONE;
                free(event);
                if (refused)
                    return QString();
                if (answered) {
                    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
                        xcb_get_property_reply(
                            m_connection, xcb_get_property(m_connection, 1, m_window, m_property, m_utf8, 0, 1 << 20),
                            nullptr),
                        &free);
                    if (!reply)
                        return QString();
                    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                             xcb_get_property_value_length(reply.get()));
                }
            }
            ::poll(&fd, 1, 10);
            waited += 10;
        }
        return QString();
    }

    Capture m_capture;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_primary = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    std::unique_ptr<AtspiWorker> m_worker;
    FocusedElementSnapshot m_snapshot;
    int m_requests = 0;
};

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
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("Refining..."));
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
    ShortcutFilter(xcb_keycode_t key, Panel *panel, FloorCapture *capture, const char *road)
        : m_key(key)
        , m_panel(panel)
        , m_capture(capture)
        , m_road(road)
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
        const bool found = m_capture && !m_capture->read().isEmpty();
        m_panel->move(200, 200);
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
        if (m_capture) {
            printf("Floor capture %d took the %s road.\n", ++m_presses, !found ? "no" : m_road);
            fflush(stdout);
        }
        return true;
    }

private:
    xcb_keycode_t m_key;
    Panel *m_panel;
    FloorCapture *m_capture;
    const char *m_road;
    int m_presses = 0;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    Capture capture = Capture::None;
    if (arguments.contains(QStringLiteral("--capture=primary")))
        capture = Capture::Primary;
    else if (arguments.contains(QStringLiteral("--capture=accessibility")))
        capture = Capture::Accessibility;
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
        xcb_grab_key(connection, 1, root, uint16_t(XCB_MOD_MASK_1 | locks), key, XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
    xcb_flush(connection);

    std::unique_ptr<FloorCapture> reader;
    if (capture != Capture::None)
        reader = std::make_unique<FloorCapture>(capture);
    Panel panel;
    ShortcutFilter filter(key, &panel, reader.get(), capture == Capture::Primary ? "PRIMARY" : "AT-SPI");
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
