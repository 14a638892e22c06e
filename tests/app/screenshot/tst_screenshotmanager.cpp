#include "app/screenshot/ScreenSpace.h"
#include "app/screenshot/ScreenshotManager.h"
#include "app/screenshot/ScreenshotOverlayView.h"
#include "app/screenshot/ScreenshotOverlayWindow.h"
#include "platform/SharedInstance.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The application's windows as the application object gives them.
struct ListedWindows : OwnWindows
{
    QList<QWidget *> listed;
    QList<QWidget *> windows() const override { return listed; }
};

// The area selection on the offscreen platform: overlays, the rules of a release, keys, the
// application's windows, and the capture that follows.
class TestScreenshotManager : public QObject
{
    Q_OBJECT

    static ScreenshotManager &manager() { return ScreenshotManager::shared(); }
    static ScreenshotOverlayView *firstView() { return manager().overlayWindows().value(0)->view(); }
    static QRectF primary() { return QGuiApplication::primaryScreen()->geometry(); }

    static void send(QWidget *view, QEvent::Type type, QPointF position)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view->mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    static void drag(QWidget *view, QPointF from, QPointF to)
    {
        send(view, QEvent::MouseButtonPress, from);
        send(view, QEvent::MouseMove, (from + to) / 2);
        send(view, QEvent::MouseMove, to);
        send(view, QEvent::MouseButtonRelease, to);
    }

    static std::unique_ptr<QWidget> filledWindow(const QRect &geometry, QColor colour)
    {
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->setGeometry(geometry);
        window->show();
        return window;
    }

private Q_SLOTS:
    void cleanup() { SharedInstance<ScreenshotManager>::reset(); }

    void release_data()
    {
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QPointF>("release");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("click without a drag") << QPointF(50, 50) << QPointF(50, 50) << false;
        QTest::newRow("exactly 5 wide") << QPointF(50, 50) << QPointF(55, 150) << false;
        QTest::newRow("5.5 by 5.5") << QPointF(50, 50) << QPointF(55.5, 55.5) << true;
        QTest::newRow("dragged up and left") << QPointF(300, 260) << QPointF(100, 200) << true;
    }

