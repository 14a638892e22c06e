#include "app/screenshot/ScreenshotManager.h"
#include "app/screenshot/ScreenshotOverlayView.h"
#include "app/screenshot/ScreenshotOverlayWindow.h"
#include "platform/SharedInstance.h"
#include "platform/x11/X11FrozenScreen.h"
#include "support/PrivateXServerTest.h"
#include "support/testenv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

// The overlay on a real X server: what the server shows while a selection is open (the screen
// dimmed, the dragged area as it was, a white border), and the windows kept between selections.
class TestScreenshotOverlay : public QObject
{
    Q_OBJECT

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_red = 0;

    // As the application hands it: the X server keeps the picture.
    static ScreenshotManager &manager()
    {
        ScreenshotManager &shared = ScreenshotManager::shared();
        if (!shared.hasScreenFreezer())
            shared.setScreenFreezer(std::make_unique<X11ScreenFreezer>());
        return shared;
    }

    static void send(QWidget *view, QEvent::Type type, QPointF position)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view->mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    // The screen as the X server shows it now.
    static QImage screenPixels()
    {
        QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    }

    static bool open()
    {
        QSignalSpy shown(&manager(), &ScreenshotManager::overlaysShown);
        manager().startSelection();
        return manager().isSelecting() && (!shown.isEmpty() || shown.wait(5000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("CORVANE_X11_OVERLAY"))
            QSKIP("Xvfb is not installed (scripts/install-deps)");
        // A red window of no Qt widget's under the area that will be dragged: a selection hides
        // the application's own windows.
        m_connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_red = xcb_generate_id(m_connection);
        const quint32 values[] = {0xff0000, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_red, screen->root, 40, 40, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_red);
        xcb_flush(m_connection);
        QTRY_COMPARE(screenPixels().pixelColor(240, 190), QColor(Qt::red));
    }

    void cleanupTestCase()
    {
        if (m_red) {
            xcb_destroy_window(m_connection, m_red);
            xcb_flush(m_connection);
        }
    }

    void cleanup()
    {
        if (manager().isSelecting())
            manager().cancelSelection();
        SharedInstance<ScreenshotManager>::reset();
    }

    void pixels_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        // Red under black at 0.3.
        QTest::newRow("dimmed window") << QPoint(60, 300) << QColor(179, 0, 0);
        QTest::newRow("inside the dragged area") << QPoint(200, 150) << QColor(Qt::red);
        // The border: white at three quarters over the dimmed and the clear picture.
        QTest::newRow("border, outside") << QPoint(99, 150) << QColor(236, 191, 191);
        QTest::newRow("border, inside") << QPoint(100, 150) << QColor(255, 191, 191);
    }

    void pixels()
    {
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        QVERIFY(open());
        ScreenshotOverlayView *view = manager().overlayWindows().first()->view();
        send(view, QEvent::MouseButtonPress, QPointF(100, 100));
        send(view, QEvent::MouseMove, QPointF(300, 250));
        QTRY_VERIFY(qAbs(screenPixels().pixelColor(200, 150).red() - 255) <= 1);
        const QImage screen = screenPixels();
        // The dimmed screen with its dragged area, to be looked at.
        screen.save(TestEnv::outputDir() + QStringLiteral("/screenshot-overlay.png"));
        const QColor seen = screen.pixelColor(at);
        QVERIFY2(qAbs(seen.red() - colour.red()) <= 2 && qAbs(seen.green() - colour.green()) <= 2
                     && qAbs(seen.blue() - colour.blue()) <= 2,
                 qPrintable(QStringLiteral("%1 seen, %2 expected").arg(seen.name(), colour.name())));
    }

    // A second selection shows the same windows again, over a fresh picture.
    void windowsAreKept()
    {
        QVERIFY(open());
        const QList<ScreenshotOverlayWindow *> first = manager().overlayWindows();
        manager().cancelSelection();
        QVERIFY(!first.first()->isVisible());
        QVERIFY(open());
        QCOMPARE(manager().overlayWindows(), first);
        QVERIFY(first.first()->isVisible());
        QVERIFY(!first.first()->view()->visibleHole());
    }

    // The server's pixmaps of a selection wait for the next one, which reads the screen as it is
    // then into them.
    void pixmapsAreUsedAgainForANewPicture()
    {
        auto owned = std::make_unique<X11ScreenFreezer>();
        X11ScreenFreezer *freezer = owned.get();
        ScreenshotManager::shared().setScreenFreezer(std::move(owned));
        QVERIFY(open());
        QCOMPARE(freezer->pool().size(), 0);
        manager().cancelSelection();
        QCOMPARE(freezer->pool().size(), 1);

        const quint32 blue = 0x0000ff;
        xcb_change_window_attributes(m_connection, m_red, XCB_CW_BACK_PIXEL, &blue);
        xcb_clear_area(m_connection, 0, m_red, 0, 0, 0, 0);
        xcb_flush(m_connection);
        QTRY_COMPARE(screenPixels().pixelColor(240, 190), QColor(Qt::blue));
        QVERIFY(open());
        QCOMPARE(freezer->pool().size(), 0);
        const QColor seen = screenPixels().pixelColor(60, 300);
        QVERIFY2(seen.red() <= 2 && qAbs(seen.blue() - 179) <= 2, qPrintable(seen.name()));
        manager().cancelSelection();

        const quint32 red = 0xff0000;
        xcb_change_window_attributes(m_connection, m_red, XCB_CW_BACK_PIXEL, &red);
        xcb_clear_area(m_connection, 0, m_red, 0, 0, 0, 0);
        xcb_flush(m_connection);
        QTRY_COMPARE(screenPixels().pixelColor(240, 190), QColor(Qt::red));
    }
};

int main(int argc, char **argv)
{
    return runOnPrivateXServer<TestScreenshotOverlay>(argc, argv, "CORVANE_X11_OVERLAY");
}

#include "tst_screenshotoverlay.moc"
