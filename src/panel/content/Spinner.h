#pragma once

#include <QWidget>

class OnScreenTimer;

// An indeterminate progress indicator: a turning arc, small (16) or mini (12) logical pixels.
// It only turns while it is on screen.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    enum class Size { Small = 16, Mini = 12 };

    explicit Spinner(Size size, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Size m_size;
    OnScreenTimer *m_timer;
    int m_angle = 0;
};
