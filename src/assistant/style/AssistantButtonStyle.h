#pragma once

#include "panel/text/AssistantPalette.h"

#include <QAbstractButton>
#include <optional>

class QBoxLayout;

namespace AssistantButtonStyle {
// The label of a pressed button is drawn at this opacity; nothing else changes.
constexpr qreal pressedOpacity = 0.65;
}

// A button in the assistant's plain style: its face is a row of child widgets that the owner
// fills; an optional rounded fill and outline from the palette lie behind it.
class AssistantButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AssistantButton(QWidget *parent = nullptr);

    QBoxLayout *faceLayout() const { return m_layout; }
    // Adds a child to the face; it never takes the mouse from the button.
    void addToFace(QWidget *widget, int stretch = 0, Qt::Alignment alignment = {});

    void setFill(std::optional<AssistantPalette::Role> fill)
    {
        m_fill = fill;
        update();
    }
    void setOutline(std::optional<AssistantPalette::Role> outline)
    {
        m_outline = outline;
        update();
    }
    void setCornerRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }
    // A capsule: the corner radius is half the height.
    void setCapsule(bool capsule)
    {
        m_capsule = capsule;
        update();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyOpacity();

    QBoxLayout *m_layout;
    std::optional<AssistantPalette::Role> m_fill;
    std::optional<AssistantPalette::Role> m_outline;
    qreal m_radius = 0;
    bool m_capsule = false;
};
