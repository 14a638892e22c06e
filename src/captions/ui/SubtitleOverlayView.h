#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class SubtitleState;

// The subtitle panel: a borderless window that never takes focus, with a dark bubble at its
// bottom showing the error line, the listening row, or the caption and its translation.
class SubtitleOverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit SubtitleOverlayView(SubtitleState *state, QWidget *parent = nullptr);

    static constexpr int panelWidth = 860;
    static constexpr int panelHeight = 300;

    enum class Content { Error, Listening, Captions };
    Content content() const { return m_content; }
    QString originalShown() const;
    QString translationShown() const;
    QString listeningText() const;
    // The bubble's rectangle in the window (for tests and screenshots).
    QRect bubbleGeometry() const;
    // Without a compositor the window's clear parts would show black: the window is then cut
    // to the bubble's shape.
    void setComposited(bool composited);
    bool isComposited() const { return m_composited; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void updateMask();
    void refreshListening();

    QPointer<SubtitleState> m_state;
    Content m_content = Content::Listening;
    QWidget *m_bubble;
    QLabel *m_error;
    QWidget *m_listeningRow;
    QLabel *m_listening;
    QLabel *m_original;
    QLabel *m_translated;
    bool m_composited = true;
};
