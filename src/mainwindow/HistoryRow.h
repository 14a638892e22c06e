#pragma once

#include "core/HistoryRecord.h"

#include <QWidget>

class QLabel;
class QToolButton;
class ToneLabel;

// One entry of the history list: the kind of result, how long ago, the text that was sent and
// a line of the answer. A click opens it; the trash button, or Delete while it has the
// keyboard focus, removes it.
class HistoryRow : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryRow(const HistoryRecord &record, QWidget *parent = nullptr);

    const HistoryRecord &record() const { return m_record; }
    const HistoryItem &item() const { return m_item; }
    bool isHovered() const { return m_isHovered; }

    // "Refine" or "Translate".
    static QString badgeText(const HistoryItem &item);
    // The translation; for a refine result its correction, or "No issues found" when nothing
    // was changed.
    static QString summaryText(const HistoryItem &item);

    QString timeText() const;
    QString originalShown() const;
    QString summaryShown() const;
    QToolButton *deleteButton() const { return m_delete; }

public Q_SLOTS:
    // Re-reads the clock for the relative time.
    void refreshTime();

Q_SIGNALS:
    void clicked(const HistoryItem &item);
    void deleteRequested(const HistoryRecord &record);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovered(bool hovered);
    void elide();

    HistoryRecord m_record;
    HistoryItem m_item;
    bool m_isHovered = false;
    qreal m_tint = 0;
    QLabel *m_badge;
    ToneLabel *m_time;
    ToneLabel *m_original;
    ToneLabel *m_summary;
    QToolButton *m_delete;
};
