#pragma once

#include "panel/content/SystemColors.h"

#include <QWidget>

#include <optional>

// A result card: a rounded rectangle (radius 8) with a fill and an optional 1-pixel outline,
// drawn behind the card's content. With a double-click action, a double click anywhere on the
// card that its content does not take is reported as one action.
class ResultCardBackground : public QWidget
{
    Q_OBJECT

public:
    struct Paint
    {
        SystemColors::Hue hue;
        qreal alpha;
        bool operator==(const Paint &) const = default;
    };

    ResultCardBackground(Paint fill, QWidget *parent = nullptr);

    void setFill(Paint fill);
    Paint fill() const { return m_fill; }
    void setStroke(std::optional<Paint> stroke);
    std::optional<Paint> stroke() const { return m_stroke; }
    // Whether the card takes double clicks of its own.
    void setHasDoubleClickAction(bool has) { m_hasDoubleClickAction = has; }
    bool hasDoubleClickAction() const { return m_hasDoubleClickAction; }

Q_SIGNALS:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Paint m_fill;
    std::optional<Paint> m_stroke;
    bool m_hasDoubleClickAction = false;
};
