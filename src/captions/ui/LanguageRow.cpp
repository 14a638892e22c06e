/*
 * Draws one selectable language line and reports what the mouse does on it. Selection,
 * availability and palette changes all lead to applyColors, which recolours the three labels,
 * while paintEvent fills the rounded background from the selected and hovered flags. A click
 * selects nothing by itself: the row emits its language, and the mark changes when setSelected is
 * called.
 */
#include "captions/ui/LanguageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

LanguageRow::LanguageRow(const QString &lang, QWidget *parent)
    : QWidget(parent)
    , m_lang(lang)
{
    setObjectName(lang);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    m_name = new QLabel(lang, this);
    m_name->setTextFormat(Qt::PlainText);
    QFont font = m_name->font();
    font.setPixelSize(13);
    m_name->setFont(font);
    m_check = new QLabel(QStringLiteral("\u2713"), this);
    QFont checkFont = m_check->font();
    checkFont.setPixelSize(11);
    checkFont.setWeight(QFont::DemiBold);
    m_check->setFont(checkFont);
    m_check->setVisible(false);
    m_unavailableNote = new QLabel(tr("No speech model"), this);
    QFont noteFont = m_unavailableNote->font();
    noteFont.setPixelSize(11);
    m_unavailableNote->setFont(noteFont);
    m_unavailableNote->setVisible(false);
    // The labels let the mouse through, so a press on the text reaches the row like a press beside
    // it.
    for (QLabel *label : {m_name, m_check, m_unavailableNote})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_name);
    layout->addStretch(1);
    layout->addWidget(m_unavailableNote);
    layout->addWidget(m_check);
    applyColors();
}

void LanguageRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_check->setVisible(selected);
    applyColors();
    update();
}

void LanguageRow::setAvailable(bool available)
{
    // A disabled row gets no clicks, double clicks or hovering.
    setEnabled(available);
    m_unavailableNote->setVisible(!available);
    setToolTip(available ? QString()
                         : tr("No speech recognition model for %1 is installed on this computer.").arg(m_lang));
    // Must come after setEnabled, because the greyed colour is picked from isEnabled().
    applyColors();
}

void LanguageRow::applyColors()
{
    // Disabled wins over selected: a row that is both gets the greyed text, not white.
    const QColor text = !isEnabled() ? palette().color(QPalette::Disabled, QPalette::WindowText)
        : m_selected                 ? QColor(Qt::white)
                                     : palette().color(QPalette::WindowText);
    for (QLabel *label : {m_name, m_check, m_unavailableNote}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        // A label with its own text colour no longer follows the row's palette, which is why
        // changeEvent runs this again.
        label->setPalette(palette);
    }
}

void LanguageRow::paintEvent(QPaintEvent *)
{
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = Qt::transparent;
    if (m_selected) {
        fill = accent;
    } else if (m_hovered) {
        // Hovering uses the selection colour at 8% opacity, so the text keeps its normal colour.
        fill = accent;
        fill.setAlphaF(0.08f);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

// Fires on the press, not the release. A double click therefore gives clicked for its first press
// and then doubleClicked.
void LanguageRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT clicked(m_lang);
}

void LanguageRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked(m_lang);
}

void LanguageRow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
    Q_EMIT hoverChanged(m_lang, true);
}

void LanguageRow::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
    Q_EMIT hoverChanged(m_lang, false);
}

void LanguageRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}
