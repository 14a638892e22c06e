/*
 * Lays out and paints one onboarding row, whose card and content move together when it shakes. A
 * change of the shaken state starts an animation that feeds placeContent, which shifts the layout
 * by its margins and stores the offset that paintEvent uses to draw the card in the same place.
 * The warning state affects painting only.
 */
#include "mainwindow/OnboardingRow.h"

#include "core/Observable.h"
#include "mainwindow/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace MainWindowStyle;

namespace {
constexpr int padding = 12;
constexpr qreal cornerRadius = 10;
}

OnboardingRow::OnboardingRow(const QString &title, const QString &description, QWidget *control, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    auto *titleLabel = new ToneLabel(title, ToneLabel::Tone::Primary, this);
    titleLabel->setFont(styleFont(TextStyle::Headline));
    auto *descriptionLabel = new ToneLabel(description, ToneLabel::Tone::Secondary, this);
    descriptionLabel->setFont(styleFont(TextStyle::Caption));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);

    // The content rests shakeOffset in from both sides, so a shake can move it left.
    m_layout->setContentsMargins(padding + shakeOffset, padding, padding + shakeOffset, padding);
    m_layout->addLayout(texts);
    m_layout->addStretch(1);
    // The row becomes the control's parent and so its owner.
    control->setParent(this);
    m_layout->addWidget(control, 0, Qt::AlignVCenter);
}

void OnboardingRow::setWarning(bool warning)
{
    if (assign(m_warning, warning))
        update();
}

void OnboardingRow::setShaken(bool shaken)
{
    if (m_shaken == shaken)
        return;
    // Set before the animation is built, because contentOffset() derives the end value from it.
    m_shaken = shaken;
    auto *move = new QVariantAnimation(this);
    move->setDuration(shakeStepMs);
    // Starting from the drawn offset avoids a jump when the direction turns midway: stopped at 4
    // of 6, the content goes from 4 back to 0.
    move->setStartValue(m_drawnOffset);
    move->setEndValue(qreal(contentOffset()));
    connect(move, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { placeContent(value.toReal()); });
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingRow::placeContent(qreal offset)
{
    m_drawnOffset = offset;
    const int shift = qRound(offset);
    // What one side loses the other gains, so the content keeps its width: 18 and 18 at rest, 12
    // and 24 at a shift of 6.
    m_layout->setContentsMargins(padding + shakeOffset - shift, padding, padding + shakeOffset + shift, padding);
    update();
}

void OnboardingRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card moves with the content: inset 6 on both sides at rest, 0 on the left and 12 on the
    // right when fully shaken.
    const QRectF card = QRectF(rect()).adjusted(shakeOffset - m_drawnOffset, 0, -shakeOffset - m_drawnOffset, 0);
    QPainterPath path;
    path.addRoundedRect(card, cornerRadius, cornerRadius);
    QColor fill = m_warning ? red() : palette().color(QPalette::WindowText);
    fill.setAlphaF(m_warning ? 0.08f : 0.03f);
    painter.fillPath(path, fill);
    if (m_warning) {
        // Clipped to the card, so only the inner half of the 1.5 line shows.
        painter.setClipPath(path);
        QColor stroke = red();
        stroke.setAlphaF(0.5f);
        painter.setPen(QPen(stroke, 1.5));
        painter.drawPath(path);
    }
}
