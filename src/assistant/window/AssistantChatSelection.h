#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <optional>

class QMouseEvent;
class QWidget;

// Watches the application's left-button presses, drags and releases over the chat list before
// the rows see them, so that a plain click opens the row under the press and a drag selects a
// range. Positions are in the list's own coordinates (y grows down from the list's top), so
// the row follows from arithmetic on the fixed row height. Modified presses go on to the rows.
class AssistantChatSelection : public QObject
{
    Q_OBJECT

public:
    // `list` is the widget that holds the rows, usually inside a scroll area.
    explicit AssistantChatSelection(QWidget *list, QObject *parent = nullptr);
    ~AssistantChatSelection() override;

    static constexpr int dragThreshold = 5;

    // Disabled, every event passes through.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    void reset();

    // True when the event was taken.
    bool handle(QMouseEvent *event);

Q_SIGNALS:
    // A click at y (where the button went down).
    void clicked(qreal y);
    // A drag from y0 to y1, y1 clamped to the list's visible extent.
    void dragged(qreal y0, qreal y1);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_list;
    bool m_enabled = true;
    std::optional<QPointF> m_start;
    bool m_dragging = false;
};
