#pragma once

#include <QAbstractButton>

namespace AssistantIconButtonStyle {
// Pressed or disabled icon buttons are drawn at this opacity.
constexpr qreal dimmedOpacity = 0.55;
constexpr int side = 30;
}

// An icon-only button of the window's header: the glyph in a 30-pixel tile that lights up in
// the accent colour on a control fill while the pointer is over an enabled button. The whole
// tile takes the click. The text is the accessible name and the tooltip.
class AssistantIconButtonFace : public QAbstractButton
{
    Q_OBJECT

public:
    AssistantIconButtonFace(const QString &symbol, const QString &title, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    void setTitle(const QString &title);
    QString symbol() const { return m_symbol; }
    bool hovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_symbol;
    bool m_hovered = false;
};
