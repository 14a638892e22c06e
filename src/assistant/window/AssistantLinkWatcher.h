#pragma once

#include <QObject>
#include <QPoint>
#include <QUrl>

class QTextEdit;

// Reports a plain click on a link in a read-only text view; the window decides whether it
// opens. A press that becomes a selection is not a click.
class AssistantLinkWatcher : public QObject
{
    Q_OBJECT

public:
    explicit AssistantLinkWatcher(QTextEdit *view);

Q_SIGNALS:
    void linkActivated(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTextEdit *m_view;
    QPoint m_press;
    QString m_anchor;
};
