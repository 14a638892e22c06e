/*
 * Draws a fixed square button whose look follows from three states: hovered, down and enabled. The
 * enter and leave handlers record the hover, QAbstractButton keeps the other two, and paintEvent()
 * combines them afresh, so a change of state needs just a repaint.
 */
#include "assistant/style/AssistantIconButtonFace.h"

#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "panel/text/AssistantPalette.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

AssistantIconButtonFace::AssistantIconButtonFace(const QString &symbol, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setFixedSize(AssistantIconButtonStyle::side, AssistantIconButtonStyle::side);
    setFocusPolicy(Qt::TabFocus);
    setTitle(title);
}

void AssistantIconButtonFace::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void AssistantIconButtonFace::setTitle(const QString &title)
{
    setText(title);
    setAccessibleName(title);
    setToolTip(title);
}

QSize AssistantIconButtonFace::sizeHint() const
{
    return {AssistantIconButtonStyle::side, AssistantIconButtonStyle::side};
}

void AssistantIconButtonFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hover is recorded for a disabled button too, so one enabled under the pointer lights up at
    // its next paint, which changeEvent() requests.
    const bool lit = m_hovered && isEnabled();
    // Set before anything is drawn, so that tile and glyph fade together.
    if (isDown() || !isEnabled())
        painter.setOpacity(AssistantIconButtonStyle::dimmedOpacity);
    if (lit) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(tile, AssistantPalette::controlFill(this));
    }
    QColor glyph = AssistantLabelColors::secondary(this);
    if (lit)
        glyph = AssistantPalette::accent(this);
    // 13-pixel medium symbols read about 16 pixels tall.
    const int size = 16;
    const QPixmap pixmap = AssistantIcons::tinted(m_symbol, glyph, size, devicePixelRatioF());
    // Centred by halving what is left: (30 - 16) / 2 puts the glyph at 7, 7. The target is in
    // logical pixels, whatever the pixmap's device pixel ratio.
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size), pixmap);
}

void AssistantIconButtonFace::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AssistantIconButtonFace::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AssistantIconButtonFace::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}
