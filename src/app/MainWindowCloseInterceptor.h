#pragma once

#include <QObject>
#include <QWidget>

// Makes closing the main window hide it instead: its content and state survive, the process
// keeps running, and mainWindowDidClose is posted. The application holds the window itself.
class MainWindowCloseInterceptor : public QObject
{
    Q_OBJECT

public:
    // Attaching again to the same window changes nothing.
    static void attach(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MainWindowCloseInterceptor(QWidget *window);
};
