#include "app/screenshot/ScreenshotManager.h"
#include "app/ShellLog.h"

#include "app/screenshot/ScreenSpace.h"
#include "app/screenshot/ScreenshotOverlayView.h"
#include "app/screenshot/ScreenshotOverlayWindow.h"
#include "platform/FrozenScreen.h"
#include "platform/SharedInstance.h"
#include "platform/WindowHints.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
// Our windows must be gone from the screen, and what they covered redrawn, before it is read.
constexpr int kCaptureDelayMs = 150;
constexpr int kKeyboardGrabAttempts = 20;
constexpr int kKeyboardGrabRetryMs = 50;

QRectF primaryGeometry()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}
}

ScreenshotManager::~ScreenshotManager()
{
    closeOverlays();
    qDeleteAll(m_keptWindows);
}

ScreenshotManager &ScreenshotManager::shared()
{
    return SharedInstance<ScreenshotManager>::get();
}

void ScreenshotManager::startSelection()
{
    if (isSelecting() || m_starting)
        return;
    if (QGuiApplication::screens().isEmpty()) {
        qCWarning(lcShell, "[Corvane] Screenshot Translate: there is no screen to select on.");
        Q_EMIT selectionFinished(QImage(), QRectF());
        return;
    }
    // A dialog that blocks the application's other windows would take the overlay's presses and
    // keys too, leaving the screen covered: it is answered first. One that blocks only its own
    // window (the main window's) leaves the overlay free.
    QWidget *dialog = QApplication::activeModalWidget();
    if (dialog && dialog->windowModality() == Qt::ApplicationModal) {
        qCInfo(lcShell, "[Corvane] Screenshot Translate waits until the open dialog is answered.");
        dialog->raise();
        dialog->activateWindow();
        Q_EMIT selectionFinished(QImage(), QRectF());
        return;
    }
    ++m_generation;
    hideApplicationWindows();
    if (m_hiddenWindows.isEmpty()) {
        showOverlays();
        return;
    }
    // The screens' pictures must show what was under our windows: wait until the other
    // applications have drawn it.
    qCDebug(lcShell, "[Corvane] Screenshot selection waits for %lld window(s) to leave the screen.",
            qlonglong(m_hiddenWindows.size()));
    m_starting = true;
    QTimer::singleShot(kCaptureDelayMs, this, [this] {
        m_starting = false;
        showOverlays();
    });
}

void ScreenshotManager::showOverlays()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        cancelSelection();
        return;
    }
    m_overlaysPainted = 0;
    // Windows of screens that are gone are dropped.
    const QList<ScreenshotOverlayWindow *> kept = m_keptWindows;
    for (ScreenshotOverlayWindow *window : kept) {
        if (!window->targetScreen() || !screens.contains(window->targetScreen())) {
            m_keptWindows.removeOne(window);
            m_targets.remove(window);
            delete window;
        }
    }
    // Each screen's picture is taken once, before anything of ours covers it. On X11 it stays on
    // the server, which dims it there.
    const bool onServer = bool(m_freezer);
    QList<QPixmap> pictures;
    QList<QRectF> nativeAreas;
    for (QScreen *screen : screens) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect geometry = screen->geometry();
        nativeAreas << QRectF(geometry.topLeft() * ratio, geometry.size() * ratio);
        pictures << (onServer ? QPixmap() : screen->grabWindow(0));
    }
    std::vector<std::unique_ptr<FrozenScreen>> frozen;
    if (onServer) {
        for (const QRectF &area : std::as_const(nativeAreas))
            frozen.push_back(m_freezer->grab(area.toRect()));
    }

    const QRectF primary = primaryGeometry();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen *screen = screens.at(i);
        const Target target{screen, ScreenSpace::fromQt(screen->geometry(), primary), screen->devicePixelRatio()};
        std::unique_ptr<FrozenScreen> picture = onServer ? std::move(frozen.at(size_t(i))) : nullptr;
        // A server that cannot keep the picture (no RENDER) gets it in memory.
        const QPixmap inMemory = onServer && !picture ? screen->grabWindow(0) : pictures.at(i);
        ScreenshotOverlayWindow *window = nullptr;
        for (ScreenshotOverlayWindow *kept : std::as_const(m_keptWindows)) {
            if (kept->targetScreen() == screen)
                window = kept;
        }
        if (window && window->view()->drawsOnServer() != bool(picture)) {
            m_keptWindows.removeOne(window);
            m_targets.remove(window);
            delete window;
            window = nullptr;
        }
        if (!window) {
            window = picture ? new ScreenshotOverlayWindow(screen, target.frame, std::move(picture))
                             : new ScreenshotOverlayWindow(screen, target.frame, inMemory);
            keep(window);
        } else if (picture) {
            window->restart(target.frame, std::move(picture));
        } else {
            window->restart(target.frame, inMemory);
        }
        window->setProperty("painted", false);
        m_targets.insert(window, target);
        m_overlayWindows << window;
    }
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    m_cursorPushed = true;
    for (ScreenshotOverlayWindow *window : std::as_const(m_overlayWindows))
        window->show();
    // The first screen's overlay takes the keys, so Escape reaches it.
    ScreenshotOverlayWindow *first = m_overlayWindows.first();
    first->raise();
    first->activateWindow();
    first->view()->setFocus(Qt::OtherFocusReason);
    first->view()->grabKeyboard();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        grabKeyboard(kKeyboardGrabAttempts);
    qCDebug(lcShell, "[Corvane] Screenshot selection started on %lld screen(s).", qlonglong(screens.size()));
}

