#pragma once

#include <QLabel>

class BodySizeFollower;

// A plain caption or note of a result view: a nominal size at the body size 13 that scales with
// the window fonts, a weight and a foreground tone taken from the palette.
class ContentLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Tone { Label, Secondary, Tertiary, White };

    ContentLabel(const QString &text, qreal nominalSize, QFont::Weight weight, Tone tone, QWidget *parent = nullptr);

    // The size stays at `nominalSize` whatever the window fonts say.
    void setFixedNominal(bool fixed);
    QColor toneColor() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();

    BodySizeFollower *m_bodySize;
    qreal m_nominalSize;
    QFont::Weight m_weight;
    Tone m_tone;
    bool m_fixed = false;
    bool m_applying = false;
};
