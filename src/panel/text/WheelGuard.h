#pragma once

#include <QObject>

class QWidget;

// Keeps a picker from taking the wheel while the pointer only passes over it: the form around
// it scrolls instead, and the picker turns with the wheel once it has the keyboard focus.
class WheelGuard : public QObject
{
    Q_OBJECT

public:
    // Gives the picker a click or Tab focus and guards it; the guard lives as long as the picker.
    static void install(QWidget *picker);
    static bool isGuarded(const QWidget *picker);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QWidget *picker);
};
