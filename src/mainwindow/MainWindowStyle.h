#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>

// Fonts, colours and icons shared by the main window's views. Sizes are logical pixels and may
// be fractional: a style scaled to another body size keeps its exact size.
namespace MainWindowStyle {

enum class TextStyle { Body, Headline, Subheadline, Callout, Caption, Caption2 };

// The style's size at the body size 13.
qreal nominalSize(TextStyle style);
// nominal × bodySize ÷ 13, in double precision and unrounded.
qreal styleSize(TextStyle style, int bodySize);
QFont styleFont(TextStyle style, int bodySize = 13);
// The system font at a size in logical pixels (fractions kept).
QFont font(qreal pixels, QFont::Weight weight = QFont::Normal);

// The system's named colours.
QColor blue();
QColor orange();
QColor red();
QColor green();
QColor gray();

// A bundled monochrome symbol (Symbols::path(name)) drawn in one colour.
QPixmap tintedIcon(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);

// Moves a widget that has just been shown in from `fromX` (relative to its place) to its place.
void slideIn(QWidget *widget, int fromX, int durationMs = 250);

} // namespace MainWindowStyle

// A label in one of the foreground tones (or a fixed colour) that keeps its tone when the
// palette changes.
class ToneLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Tone { Primary, Secondary, Tertiary, Quaternary, Fixed };

    ToneLabel(const QString &text, Tone tone, QWidget *parent = nullptr);
    ToneLabel(const QString &text, const QColor &fixed, QWidget *parent = nullptr);

    void setTone(Tone tone);
    void setFixedColor(const QColor &color);
    Tone tone() const { return m_tone; }
    QColor toneColor() const;
    // A tone's colour over the palette of `context` (the application's when none).
    static QColor color(Tone tone, const QWidget *context = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTone();

    Tone m_tone;
    QColor m_fixed;
    bool m_applying = false;
};
