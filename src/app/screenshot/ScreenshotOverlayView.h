#pragma once

#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class FrozenScreen;

// The content of one screen's overlay: the frozen picture of that screen, dimmed, with the
// rectangle being dragged left clear inside a white border. Points are view coordinates:
// origin at the view's lower-left corner, y upward. The picture is either in memory, painted
// here, or kept on the X server and drawn there (a view made for that draws on its own native
// window, past Qt's back buffer).
class ScreenshotOverlayView : public QWidget
{
    Q_OBJECT

public:
    // screenFrame is the covered screen in desktop space; frozen its picture.
    ScreenshotOverlayView(const QRectF &screenFrame, const QPixmap &frozen, QWidget *parent = nullptr);
    // A view whose pictures stay on the X server.
    ScreenshotOverlayView(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen, QWidget *parent = nullptr);
    ~ScreenshotOverlayView() override;

    bool drawsOnServer() const { return m_drawsOnServer; }
    // A new selection: another picture (of the view's kind), another frame, no drag.
    void restart(const QRectF &screenFrame, const QPixmap &frozen);
    void restart(const QRectF &screenFrame, std::unique_ptr<FrozenScreen> frozen);
    // Lets the picture go while the view waits hidden.
    void dropPicture();

    std::optional<QPointF> startPoint() const { return m_startPoint; }
    std::optional<QPointF> currentPoint() const { return m_currentPoint; }
    bool isDragging() const { return m_isDragging; }
    // The rectangle that is drawn clear, if the drag spans more than 2 points both ways.
    std::optional<QRectF> visibleHole() const;

Q_SIGNALS:
    // A rectangle larger than 5 by 5 points was released; in desktop space.
    void captureRequested(const QRectF &globalRect);
    void cancelRequested();
    void painted();

protected:
    QPaintEngine *paintEngine() const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointF viewPoint(const QMouseEvent *event) const;
    QRectF toWidget(const QRectF &viewRect) const;
    void resetDrag();
    void paintOnServer(const QRegion &region);
    // What a change of the hole repaints: both holes with their borders.
    QRegion holeArea() const;

    QRectF m_screenFrame;
    QPixmap m_frozen;
    std::unique_ptr<FrozenScreen> m_serverFrozen;
    bool m_drawsOnServer = false;
    std::optional<QPointF> m_startPoint;
    std::optional<QPointF> m_currentPoint;
    bool m_isDragging = false;
};
