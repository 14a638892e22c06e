#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// One bundled symbol drawn in a colour, centred in its box. The colour is resolved at paint
// time, so a theme change shows at once. Optionally it takes double clicks.
class SymbolIcon : public QWidget
{
    Q_OBJECT

public:
    enum class Tone { Label, Secondary, Blue };

    SymbolIcon(const QString &symbol, int symbolSize, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setTone(Tone tone);
    Tone tone() const { return m_tone; }
    void setSymbolSize(int size);
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }
    QColor color() const;

    QSize sizeHint() const override;

    // The symbol tinted in `color`, `size` logical pixels square.
    static QPixmap pixmap(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio);

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString m_symbol;
    int m_symbolSize;
    Tone m_tone = Tone::Label;
    qreal m_opacity = 1.0;
};
