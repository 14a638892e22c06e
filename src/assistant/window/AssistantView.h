#pragma once

#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class AssistantChatSidebar;
class AssistantEmptyState;
class AssistantHeader;
class AssistantModel;
class AssistantTranscript;
class QMessageBox;
class QPropertyAnimation;
class QVBoxLayout;

// The assistant's window: the chat sidebar beside a column of the header, the transcript (or
// the empty state) and the composer. It keeps the view's own state (the chat list's selection,
// the chats a deletion asks about, whether the sidebar shows) and reads everything else from
// the model, calling its operations.
class AssistantView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 182;
    static constexpr int rowHeight = 33;
    static constexpr int rowSpacing = 3;

    explicit AssistantView(AssistantModel &model, QWidget *parent = nullptr);
    ~AssistantView() override;

    AssistantModel &model() const { return m_model; }
    bool hasConversation() const;
    // The explicit selection when there is one (even empty), else the shown chat alone.
    QSet<QUuid> selectedChatIds() const;
    const std::optional<QSet<QUuid>> &chatSelection() const { return m_chatSelection; }
    const std::optional<QSet<QUuid>> &chatsToDelete() const { return m_chatsToDelete; }
    bool showsSidebar() const { return m_showsSidebar; }
    bool importingImage() const { return m_importingImage; }
    void setImportingImage(bool importing);
    bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool focused);

    // Operations of the window.
    void newChat();
    void toggleSidebar();
    void deleteChats(const QSet<QUuid> &chatIds);
    // Opens web links (http, https) in the browser; anything else is dropped. True when opened.
    bool openLink(const QUrl &url);
    std::optional<int> rowIndex(qreal y) const;
    void selectChatAt(qreal y);
    void selectChatRange(qreal y0, qreal y1);
    void chatRowTapped(bool selected, const QUuid &chatId, bool toggles);
    void confirmDeletion(const QSet<QUuid> &chatIds);
    void practiceRecentTranslations();
    void addToChat(const QString &excerpt, const QString &note);

    // Parts, for the composer to come and for tests.
    AssistantChatSidebar *sidebar() const { return m_sidebar; }
    QWidget *sidebarColumn() const { return m_sidebarColumn; }
    AssistantHeader *header() const { return m_header; }
    AssistantTranscript *transcript() const { return m_transcript; }
    AssistantEmptyState *emptyState() const { return m_empty; }
    // Where the composer goes: at most 720 wide, centred, under the transcript.
    QWidget *composerSlot() const { return m_composerSlot; }
    QMessageBox *deleteDialog() const { return m_deleteDialog; }

Q_SIGNALS:
    // The composer's text field should take the keyboard focus.
    void composerFocusRequested();
    void showsSidebarChanged(bool shows);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshSidebar();
    void refreshBody();
    void refreshInert();
    void refreshPractice();
    void onCurrentChanged();
    void setChatSelection(const std::optional<QSet<QUuid>> &selection);

    AssistantModel &m_model;
    std::optional<QSet<QUuid>> m_chatSelection;
    std::optional<QSet<QUuid>> m_chatsToDelete;
    bool m_showsSidebar = true;
    bool m_importingImage = false;
    bool m_composerFocused = false;
    bool m_shownOnce = false;
    QUuid m_currentId;

    QWidget *m_sidebarColumn;
    AssistantChatSidebar *m_sidebar;
    QWidget *m_separator;
    AssistantHeader *m_header;
    QWidget *m_topSpace;
    AssistantTranscript *m_transcript;
    AssistantEmptyState *m_empty;
    QWidget *m_composerSlot;
    QWidget *m_bottomSpace;
    QPropertyAnimation *m_sidebarAnimation;
    QMessageBox *m_deleteDialog = nullptr;
};