    // Large enough releases are captured 0.15 s after the overlays close; smaller ones cancel.
    void release()
    {
        QFETCH(QPointF, press);
        QFETCH(QPointF, release);
        QFETCH(bool, accepted);
        QSignalSpy finished(&manager(), &ScreenshotManager::selectionFinished);
        manager().startSelection();
        QCOMPARE(manager().overlayWindows().size(), QGuiApplication::screens().size());
        ScreenshotOverlayView *view = firstView();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
        // What the capture will read: a red window under the area (the offscreen screen shows windows only).
        const QRectF qtArea = ScreenSpace::rectBetween(press, release);
        std::unique_ptr<QWidget> red = filledWindow(qtArea.toAlignedRect().adjusted(-2, -2, 2, 2), Qt::red);
        QVERIFY(QTest::qWaitForWindowExposed(red.get()));

        QElapsedTimer sinceRelease;
        sinceRelease.start();
        drag(view, press, release);
        QVERIFY(!manager().isSelecting());
        QVERIFY(!QGuiApplication::overrideCursor());
        QTRY_COMPARE(finished.size(), 1);
        const QImage image = finished.first().at(0).value<QImage>();
        const QRectF rect = finished.first().at(1).toRectF();
        if (!accepted) {
            QVERIFY(image.isNull());
            QCOMPARE(rect, QRectF());
            return;
        }
        QVERIFY(sinceRelease.elapsed() >= 150);
        QCOMPARE(rect, ScreenSpace::fromQt(qtArea, primary()));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), ScreenSpace::outputPixels(rect.size(), 1.0));
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
        QTest::newRow("a letter") << int(Qt::Key_A) << false;
        QTest::newRow("an arrow") << int(Qt::Key_Left) << false;
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, cancels);
        QSignalSpy finished(&manager(), &ScreenshotManager::selectionFinished);
        manager().startSelection();
        QVERIFY(QTest::qWaitForWindowExposed(firstView()->window()));
        QTest::keyClick(firstView(), Qt::Key(key));
        QCOMPARE(manager().isSelecting(), !cancels);
        QCOMPARE(finished.size(), cancels ? 1 : 0);
        if (cancels)
            QCOMPARE(finished.first().at(1).toRectF(), QRectF());
    }

    // A second start while the overlays are up changes nothing and ends in no second result.
    void secondStartIsIgnored()
    {
        QSignalSpy finished(&manager(), &ScreenshotManager::selectionFinished);
        manager().startSelection();
        const QList<ScreenshotOverlayWindow *> overlays = manager().overlayWindows();
        manager().startSelection();
        QCOMPARE(manager().overlayWindows(), overlays);
        QTest::keyClick(firstView(), Qt::Key_Escape);
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
    }

    // The application's windows leave while the overlays are up; a cancel brings them back, a capture does not.
    void applicationWindows()
    {
        std::unique_ptr<QWidget> window = filledWindow(QRect(40, 40, 300, 200), Qt::blue);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A window nobody gave as the application's is left as it is.
        std::unique_ptr<QWidget> unlisted = filledWindow(QRect(400, 40, 100, 100), Qt::red);
        ListedWindows own;
        own.listed = {window.get()};
        // A dialog of the window goes and comes back with it.
        QWidget dialog(window.get(), Qt::Dialog);
        dialog.setGeometry(60, 60, 120, 80);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        manager().setOwnWindows(&own);
        manager().startSelection();
        QVERIFY(unlisted->isVisible());
        QVERIFY(!dialog.isVisible());
        QVERIFY(!window->isVisible());
        QCOMPARE(manager().hiddenWindows().size(), 2);
        // The overlays wait until the screen shows what the window covered.
        QVERIFY(manager().isStarting());
        manager().startSelection();
        QTRY_VERIFY(manager().isSelecting());
        QCOMPARE(manager().overlayWindows().size(), QGuiApplication::screens().size());
        QTest::keyClick(firstView(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QVERIFY(dialog.isVisible());
        QVERIFY(manager().hiddenWindows().isEmpty());

        QSignalSpy finished(&manager(), &ScreenshotManager::selectionFinished);
        manager().startSelection();
        QTRY_VERIFY(manager().isSelecting());
        drag(firstView(), QPointF(100, 100), QPointF(200, 200));
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!window->isVisible());
    }

    // A dialog that blocks the application's windows would block the overlay too: no selection
    // starts while one is open, and the dialog comes forward.
    void noSelectionOverADialogThatBlocks()
    {
        QWidget dialog(nullptr, Qt::Dialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy finished(&manager(), &ScreenshotManager::selectionFinished);
        manager().startSelection();
        QVERIFY(!manager().isSelecting());
        QVERIFY(!manager().isStarting());
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<QImage>().isNull());
        dialog.hide();

        // One that blocks only its own window does not block the overlay.
        QWidget parent;
        parent.show();
        QWidget windowModal(&parent, Qt::Dialog);
        windowModal.setWindowModality(Qt::WindowModal);
        windowModal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&windowModal));
        manager().startSelection();
        QTRY_VERIFY(manager().isSelecting());
        QTest::keyClick(firstView(), Qt::Key_Escape);
        QVERIFY(!manager().isSelecting());
    }

    // A window that is not on screen (minimized, as the prepared result panels wait) is neither
    // hidden nor shown again, and the overlays come at once.
    void windowsOffScreenStayAsTheyAre()
    {
        std::unique_ptr<QWidget> minimized = filledWindow(QRect(40, 40, 300, 200), Qt::blue);
        QVERIFY(QTest::qWaitForWindowExposed(minimized.get()));
        minimized->showMinimized();
        QTRY_VERIFY(minimized->isMinimized());
        ListedWindows own;
        own.listed = {minimized.get()};
        manager().setOwnWindows(&own);
        manager().startSelection();
        QVERIFY(!manager().isStarting());
        QVERIFY(manager().isSelecting());
        QVERIFY(manager().hiddenWindows().isEmpty());
        QVERIFY(minimized->isVisible());
        QTest::keyClick(firstView(), Qt::Key_Escape);
        QVERIFY(!manager().isSelecting());
        QVERIFY(minimized->isVisible());
        QVERIFY(minimized->isMinimized());
    }

    // The frozen picture is dimmed except in the dragged rectangle, which is drawn only above 2 by 2.
    void drawing()
    {
        QPixmap white(400, 300);
        white.fill(Qt::white);
        ScreenshotOverlayView view(QRectF(0, 0, 400, 300), white);
        view.resize(400, 300);
        send(&view, QEvent::MouseButtonPress, QPointF(100, 100));
        send(&view, QEvent::MouseMove, QPointF(102, 140));
        QVERIFY(!view.visibleHole());
        send(&view, QEvent::MouseMove, QPointF(103, 103));
        QCOMPARE(view.visibleHole(), QRectF(100, 300 - 103, 3, 3));
        send(&view, QEvent::MouseMove, QPointF(200, 180));
        const QImage picture = view.grab().toImage();
        QCOMPARE(picture.pixelColor(150, 140), QColor(Qt::white));
        // White under black at 0.3.
        QVERIFY(qAbs(picture.pixelColor(300, 250).lightness() - 179) <= 1);
        QCOMPARE(picture.pixelColor(100, 140).lightness(), 255);
    }
};

QTEST_MAIN(TestScreenshotManager)
#include "tst_screenshotmanager.moc"
