#pragma once

#include "platform/FrozenScreen.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QWidget>

#include <optional>

class ScreenshotOverlayWindow;

// The application's windows that a user may see, each given by the code that made it: a selection
// hides those on screen, so the screens' pictures show what is under them. Windows are known,
// never looked for among the top-level widgets.
class OwnWindows
{
public:
    virtual ~OwnWindows() = default;
    virtual QList<QWidget *> windows() const = 0;
};

// Lets the user drag a rectangle over any screen and captures that area. Every screen gets an
// overlay showing its picture taken just before, dimmed; the application's own windows are
// hidden meanwhile. Rectangles are in desktop space (see ScreenSpace). Main thread only.
class ScreenshotManager : public QObject
{
    Q_OBJECT

public:
    // Where a selection was drawn: the screen and, as it was then, its frame and scale.
    struct Target
    {
        QPointer<QScreen> screen;
        QRectF frame;
        qreal scale = 1.0;
    };
    // A captured image; none (and no error) when no screen is left to capture.
    struct Capture
    {
        std::optional<QImage> image;
        QString error;
    };

    ScreenshotManager() = default;
    ~ScreenshotManager() override;
    static ScreenshotManager &shared();
    // Where the overlay keeps the screen's picture (the desktop's server); without one it is kept
    // in memory.
    void setScreenFreezer(std::unique_ptr<ScreenFreezer> freezer) { m_freezer = std::move(freezer); }
    bool hasScreenFreezer() const { return bool(m_freezer); }
    // Where the windows to hide come from (kept by the caller, which sets none before it goes);
    // without it nothing is hidden.
    void setOwnWindows(const OwnWindows *windows) { m_ownWindows = windows; }

    // Covers every screen and waits for the user; ignored while a selection is open. Each
    // selection ends in one selectionFinished(). When our own windows had to be hidden, the
    // overlays follow 0.15 s later, so the screens' pictures show what was under them.
    void startSelection();
    // Makes each screen's overlay window ahead, never mapped, so that the first selection after
    // a start maps windows that exist rather than making them.
    void prepare();
    bool isSelecting() const { return !m_overlayWindows.isEmpty(); }
    bool isStarting() const { return m_starting; }
    void cancelSelection();
    // Closes the overlays and captures the area 0.15 s later, once the screen shows what was
    // under them.
    void finishSelection(const QRectF &rect, const Target &target);
    void closeOverlays();
    void restoreHiddenWindows();

    // The area of the target's screen (or of the first screen when that one is gone), of the
    // rectangle's size in points, with the screen's pixel density.
    static Capture captureImage(const QRectF &rect, const Target &target);

    QList<ScreenshotOverlayWindow *> overlayWindows() const { return m_overlayWindows; }
    QList<QPointer<QWidget>> hiddenWindows() const { return m_hiddenWindows; }

Q_SIGNALS:
    // The end of a selection: the captured image and the selection; a null image with the
    // zero rectangle when it was cancelled or the capture failed, a null image with the
    // selection when no screen was there to capture.
    void selectionFinished(const QImage &image, const QRectF &rect);
    // Every overlay of the selection has been painted once.
    void overlaysShown();

private:
    std::unique_ptr<ScreenFreezer> m_freezer;
    const OwnWindows *m_ownWindows = nullptr;
    void showOverlays();
    // Hides the windows of ours that are on screen or going there; minimized ones stay as they are.
    void hideApplicationWindows();
    void keep(ScreenshotOverlayWindow *window);
    void grabKeyboard(int attemptsLeft);
    void deliver(const QRectF &rect, const Target &target);

    QList<ScreenshotOverlayWindow *> m_overlayWindows;
    // Every overlay made so far, owned here and kept unmapped between selections: showing a kept
    // window again costs neither a new window nor a new back buffer. Nothing else finds them.
    QList<ScreenshotOverlayWindow *> m_keptWindows;
    QHash<ScreenshotOverlayWindow *, Target> m_targets;
    QList<QPointer<QWidget>> m_hiddenWindows;
    int m_overlaysPainted = 0;
    bool m_cursorPushed = false;
    bool m_starting = false;
    // A capture still pending when a new selection starts is dropped: the new one replaces it.
    quint64 m_generation = 0;
};
