#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The notice above the tabs while Corvane lacks what the global shortcuts and the text
// capture need, with a way to the desktop's accessibility settings and a close button.
class AccessibilityBanner : public QWidget
{
    Q_OBJECT

public:
    explicit AccessibilityBanner(QWidget *parent = nullptr);

    // What exactly is missing, shown when the pointer rests on the message.
    void setDetail(const QString &detail);
    // What the banner says: what is missing, that a Wayland session limits Corvane to X11
    // windows, or both.
    void setReasons(bool accessMissing, bool waylandSession);

    static QString titleText();
    static QString waylandTitleText();
    static QString messageText();
    // What to enable, in words, for a desktop whose settings Corvane cannot open.
    static QString manualStepsText();

Q_SIGNALS:
    void dismissRequested();

public Q_SLOTS:
    void openSettings();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyPalette();

    QLabel *m_title;
    QLabel *m_message;
    QPushButton *m_openSettings;
    QPushButton *m_dismiss;
};
