#pragma once

#include "assistant/engine/AssistantChat.h"

#include <QList>
#include <QSet>
#include <QUuid>
#include <QWidget>

class AssistantButton;
class AssistantChatRow;
class AssistantChatSelection;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

// The chat sidebar's content: the "New chat" button and, under "Recent chats", one row per
// stored chat. It shows what the window tells it and reports the user's gestures; the window
// decides what they select or open.
class AssistantChatSidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 33;
    static constexpr int rowSpacing = 3;

    explicit AssistantChatSidebar(QWidget *parent = nullptr);

    void setChats(const QList<AssistantChat> &chats);
    void setSelectedIds(const QSet<QUuid> &ids);
    // While a reply streams or an image import runs, nothing here responds.
    void setInert(bool inert);

    // The row of a chat, in list order.
    int rowCount() const { return int(m_rows.size()); }
    AssistantChatRow *row(int index) const { return m_rows.value(index); }
    QWidget *list() const { return m_list; }
    QScrollArea *scrollArea() const { return m_scroll; }
    AssistantButton *newChatButton() const { return m_newChat; }
    AssistantChatSelection *selection() const { return m_selection; }
    // The context menu of a row: one destructive action for its targets.
    QMenu *makeRowMenu(int index, QWidget *parent);

Q_SIGNALS:
    void newChatRequested();
    void clickedAt(qreal y);
    void draggedOver(qreal y0, qreal y1);
    // A row's own action (a keyboard press, or a click with a modifier the selection passes on).
    void rowTapped(bool selected, const QUuid &chatId, bool toggles);
    void deletionRequested(const QSet<QUuid> &chatIds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSet<QUuid> targets(int index) const;
    void restyle();

    AssistantButton *m_newChat;
    QLabel *m_heading;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    AssistantChatSelection *m_selection;
    QList<AssistantChatRow *> m_rows;
    QSet<QUuid> m_selected;
};
