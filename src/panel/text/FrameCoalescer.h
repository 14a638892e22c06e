#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Runs a render at most once a frame: the first request after a quiet frame renders at once,
// requests within the frame that follows are folded into one render at its end.
class FrameCoalescer : public QObject
{
    Q_OBJECT

public:
    static constexpr int FrameMs = 16;

    explicit FrameCoalescer(std::function<void()> render, QObject *parent = nullptr);

    void request();
    // Renders a pending request now (tests, and callers about to measure).
    void flush();

private:
    void frameEnded();

    std::function<void()> m_render;
    QTimer m_frame;
    bool m_pending = false;
};
