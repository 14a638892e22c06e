/*
 * Draws bars whose heights are driven by endlessly looping animations. The first show event
 * creates the animations; each one writes its own entry in m_heights and asks for a repaint, and
 * paintEvent draws whatever heights are stored at that moment.
 */
#include "captions/ui/AudioWaveformView.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {
// Up with ease-in-out, then down the same way: one cycle of a bar that reverses.
qreal easeUpAndDown(qreal progress)
{
    // The curve bends each half by itself. Progress 0.25 gives 0.5 * ease(0.5) = 0.25, halfway to
    // the peak at 0.5, so a bar between 4 and 20 stands at 12.
    const auto ease = [](qreal t) { return 0.5 - 0.5 * std::cos(M_PI * t); };
    return progress < 0.5 ? 0.5 * ease(progress * 2) : 0.5 + 0.5 * ease(progress * 2 - 1);
}
}

AudioWaveformView::AudioWaveformView(QWidget *parent)
    : QWidget(parent)
    , m_heights(barCount, minHeight)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize AudioWaveformView::sizeHint() const
{
    return QSize(int(std::ceil(barCount * barWidth + (barCount - 1) * barSpacing)), int(maxHeight));
}

void AudioWaveformView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later show events find the animations already there; without the flag each would add another
    // set.
    if (!m_animating)
        startAnimating();
}

void AudioWaveformView::startAnimating()
{
    m_animating = true;
    QEasingCurve curve;
    curve.setCustomType(easeUpAndDown);
    for (int index = 0; index < barCount; ++index) {
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(minHeight);
        animation->setKeyValueAt(0.5, maxHeight);
        animation->setEndValue(minHeight);
        animation->setEasingCurve(curve);
        // Each bar its own pace, so they drift apart: 0.3 to 0.6 s each way.
        animation->setDuration(2 * QRandomGenerator::global()->bounded(300, 601));
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, this, [this, index](const QVariant &value) {
            m_heights[index] = value.toReal();
            update();
        });
        // The bars start 0, 100, 200, 300 and 400 ms from now. With the animation as context, a
        // start still waiting is dropped if the widget is destroyed.
        QTimer::singleShot(index * 100, animation, [animation] { animation->start(); });
        m_animations << animation;
    }
}

void AudioWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 128));
    for (int index = 0; index < barCount; ++index) {
        const qreal height = m_heights.at(index);
        // Centred on the middle line: bar 2 at height 4 gets x = 2 * 5.5 = 11 and y = (20 - 4) / 2
        // = 8.
        const QRectF bar(index * (barWidth + barSpacing), (maxHeight - height) / 2, barWidth, height);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}
