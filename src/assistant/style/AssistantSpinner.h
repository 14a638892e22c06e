#pragma once

#include <QTimer>
#include <QWidget>

// A small spinning arc for work whose end is unknown.
class AssistantSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit AssistantSpinner(int side, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
