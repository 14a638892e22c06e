#pragma once

#include "panel/text/AssistantPalette.h"

#include <QWidget>

// The system's label colours, from the widget's palette: the text colour, and the same at the
// weight the window uses for secondary text and glyphs.
namespace AssistantLabelColors {
QColor label(const QWidget *widget);
QColor secondary(const QWidget *widget);
}

// An area filled with one palette colour, with rounded corners when given a radius; its
// children lie on it.
class AssistantTile : public QWidget
{
    Q_OBJECT

public:
    AssistantTile(AssistantPalette::Role role, qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AssistantPalette::Role m_role;
    qreal m_radius;
};