void ScreenshotManager::keep(ScreenshotOverlayWindow *window)
{
    connect(window->view(), &ScreenshotOverlayView::captureRequested, this,
            [this, window](const QRectF &rect) { finishSelection(rect, m_targets.value(window)); });
    connect(window->view(), &ScreenshotOverlayView::cancelRequested, this, &ScreenshotManager::cancelSelection);
    connect(window->view(), &ScreenshotOverlayView::painted, this, [this, window] {
        if (!m_overlayWindows.contains(window) || window->property("painted").toBool())
            return;
        window->setProperty("painted", true);
        if (++m_overlaysPainted == m_overlayWindows.size())
            Q_EMIT overlaysShown();
    });
    m_keptWindows << window;
}

void ScreenshotManager::prepare()
{
    if (isSelecting() || m_starting)
        return;
    const QRectF primary = primaryGeometry();
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (std::any_of(m_keptWindows.cbegin(), m_keptWindows.cend(),
                        [screen](const ScreenshotOverlayWindow *kept) { return kept->targetScreen() == screen; }))
            continue;
        const QRectF frame = ScreenSpace::fromQt(screen->geometry(), primary);
        auto *window = m_freezer ? new ScreenshotOverlayWindow(screen, frame, std::unique_ptr<FrozenScreen>())
                                 : new ScreenshotOverlayWindow(screen, frame, QPixmap());
        // Its native windows are made now and stay unmapped until a selection shows them.
        window->winId();
        keep(window);
    }
}

void ScreenshotManager::grabKeyboard(int attemptsLeft)
{
    // Without a window manager's focus, only an explicit grab brings Escape to the overlay; it
    // can fail while another client (a closing menu) still holds the keyboard.
    if (!isSelecting())
        return;
    QWindow *window = m_overlayWindows.first()->windowHandle();
    if (!window || window->setKeyboardGrabEnabled(true))
        return;
    if (attemptsLeft > 0)
        QTimer::singleShot(kKeyboardGrabRetryMs, this, [this, attemptsLeft] { grabKeyboard(attemptsLeft - 1); });
    else
        qCWarning(lcShell,
                  "[Corvane] Screenshot Translate could not take the keyboard; Escape may not reach the overlay.");
}

