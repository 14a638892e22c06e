/*
 * Shows plain text in a tone taken from the palette and, once setMaximumLines() has set a limit,
 * wraps, measures and paints that text itself. A limit of 0 means none, and the size and paint
 * methods then call QLabel. Measuring and painting share layoutLines() and the same line spacing,
 * which keeps the height asked for in line with what is drawn. applyTone() puts the colour into
 * the label's own palette, where painting finds it.
 */
#include "assistant/style/AssistantToneLabel.h"

#include "assistant/style/AssistantTile.h"
#include "panel/text/AssistantPalette.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
// Lays `text` out in lines of `width`, at most `maxLines`; the last kept line runs to the end.
QList<QTextLine> layoutLines(QTextLayout &layout, qreal width, int maxLines)
{
    // The lines refer to data held by the layout, so the caller must keep it alive while using
    // them. createLine() turns invalid when the text runs out, which ends the loop early for a
    // short text.
    QList<QTextLine> lines;
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}
}

AssistantToneLabel::AssistantToneLabel(const QString &text, Tone tone, int pixelSize, QFont::Weight weight,
                                       QWidget *parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    setFont(f);
    setTextFormat(Qt::PlainText);
    applyTone();
}

QColor AssistantToneLabel::color(Tone tone, const QWidget *widget)
{
    switch (tone) {
    case Tone::Secondary:
        return AssistantLabelColors::secondary(widget);
    case Tone::Accent:
        return AssistantPalette::accent(widget);
    case Tone::Primary:
        break;
    }
    return AssistantLabelColors::label(widget);
}

void AssistantToneLabel::setMaximumLines(int lines)
{
    // At least 1, so a limited label does not go back to 0, the unlimited state. The height below
    // is measured with the font set at this moment.
    m_maxLines = qMax(1, lines);
    setWordWrap(m_maxLines > 1);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMaximumHeight(fontMetrics().lineSpacing() * m_maxLines + contentsMargins().top() + contentsMargins().bottom());
    updateGeometry();
}

int AssistantToneLabel::lineCount(int width) const
{
    // Empty text counts as one line, so a limited label keeps its height.
    if (m_maxLines == 0 || text().isEmpty())
        return 1;
    QTextLayout layout(text(), font());
    return int(layoutLines(layout, qMax(1, width), m_maxLines).size());
}

bool AssistantToneLabel::hasHeightForWidth() const
{
    return m_maxLines > 0 || QLabel::hasHeightForWidth();
}

int AssistantToneLabel::heightForWidth(int width) const
{
    if (m_maxLines == 0)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    return lineCount(width - margins.left() - margins.right()) * fontMetrics().lineSpacing() + margins.top()
        + margins.bottom();
}

QSize AssistantToneLabel::sizeHint() const
{
    if (m_maxLines == 0)
        return QLabel::sizeHint();
    // As wide as the text on one line; the layout narrows it and asks heightForWidth.
    const QMargins margins = contentsMargins();
    // horizontalAdvance() rounds to whole pixels; the spare one keeps a rounded-down width from
    // wrapping the text.
    const int width = fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize AssistantToneLabel::minimumSizeHint() const
{
    if (m_maxLines == 0)
        return QLabel::minimumSizeHint();
    return {qMin(sizeHint().width(), fontMetrics().averageCharWidth() * 4), fontMetrics().lineSpacing()};
}

void AssistantToneLabel::paintEvent(QPaintEvent *event)
{
    if (m_maxLines == 0) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect box = contentsRect();
    QTextLayout layout(text(), font());
    const QList<QTextLine> lines = layoutLines(layout, box.width(), m_maxLines);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < lines.size(); ++i) {
        const QTextLine &line = lines.at(i);
        const int y = box.top() + i * metrics.lineSpacing();
        const bool last = i == lines.size() - 1;
        const int end = line.textStart() + line.textLength();
        // With a limit of 2 and 40 characters, a second line covering 15 to 28 ends at 29, short
        // of 40, so everything from 15 on is elided to the box width.
        if (last && end < text().size()) {
            // More text than lines: the last line ends in an ellipsis.
            const QString rest = text().mid(line.textStart()).simplified();
            painter.drawText(QPoint(box.left(), y + metrics.ascent()),
                             metrics.elidedText(rest, Qt::ElideRight, box.width()));
        } else {
            line.draw(&painter, QPointF(box.left(), y));
        }
    }
}

void AssistantToneLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // setPalette() in applyTone() sends this label another PaletteChange; the flag stops that from
    // calling applyTone() again without end.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !m_applying)
        applyTone();
}

void AssistantToneLabel::applyTone()
{
    m_applying = true;
    QPalette p = palette();
    // The parent's palette is the source because the label's own already carries a tint; without a
    // parent the label has to serve.
    const QWidget *source = parentWidget() ? parentWidget() : this;
    p.setColor(QPalette::WindowText, color(m_tone, source));
    setPalette(p);
    m_applying = false;
}
