#pragma once

#include "assistant/sources/AssistantSourceLinks.h"

#include <QFrame>
#include <QList>

class QScrollArea;

// The list of a reply's sources grouped by site, then its search suggestions: 360 wide, as tall
// as its content up to 380, scrolling beyond. Shown as a popup under the sources button.
class AssistantSourcesPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int Width = 360;
    static constexpr int MaxListHeight = 380;

    AssistantSourcesPanel(const QList<AssistantSourceGroup> &groups, const QList<AssistantLink> &suggestions,
                          QWidget *parent = nullptr);

    int listHeight() const { return m_listHeight; }
    QScrollArea *scrollArea() const { return m_scroll; }

Q_SIGNALS:
    void linkActivated(const QUrl &url);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *groupCard(const AssistantSourceGroup &group);
    QWidget *linkRow(const QString &icon, const AssistantLink &link, const QString &title, const QString &tooltip);
    void measure();

    QScrollArea *m_scroll;
    QWidget *m_content;
    int m_listHeight = 300;
};
