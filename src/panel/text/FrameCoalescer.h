#pragma once

#include <QObject>
#include <QTimer>

// Asks for a render at most once a frame: the first request after a quiet frame asks at once,
// requests within the frame that follows are folded into one at its end. The owner renders
// when `renderDue` arrives.
class FrameCoalescer : public QObject
{
    Q_OBJECT

public:
    static constexpr int FrameMs = 16;

    explicit FrameCoalescer(QObject *parent = nullptr);

    void request();
    // Renders a pending request now (tests, and callers about to measure).
    void flush();

Q_SIGNALS:
    void renderDue();

private:
    void frameEnded();

    QTimer m_frame;
    bool m_pending = false;
};
