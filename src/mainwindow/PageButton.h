#pragma once

#include <QColor>
#include <QPushButton>

// The large rounded button of the onboarding's pages: white title on a coloured capsule. It
// never takes the keyboard focus.
class PageButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PageButton(const QString &title, QWidget *parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
};
