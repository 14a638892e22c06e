#pragma once

#include <QWidget>

class OnScreenTimer;

// A small spinning arc for work whose end is unknown; it turns only while it is on screen.
class AssistantSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit AssistantSpinner(int side, QWidget *parent = nullptr);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    OnScreenTimer *m_timer;
    int m_angle = 0;
};
