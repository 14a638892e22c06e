#pragma once

#include <QWidget>

class QPushButton;

// What the panel shows when a request failed: a red warning symbol, "Error", the message and a
// "Dismiss" button.
class ErrorView : public QWidget
{
    Q_OBJECT
public:
    explicit ErrorView(const QString &message, QWidget *parent = nullptr);

    QPushButton *dismissButton() const { return m_dismiss; }

Q_SIGNALS:
    void dismissRequested();

private:
    QPushButton *m_dismiss;
};
