#pragma once

#include <QLabel>

// A label in one of the assistant's text tones, re-tinted when the palette changes.
class AssistantToneLabel : public QLabel
{
    Q_OBJECT
public:
    enum class Tone { Primary, Secondary, Accent };

    AssistantToneLabel(const QString &text, Tone tone, int pixelSize, QFont::Weight weight, QWidget *parent = nullptr);

    // The platform has no secondary label colour: the text colour at reduced strength.
    static QColor secondaryColor(const QWidget *widget);
    // At most `lines` lines tall, word-wrapped.
    void setMaximumLines(int lines);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
};
