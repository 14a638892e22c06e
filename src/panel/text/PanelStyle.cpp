/*
 * Derives the colours and sizes for text from the application's palette and font. Both are read
 * afresh on each call, so a caller that stores a colour must ask again after a theme change.
 */
#include "panel/text/PanelStyle.h"

#include "core/WindowFonts.h"

#include <QGuiApplication>
#include <QPalette>

namespace PanelStyle {

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    // Multiplies instead of replacing: a label already at alpha 0.8 with factor 0.55 ends at 0.44.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

} // namespace

QFont systemFont(qreal size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    // Qt rejects pixel sizes below 1, so a zero or negative `size` becomes 1.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

qreal scaled(qreal nominal, int bodySize)
{
    return WindowFonts{bodySize}.scaled(nominal);
}

QColor labelColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor secondaryLabelColor()
{
    return withAlpha(labelColor(), 0.55);
}

QColor tertiaryLabelColor()
{
    return withAlpha(labelColor(), 0.3);
}

QColor separatorColor()
{
    return withAlpha(labelColor(), 0.25);
}

QColor opaqueOver(const QColor &over, const QColor &under)
{
    const float alpha = over.alphaF();
    // Black at alpha 0.25 over white gives 0.75 per channel; the alpha of `under` is ignored.
    return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                            over.greenF() * alpha + under.greenF() * (1 - alpha),
                            over.blueF() * alpha + under.blueF() * (1 - alpha));
}

QColor controlBackgroundColor()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

QColor controlAccentColor(qreal alpha)
{
    return withAlpha(QGuiApplication::palette().color(QPalette::Highlight), alpha);
}

} // namespace PanelStyle
