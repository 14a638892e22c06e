#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress indicator: a turning arc, small (16) or mini (12) logical pixels.
// It only turns while it is visible.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    enum class Size { Small = 16, Mini = 12 };

    explicit Spinner(Size size, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Size m_size;
    QTimer m_timer;
    int m_angle = 0;
};
