#pragma once

#include <QWidget>

class QPropertyAnimation;
class QGraphicsOpacityEffect;

// "Copied" with a green check, floating above the bottom of its parent; it slides in from the
// bottom edge and fades in, and leaves the same way.
class CopiedToast : public QWidget
{
    Q_OBJECT
public:
    static constexpr int bottomPadding = 52;

    explicit CopiedToast(QWidget *parent);

    // Shows or hides it, animated unless `animated` is false.
    void setPresent(bool present, bool animated = true);
    bool isPresent() const { return m_present; }
    // Its place in the parent while present.
    QPoint restingPosition() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_present = false;
    QGraphicsOpacityEffect *m_opacity;
    QPropertyAnimation *m_slide;
    QPropertyAnimation *m_fade;
};
