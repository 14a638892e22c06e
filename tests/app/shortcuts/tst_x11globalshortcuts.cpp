// The real key grabs on a private X server: xdotool types as a user would, an xterm stands
// for the application that has the focus.
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "core/AppState.h"
#include "mainwindow/recorder/ShortcutKeyListenerView.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/x11/X11GlobalShortcuts.h"
#include "support/XDesktopSession.h"
#include "support/testenv.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

using Mods = ShortcutBinding::Modifiers;

namespace {

QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

struct FreeDeleter
{
    void operator()(void *p) const { free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The key whose unshifted level types the character, on the server's current mapping.
xcb_keycode_t keycodeOf(xcb_connection_t *connection, xcb_keysym_t keysym)
{
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t found = 0;
    for (int keycode = xcb_get_setup(connection)->min_keycode;
         keycode <= xcb_get_setup(connection)->max_keycode && !found; ++keycode) {
        if (xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(keycode), 0) == keysym)
            found = xcb_keycode_t(keycode);
    }
    xcb_key_symbols_free(symbols);
    return found;
}

// The server's key repeat. A press that a busy machine holds past the repeat delay would count
// twice, so only the test of repeats has it on.
void setKeyRepeat(bool on)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
    free(xcb_request_check(c, xcb_change_keyboard_control_checked(c, XCB_KB_AUTO_REPEAT_MODE, &mode)));
    xcb_disconnect(c);
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

bool anyKeyDown(xcb_connection_t *c)
{
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    return !keymap
        || std::any_of(std::begin(keymap->keys), std::end(keymap->keys), [](uint8_t bits) { return bits != 0; });
}

// A client message that Qt's connection sends itself: the server puts it behind every event it
// had already sent us, so once it is seen, nothing of a test's keys is still on its way.
class EventDrain : public QAbstractNativeEventFilter
{
public:
    explicit EventDrain(xcb_connection_t *connection)
        : m_connection(connection)
        , m_window(xcb_generate_id(connection))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        qApp->installNativeEventFilter(this);
    }
    ~EventDrain() override
    {
        qApp->removeNativeEventFilter(this);
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    // Waits until no key is down on the server, then until every event sent before has been
    // handled.
    bool drain()
    {
        if (!QTest::qWaitFor([this] { return !anyKeyDown(m_connection); }, 10000))
            return false;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = XCB_ATOM_NONE;
        message.data.data32[0] = ++m_sent;
        xcb_send_event(m_connection, false, m_window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
        return QTest::qWaitFor([this] { return m_seen == m_sent; }, 10000);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *event, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *generic = static_cast<const xcb_generic_event_t *>(event);
        if ((generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (message->window != m_window)
            return false;
        m_seen = message->data.data32[0];
        return true;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    uint32_t m_sent = 0;
    uint32_t m_seen = 0;
};

} // namespace

class TestX11GlobalShortcuts : public QObject
{
    Q_OBJECT

private:
    // An xterm whose shell records every byte typed into it.
    struct Terminal
    {
        QProcess process;
        QString typedPath;
        QByteArray windowId;
        ~Terminal()
        {
            process.kill();
            process.waitForFinished();
        }
        QByteArray typed() const
        {
            QFile file(typedPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
    };

    bool openTerminal(Terminal &terminal);
    static bool focus(const QByteArray &windowId)
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(windowId)});
    }
    static bool key(const QString &keys) { return xdotool({QStringLiteral("key"), keys}); }

    AppState *m_state = nullptr;
    KeyboardShortcutManager *m_manager = nullptr;
    std::unique_ptr<EventDrain> m_drain;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void shortcutReachesUsAndNotTheFocusedApplication();
    void recordedBindingWorksAtOnceAndOldOneIsReleased();
    void autoRepeatTriggersAgain();
    void keyHeldByAnotherClientIsReported();
    void keyboardMappingChangeRegrabs();
};

void TestX11GlobalShortcuts::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs Xvfb");
    for (const char *tool : {"xterm", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1").arg(QLatin1String(tool))));
    }
    m_drain = std::make_unique<EventDrain>(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
}

void TestX11GlobalShortcuts::init()
{
    TestEnv::resetUserFolders();
    setKeyRepeat(false);
    m_state = new AppState(QStringList{QStringLiteral("en")});
    auto shortcuts = LinuxPlatform::makeGlobalShortcuts();
    QVERIFY(shortcuts->isAvailable());
    m_manager = new KeyboardShortcutManager(*m_state, std::move(shortcuts));
    m_manager->start();
    QVERIFY(m_manager->unavailableShortcuts().isEmpty());
}

void TestX11GlobalShortcuts::cleanup()
{
    // Presses the server still repeats or has queued for us belong to this test: they must not
    // reach the next one's manager.
    const bool drained = m_drain->drain();
    delete m_manager;
    delete m_state;
    setKeyRepeat(true);
    QVERIFY2(drained, "a key stayed down, or our own message never came back");
}

bool TestX11GlobalShortcuts::openTerminal(Terminal &terminal)
{
    static int serial = 0;
    const QString title = QStringLiteral("corvane-test-terminal-%1").arg(++serial);
    terminal.typedPath = TestEnv::root() + QStringLiteral("/typed-%1").arg(serial);
    const QString ready = terminal.typedPath + QStringLiteral(".ready");
    // Raw mode: every key press reaches the file at once.
    const QString script =
        QStringLiteral("stty raw -echo; : > '%1'; : > '%2'; exec cat > '%1'").arg(terminal.typedPath, ready);
    terminal.process.start(
        QStringLiteral("xterm"),
        {QStringLiteral("-T"), title, QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    if (!terminal.process.waitForStarted())
        return false;
    terminal.windowId = run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title})
                            .split('\n')
                            .value(0);
    if (terminal.windowId.isEmpty() || !QTest::qWaitFor([&] { return QFile::exists(ready); }, 20000))
        return false;
    return focus(terminal.windowId);
}

void TestX11GlobalShortcuts::shortcutReachesUsAndNotTheFocusedApplication()
{
    Terminal terminal;
    QVERIFY(openTerminal(terminal));
    QSignalSpy refine(m_manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy translate(m_manager, &KeyboardShortcutManager::translateRequested);
    QSignalSpy screenshot(m_manager, &KeyboardShortcutManager::screenshotTranslateRequested);

    QVERIFY(key(QStringLiteral("alt+e")));
    QTRY_COMPARE(refine.count(), 1);
    QVERIFY(key(QStringLiteral("ctrl+e")));
    QTRY_COMPARE(translate.count(), 1);
    QVERIFY(key(QStringLiteral("shift+ctrl+e")));
    QTRY_COMPARE(screenshot.count(), 1);
    // Caps Lock and Num Lock on: still a shortcut.
    QVERIFY(key(QStringLiteral("Caps_Lock")));
    QVERIFY(key(QStringLiteral("Num_Lock")));
    QVERIFY(key(QStringLiteral("alt+e")));
    QTRY_COMPARE(refine.count(), 2);
    QVERIFY(key(QStringLiteral("Caps_Lock")));
    QVERIFY(key(QStringLiteral("Num_Lock")));

    // Other combinations of the key reach the terminal; the shortcuts never did.
    QVERIFY(key(QStringLiteral("x")));
    QVERIFY(key(QStringLiteral("e")));
    QTRY_COMPARE(terminal.typed(), QByteArray("xe"));
    QCOMPARE(refine.count(), 2);
    QCOMPARE(translate.count(), 1);
    QCOMPARE(screenshot.count(), 1);
}

void TestX11GlobalShortcuts::recordedBindingWorksAtOnceAndOldOneIsReleased()
{
    Terminal terminal;
    QVERIFY(openTerminal(terminal));
    QSignalSpy refine(m_manager, &KeyboardShortcutManager::refineRequested);
    QSignalSpy translate(m_manager, &KeyboardShortcutManager::translateRequested);

    // The settings' recorder for refine, in a window of ours.
    QWidget window;
    auto *recorder = new ShortcutRecorderView(m_state->refineShortcut(), &window);
    connect(recorder, &ShortcutRecorderView::bindingChanged, m_state, &AppState::setRefineShortcut);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(recorder->button(), Qt::LeftButton);
    QTRY_VERIFY(recorder->keyListener() && recorder->keyListener()->hasFocus());
    QVERIFY(m_manager->isRecordingShortcut());

    // Ctrl+E, translate's shortcut, while recording: released, so the recorder gets it.
    QVERIFY(key(QStringLiteral("ctrl+e")));
    QTRY_VERIFY(!recorder->isRecording());
    QCOMPARE(m_state->refineShortcut(), (ShortcutBinding{14, Mods(Mods::Command)}));
    QCOMPARE(recorder->button()->text(), QStringLiteral("Ctrl + E"));
    QVERIFY(!m_manager->isRecordingShortcut());
    QCOMPARE(translate.count(), 0);

    // The new binding works at once, from the terminal, and wins over translate's equal one;
    // the old one types into the terminal.
    QVERIFY(focus(terminal.windowId));
    QVERIFY(key(QStringLiteral("ctrl+e")));
    QTRY_COMPARE(refine.count(), 1);
    QVERIFY(key(QStringLiteral("alt+e")));
    QTRY_VERIFY(!terminal.typed().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(refine.count(), 1);
    QCOMPARE(translate.count(), 0);
}

void TestX11GlobalShortcuts::autoRepeatTriggersAgain()
{
    Terminal terminal;
    QVERIFY(openTerminal(terminal));
    setKeyRepeat(true);
    QSignalSpy refine(m_manager, &KeyboardShortcutManager::refineRequested);
    QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("alt+e")}));
    // The server repeats a held key; each repeat is a new press of the shortcut.
    const bool repeated = QTest::qWaitFor([&] { return refine.count() >= 3; }, 10000);
    QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("alt+e")}));
    QVERIFY2(repeated, qPrintable(QStringLiteral("%1 presses").arg(refine.count())));
    QVERIFY(key(QStringLiteral("x")));
    QTRY_COMPARE(terminal.typed(), QByteArray("x"));
}

void TestX11GlobalShortcuts::keyHeldByAnotherClientIsReported()
{
    m_manager->stop();
    // Another program takes Ctrl+E first.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    // Its grab goes with it, also when a check below fails.
    auto otherGone = qScopeGuard([&] {
        if (other)
            xcb_disconnect(std::exchange(other, nullptr));
    });
    QVERIFY(!xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Ctrl (0x4) with the key of "e".
    xcb_generic_error_t *error = xcb_request_check(
        other,
        xcb_grab_key_checked(other, 0, root, 0x4, keycodeOf(other, 'e'), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    QVERIFY(!error);

    QSignalSpy changed(m_manager, &KeyboardShortcutManager::unavailableShortcutsChanged);
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            "^\\[Corvane\\] Could not take the Translate shortcut \\(Ctrl \\+ E\\): another program already uses"));
    m_manager->start();
    QCOMPARE(m_manager->unavailableShortcuts(), QStringList{QStringLiteral("Translate")});
    QCOMPARE(changed.count(), 1);

    // The others work.
    QSignalSpy refine(m_manager, &KeyboardShortcutManager::refineRequested);
    QVERIFY(key(QStringLiteral("alt+e")));
    QTRY_COMPARE(refine.count(), 1);

    // Once the other program is gone, the next attempt takes it.
    xcb_disconnect(std::exchange(other, nullptr));
    m_state->setTranslateShortcut({16, Mods(Mods::Command)});
    m_state->setTranslateShortcut(ShortcutBinding::defaultTranslate());
    QTRY_VERIFY(m_manager->unavailableShortcuts().isEmpty());
    QSignalSpy translate(m_manager, &KeyboardShortcutManager::translateRequested);
    QVERIFY(key(QStringLiteral("ctrl+e")));
    QTRY_COMPARE(translate.count(), 1);
}

void TestX11GlobalShortcuts::keyboardMappingChangeRegrabs()
{
    // Moves "e" to another key, as a layout switch would; the shortcut follows it.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(c));
    const xcb_keycode_t oldKey = keycodeOf(c, 'e');
    const xcb_keycode_t newKey = xcb_get_setup(c)->max_keycode;
    QVERIFY(oldKey != 0 && newKey != oldKey);
    auto symsOf = [c](xcb_keycode_t keycode) {
        XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr));
        const xcb_keysym_t *syms = mapping ? xcb_get_keyboard_mapping_keysyms(mapping.get()) : nullptr;
        return syms ? QList<xcb_keysym_t>(syms, syms + mapping->keysyms_per_keycode) : QList<xcb_keysym_t>();
    };
    const QList<xcb_keysym_t> eSyms = symsOf(oldKey);
    const QList<xcb_keysym_t> freeSyms = symsOf(newKey);
    const quint8 perCode = quint8(eSyms.size());
    QVERIFY(perCode > 0 && freeSyms.size() == perCode);
    const QList<xcb_keysym_t> none(perCode, 0);
    xcb_change_keyboard_mapping(c, 1, newKey, perCode, eSyms.constData());
    xcb_change_keyboard_mapping(c, 1, oldKey, perCode, none.constData());
    xcb_flush(c);
    auto restore = qScopeGuard([&] {
        xcb_change_keyboard_mapping(c, 1, oldKey, perCode, eSyms.constData());
        xcb_change_keyboard_mapping(c, 1, newKey, perCode, freeSyms.constData());
        xcb_flush(c);
        xcb_disconnect(c);
    });

    QSignalSpy refine(m_manager, &KeyboardShortcutManager::refineRequested);
    // xdotool types "e" on the key that has it now.
    QTRY_VERIFY_WITH_TIMEOUT((key(QStringLiteral("alt+e")), refine.count() >= 1), 10000);
}

int main(int argc, char **argv)
{
    // Runs on its own X server; offscreen stays for machines without Xvfb.
    XDesktopSession server;
    if (server.start(XDesktopSession::Parts::Server)) {
        qputenv("DISPLAY", server.display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestX11GlobalShortcuts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11globalshortcuts.moc"
