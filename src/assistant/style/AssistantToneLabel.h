#pragma once

#include <QLabel>

// A label in one of the assistant's text tones, re-tinted when the palette changes. With a
// line limit it wraps and ends its last line with an ellipsis; text() keeps the whole text.
class AssistantToneLabel : public QLabel
{
    Q_OBJECT
public:
    enum class Tone { Primary, Secondary, Accent };

    AssistantToneLabel(const QString &text, Tone tone, int pixelSize, QFont::Weight weight, QWidget *parent = nullptr);

    static QColor color(Tone tone, const QWidget *widget);
    // At most `lines` lines tall, word-wrapped, the last line elided.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maxLines; }
    // How many lines the text takes at `width`, up to the limit.
    int lineCount(int width) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTone();

    Tone m_tone;
    int m_maxLines = 0;
    bool m_applying = false;
};
