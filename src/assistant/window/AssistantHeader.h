#pragma once

#include <QWidget>

class AssistantIconButtonFace;
class QLabel;

// The bar over the transcript: the sidebar toggle, the chat's title and, while the sidebar is
// hidden, "New chat". A 1-pixel rule runs along its bottom.
class AssistantHeader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 47;

    explicit AssistantHeader(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setShowsSidebar(bool shows);
    void setNewChatEnabled(bool enabled);

    AssistantIconButtonFace *sidebarToggle() const { return m_toggle; }
    AssistantIconButtonFace *newChatButton() const { return m_newChat; }
    QLabel *titleLabel() const { return m_title; }

Q_SIGNALS:
    void toggleSidebarRequested();
    void newChatRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AssistantIconButtonFace *m_toggle;
    QLabel *m_title;
    AssistantIconButtonFace *m_newChat;
};
