/*
 * Gives a label its font and a text colour derived from its parent's palette. applyTone() writes
 * that colour into the label's own palette, and changeEvent() repeats it when the palette or the
 * parent changes.
 */
#include "assistant/sources/AssistantToneLabel.h"

#include "panel/text/AssistantPalette.h"

#include <QEvent>

AssistantToneLabel::AssistantToneLabel(const QString &text, Tone tone, int pixelSize, QFont::Weight weight,
                                       QWidget *parent)
    : QLabel(text, parent), m_tone(tone)
{
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    setFont(f);
    setTextFormat(Qt::PlainText);
    applyTone();
}

QColor AssistantToneLabel::secondaryColor(const QWidget *widget)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.62);
    return color;
}

void AssistantToneLabel::setMaximumLines(int lines)
{
    setWordWrap(lines > 1);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Uses the font set in the constructor: with a line spacing of 14, two lines give 30.
    setMaximumHeight(fontMetrics().lineSpacing() * lines + 2);
}

void AssistantToneLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // setPalette() in applyTone() raises PaletteChange again; m_applying stops that from
    // recursing.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !m_applying)
        applyTone();
}

void AssistantToneLabel::applyTone()
{
    m_applying = true;
    QPalette p = palette();
    // The label's own WindowText already holds the last tone, so the current colour has to come
    // from the parent.
    const QWidget *source = parentWidget() ? parentWidget() : this;
    switch (m_tone) {
    case Tone::Primary:
        p.setColor(QPalette::WindowText, source->palette().color(QPalette::WindowText));
        break;
    case Tone::Secondary:
        p.setColor(QPalette::WindowText, secondaryColor(source));
        break;
    case Tone::Accent:
        p.setColor(QPalette::WindowText, AssistantPalette::accent(source));
        break;
    }
    setPalette(p);
    m_applying = false;
}
