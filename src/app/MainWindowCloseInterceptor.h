#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Makes closing the main window hide it instead: its content and state survive, the process
// keeps running, and mainWindowDidClose is posted. Remembers the window for the routing.
class MainWindowCloseInterceptor : public QObject
{
    Q_OBJECT

public:
    // Attaching again to the same window only updates the remembered window.
    static void attach(QWidget *window);
    // The main window last attached, while it exists.
    static QWidget *mainWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MainWindowCloseInterceptor(QWidget *window);
};
