/*
 * Shows wrapped plain text whose font and colour follow their surroundings. The constructor, a
 * body size change, a palette change and setFixedNominal all lead to applyStyle, which sets both
 * anew from the stored size, weight and tone.
 */
#include "panel/content/ContentLabel.h"

#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"

#include <QEvent>

ContentLabel::ContentLabel(const QString &text, qreal nominalSize, QFont::Weight weight, Tone tone, QWidget *parent)
    : QLabel(text, parent)
    , m_bodySize(new BodySizeFollower(this))
    , m_nominalSize(nominalSize)
    , m_weight(weight)
    , m_tone(tone)
{
    // Markup in the text is shown as typed and not interpreted as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, this, &ContentLabel::applyStyle);
    applyStyle();
}

void ContentLabel::setFixedNominal(bool fixed)
{
    m_fixed = fixed;
    applyStyle();
}

QColor ContentLabel::toneColor() const
{
    switch (m_tone) {
    case Tone::Secondary:
        return PanelStyle::secondaryLabelColor();
    case Tone::Tertiary:
        return PanelStyle::tertiaryLabelColor();
    case Tone::White:
        return Qt::white;
    case Tone::Label:
        break;
    }
    return PanelStyle::labelColor();
}

void ContentLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // setPalette in applyStyle sends a palette change back here, and without the flag the two
    // would call each other again.
    if (!m_applying && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        applyStyle();
}

void ContentLabel::applyStyle()
{
    m_applying = true;
    const qreal size = m_fixed ? m_nominalSize : PanelStyle::scaled(m_nominalSize, m_bodySize->bodySize());
    setFont(PanelStyle::systemFont(size, m_weight));
    // Starting from the present palette changes the text colour alone and keeps the other roles.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, toneColor());
    setPalette(palette);
    m_applying = false;
}
