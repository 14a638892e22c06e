/*
 * Draws one SVG symbol tinted in the colour of its tone. The setters store a value and schedule a
 * repaint; painting resolves the colour and asks pixmap(), which takes the picture from the
 * application-wide QPixmapCache or renders and stores it.
 */
#include "panel/content/SymbolIcon.h"

#include "core/Observable.h"
#include "panel/content/SystemColors.h"
#include "panel/text/PanelStyle.h"
#include "resources/Symbols.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

SymbolIcon::SymbolIcon(const QString &symbol, int symbolSize, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolIcon::setSymbol(const QString &symbol)
{
    if (assign(m_symbol, symbol))
        update();
}

void SymbolIcon::setTone(Tone tone)
{
    m_tone = tone;
    update();
}

void SymbolIcon::setSymbolSize(int size)
{
    if (m_symbolSize == size)
        return;
    m_symbolSize = size;
    // The size hint follows the symbol size and the policy is fixed, so without this the layout
    // would keep the old box.
    updateGeometry();
    update();
}

void SymbolIcon::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

QColor SymbolIcon::color() const
{
    switch (m_tone) {
    case Tone::Secondary:
        return PanelStyle::secondaryLabelColor();
    case Tone::Blue:
        return SystemColors::color(SystemColors::Hue::Blue);
    case Tone::Label:
        break;
    }
    return PanelStyle::labelColor();
}

QSize SymbolIcon::sizeHint() const
{
    return {m_symbolSize, m_symbolSize};
}

QPixmap SymbolIcon::pixmap(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio)
{
    // Every card paints its symbols anew: parsing the SVG each time shows in a panel's first paint.
    const QString key =
        QStringLiteral("symbol/%1/%2/%3/%4").arg(symbol).arg(color.rgba()).arg(size).arg(devicePixelRatio);
    // The key names symbol, colour, size and pixel ratio, so a new theme or screen misses the
    // cache and is drawn afresh.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // Size 13 at ratio 1.5 is 19.5 and rounds to 20 pixels. The minimum of 1 keeps the image valid
    // for a size of 0.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer renderer(Symbols::path(symbol));
    renderer.render(&painter);
    // From here on, painting keeps only the coverage of what is already there: the symbol's own
    // colours give way to `color`, and its soft edges stay.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void SymbolIcon::paintEvent(QPaintEvent *)
{
    // A fully transparent icon skips the rendering but keeps its place in the layout.
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const QPixmap symbol = pixmap(m_symbol, color(), m_symbolSize, devicePixelRatioF());
    const QPoint topLeft((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2);
    painter.drawPixmap(topLeft, symbol);
}

void SymbolIcon::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Accepting keeps the double click from the parent, so an icon on a clickable card must let
    // the mouse through if the card is to react.
    event->accept();
    Q_EMIT doubleClicked();
}