void ScreenshotManager::hideApplicationWindows()
{
    m_hiddenWindows.clear();
    if (!m_ownWindows)
        return;
    const QList<QWidget *> windows = m_ownWindows->windows();
    for (QWidget *window : windows) {
        // A minimized window (the result panels wait so) is visible to Qt but not on screen:
        // hiding it would only withdraw it from the window manager and map it again later.
        if (!window || !window->isWindow() || !window->isVisible() || window->isMinimized())
            continue;
        // A closing panel already off the screen finishes closing on its own and stays closed.
        if (window->property(WindowHints::withdrawnProperty).toBool())
            continue;
        // Its own dialogs are windows of their own, which Qt leaves on screen when it hides it.
        QList<QWidget *> dialogs;
        const QList<QWidget *> children = window->findChildren<QWidget *>();
        for (QWidget *child : children) {
            const Qt::WindowType type = child->windowType();
            if (child->isWindow() && child->isVisible() && type != Qt::Popup && type != Qt::ToolTip)
                dialogs << child;
        }
        window->hide();
        m_hiddenWindows << window;
        for (QWidget *dialog : std::as_const(dialogs)) {
            dialog->hide();
            m_hiddenWindows << dialog;
        }
    }
}

void ScreenshotManager::cancelSelection()
{
    closeOverlays();
    restoreHiddenWindows();
    qCDebug(lcShell, "[Corvane] Screenshot selection cancelled.");
    Q_EMIT selectionFinished(QImage(), QRectF());
}

void ScreenshotManager::finishSelection(const QRectF &rect, const Target &target)
{
    closeOverlays();
    const quint64 generation = m_generation;
    QTimer::singleShot(kCaptureDelayMs, this, [this, rect, target, generation] {
        if (generation != m_generation) {
            qCDebug(lcShell, "[Corvane] A new screenshot selection replaced a pending capture.");
            return;
        }
        deliver(rect, target);
    });
}

void ScreenshotManager::deliver(const QRectF &rect, const Target &target)
{
    const Capture capture = captureImage(rect, target);
    if (!capture.error.isEmpty()) {
        qCWarning(lcShell, "[Corvane] Screenshot capture failed: %s", qUtf8Printable(capture.error));
        Q_EMIT selectionFinished(QImage(), QRectF());
        return;
    }
    Q_EMIT selectionFinished(capture.image.value_or(QImage()), rect);
}

void ScreenshotManager::closeOverlays()
{
    if (m_cursorPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorPushed = false;
    }
    for (ScreenshotOverlayWindow *window : std::as_const(m_overlayWindows)) {
        window->view()->releaseKeyboard();
        window->hide();
        window->view()->dropPicture();
    }
    m_overlayWindows.clear();
}

void ScreenshotManager::restoreHiddenWindows()
{
    for (const QPointer<QWidget> &window : std::as_const(m_hiddenWindows)) {
        if (!window)
            continue;
        // Shown again in front, none of them made active.
        const bool withoutActivating = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        window->raise();
        window->setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
    }
    m_hiddenWindows.clear();
}

ScreenshotManager::Capture ScreenshotManager::captureImage(const QRectF &rect, const Target &target)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return {};
    QScreen *screen = target.screen && screens.contains(target.screen) ? target.screen.data() : screens.first();
    // The source is computed from the selection's own screen, whichever screen is read.
    const QRectF source = ScreenSpace::sourceRect(rect, target.frame);
    const QSize pixels = ScreenSpace::outputPixels(rect.size(), target.scale);
    const int x = int(std::floor(source.x()));
    const int y = int(std::floor(source.y()));
    const QPixmap grab =
        screen->grabWindow(0, x, y, int(std::ceil(source.right())) - x, int(std::ceil(source.bottom())) - y);
    if (grab.isNull() || pixels.isEmpty())
        return {std::nullopt, QStringLiteral("the display server returned no picture of the screen")};
    QImage image = grab.toImage();
    if (image.size() != pixels)
        image = image.width() >= pixels.width() && image.height() >= pixels.height()
            ? image.copy(QRect(QPoint(), pixels))
            : image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(target.scale);
    return {image, {}};
}
