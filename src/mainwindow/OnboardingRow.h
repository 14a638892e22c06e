#pragma once

#include <QWidget>

class QHBoxLayout;

// One row of the onboarding: a title over a description, and a control at the trailing edge,
// on a faint rounded background. A shortcut row turns red while the shortcuts clash and moves
// to the left while it shakes.
class OnboardingRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shakeOffset = 6;
    static constexpr int shakeStepMs = 60;

    OnboardingRow(const QString &title, const QString &description, QWidget *control, QWidget *parent = nullptr);

    bool isWarning() const { return m_warning; }
    void setWarning(bool warning);
    bool isShaken() const { return m_shaken; }
    void setShaken(bool shaken);
    // How far left of its resting place the content is going: shakeOffset while shaken.
    int contentOffset() const { return m_shaken ? shakeOffset : 0; }
    // Where it is drawn now, on its way there.
    qreal drawnOffset() const { return m_drawnOffset; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placeContent(qreal offset);

    QHBoxLayout *m_layout;
    qreal m_drawnOffset = 0;
    bool m_warning = false;
    bool m_shaken = false;
};
