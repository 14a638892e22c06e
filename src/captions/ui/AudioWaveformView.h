#pragma once

#include <QList>
#include <QWidget>

class QVariantAnimation;

// Five bars pulsing out of phase while nothing has been recognised yet. Decorative: it does
// not follow the audio level.
class AudioWaveformView : public QWidget
{
    Q_OBJECT
public:
    explicit AudioWaveformView(QWidget *parent = nullptr);

    static constexpr int barCount = 5;
    static constexpr qreal barWidth = 3;
    static constexpr qreal barSpacing = 2.5;
    static constexpr qreal maxHeight = 20;
    static constexpr qreal minHeight = 4;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startAnimating();

    bool m_animating = false;
    QList<qreal> m_heights;
    QList<QVariantAnimation *> m_animations;
};
