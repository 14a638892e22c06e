/*
 * Supplies the fonts, named colours, tinted icons and slide-in movement of the main window's
 * views, and a label that derives its colour from its parent's palette. Text styles are fixed
 * sizes at body size 13 that are scaled in proportion and then turned into a font. Tinted icons
 * are shared through the global pixmap cache. ToneLabel writes its colour into its own palette and
 * works it out again whenever the palette or the parent changes.
 */
#include "mainwindow/MainWindowStyle.h"
#include "resources/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QScreen>

namespace MainWindowStyle {

qreal nominalSize(TextStyle style)
{
    switch (style) {
    case TextStyle::Body:
    // Headline has the size of Body; styleFont sets it apart by weight alone.
    case TextStyle::Headline:
        return 13;
    case TextStyle::Callout:
        return 12;
    case TextStyle::Subheadline:
        return 11;
    case TextStyle::Caption:
        return 10;
    case TextStyle::Caption2:
        return 10;
    }
    return 13;
}

qreal styleSize(TextStyle style, int bodySize)
{
    // Caption at body size 16 gives 16 × 10 ÷ 13, about 12.31.
    return double(bodySize) * nominalSize(style) / 13.0;
}

QFont styleFont(TextStyle style, int bodySize)
{
    return font(styleSize(style, bodySize), style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal);
}

QFont font(qreal pixels, QFont::Weight weight)
{
    QFont result = QApplication::font();
    // 13 is set as pixels directly; 12.31 at 96 dpi becomes 12.31 × 72 ÷ 96, about 9.23 points.
    if (qFuzzyCompare(pixels, qreal(qRound(pixels)))) {
        result.setPixelSize(qRound(pixels));
    } else {
        // Pixel sizes are whole numbers; a fractional one goes through points at the screen's dpi.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        result.setPointSizeF(pixels * 72.0 / dpi);
    }
    result.setWeight(weight);
    return result;
}

QColor blue()
{
    return QColor(0, 122, 255);
}
QColor orange()
{
    return QColor(255, 149, 0);
}
QColor red()
{
    return QColor(255, 59, 48);
}
QColor green()
{
    return QColor(52, 199, 89);
}
QColor gray()
{
    return QColor(142, 142, 147);
}

QPixmap tintedIcon(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    // Made once per look and shared: every history row asks for the same few. A new QIcon per
    // call would also leave one more picture in the pixmap cache each time (its key names the
    // icon object), filling it up to its limit.
    const QString key = QStringLiteral("corvane-tinted:%1:%2:%3:%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    // The key holds all four arguments, the colour with its alpha, so two looks never share a
    // picture.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QPixmap pixmap = QIcon(Symbols::path(name)).pixmap(QSize(size, size), devicePixelRatio);
    // A null picture is returned without being cached, so the next call tries again.
    if (pixmap.isNull())
        return pixmap;
    // The icons are drawn in one grey with white details: the grey becomes the colour.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Lightness has to be judged on the unpremultiplied colour: white at half alpha is
            // stored as about 128 and would otherwise pass for grey.
            const QColor pixel = QColor::fromRgba(qUnpremultiply(line[x]));
            if (pixel.alpha() == 0 || pixel.lightness() > 200)
                continue;
            QColor tinted = color;
            // Multiplying the alphas keeps soft edges soft: a half-covered pixel in a colour of
            // alpha 0.5 ends at 0.25.
            tinted.setAlphaF(color.alphaF() * pixel.alphaF());
            line[x] = qPremultiply(tinted.rgba());
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // With the ratio carried over, a picture 96 pixels wide at ratio 2 takes up 48 logical pixels.
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    QPixmapCache::insert(key, result);
    return result;
}

void slideIn(QWidget *widget, int fromX, int durationMs)
{
    auto *slide = new QPropertyAnimation(widget, "pos", widget);
    slide->setDuration(durationMs);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    // The present position becomes the end of the slide, so the widget must already be laid out at
    // its final place.
    const QPoint place = widget->pos();
    slide->setStartValue(place + QPoint(fromX, 0));
    slide->setEndValue(place);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace MainWindowStyle

ToneLabel::ToneLabel(const QString &text, Tone tone, QWidget *parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    applyTone();
}

ToneLabel::ToneLabel(const QString &text, const QColor &fixed, QWidget *parent)
    : QLabel(text, parent)
    , m_tone(Tone::Fixed)
    , m_fixed(fixed)
{
    applyTone();
}

void ToneLabel::setTone(Tone tone)
{
    m_tone = tone;
    applyTone();
}

void ToneLabel::setFixedColor(const QColor &color)
{
    m_tone = Tone::Fixed;
    m_fixed = color;
    applyTone();
}

QColor ToneLabel::toneColor() const
{
    // The parent's palette is read, not the label's own, because applyTone overwrites the latter
    // and an earlier tint would be taken for the base colour.
    return m_tone == Tone::Fixed ? m_fixed : color(m_tone, parentWidget());
}

QColor ToneLabel::color(Tone tone, const QWidget *context)
{
    QColor color = (context ? context->palette() : QApplication::palette()).color(QPalette::WindowText);
    const qreal alpha = tone == Tone::Secondary ? 0.55
        : tone == Tone::Tertiary                ? 0.3
        : tone == Tone::Quaternary              ? 0.18
                                                : 1.0;
    color.setAlphaF(float(alpha));
    return color;
}

void ToneLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new parent matters as much as a new palette, since the tone is derived from the parent's.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTone();
}

void ToneLabel::applyTone()
{
    // setPalette sends a PaletteChange back to this label, which leads here again through
    // changeEvent; the flag stops that recursion.
    if (m_applying)
        return;
    m_applying = true;
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, toneColor());
    tinted.setColor(QPalette::Text, toneColor());
    setPalette(tinted);
    m_applying = false;
}
