#pragma once

#include "assistant/engine/AssistantChat.h"
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantReply.h"
#include "assistant/engine/AssistantReplyTask.h"
#include "core/AssistantContext.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

template <class T> class SharedInstance;

class QNetworkAccessManager;

// The one assistant state: the stored chats, the chat shown, the turn whose reply streams, the
// composer, the queue of questions from selections and the notice line. Main thread only.
// Setting draft, context, notice or reasoning to the value held notifies nobody.
class AssistantModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
public:
    struct QueuedSelection
    {
        AssistantContext context;
        QString question;
    };

    static constexpr qsizetype MaxMessageScalars = 12000;

    static AssistantModel &shared();
    // A model of its own for the given install; tests use it.
    explicit AssistantModel(const QUuid &installId, QObject *parent = nullptr);
    ~AssistantModel() override;

    QUuid installId() const { return m_installId; }
    AssistantReplyTask *request() const { return m_request; }
    bool hasLoaded() const { return m_hasLoaded; }
    const QList<QueuedSelection> &queuedSelections() const { return m_queuedSelections; }
    const QList<AssistantChat> &chats() const { return m_chats; }
    const AssistantChat &current() const { return m_current; }
    const std::optional<AssistantTurn> &pending() const { return m_pending; }
    QString draft() const { return m_draft; }
    const std::optional<AssistantContext> &context() const { return m_context; }
    const QList<AssistantAttachment> &attachments() const { return m_attachments; }
    const QList<AssistantQuote> &quotes() const { return m_quotes; }
    AssistantReasoning reasoning() const { return m_reasoning; }
    const std::optional<QString> &notice() const { return m_notice; }

    void setDraft(const QString &draft);
    void setContext(const std::optional<AssistantContext> &context);
    void setAttachments(const QList<AssistantAttachment> &attachments);
    void setQuotes(const QList<AssistantQuote> &quotes);
    void setReasoning(AssistantReasoning reasoning);
    void setNotice(const std::optional<QString> &notice);
    // Stops the running reply, if any; the composer is then restored without a notice.
    void cancelRequest();

    // Composer.
    bool canSend() const;
    void select(const AssistantChat &chat);
    void resetComposer();
    void addQuote(const QString &excerpt, const QString &note);
    QString defaultQuestion(const QList<AssistantQuote> &quotes) const;
    static std::optional<QString> composeMessage(const QString &question, const QList<AssistantQuote> &quotes);

    // Store.
    QString chatsDirectory() const;
    // Lists the chats once per model, off the main thread: hasLoaded turns true when the list
    // has arrived. Listed chats hold their titles and dates; select() reads a chat's turns.
    void loadChats();
    std::optional<AssistantChat> loadChat(const QString &filePath) const;
    // False with *error when the chat's file could not be written.
    bool save(const AssistantChat &chat, QString *error = nullptr) const;
    void deleteChats(const QSet<QUuid> &chatIds);
    static QList<AssistantChat> sortChats(const QList<AssistantChat> &chats);

    // Sending.
    void send();
    // A question about a selection elsewhere: it opens a chat of its own as soon as no reply is pending.
    void ask(const AssistantContext &context, const QString &question);
    void startNextQueuedSelection();

Q_SIGNALS:
    void requestChanged();
    void hasLoadedChanged();
    void queuedSelectionsChanged();
    void chatsChanged();
    void currentChanged();
    void pendingChanged();
    void draftChanged();
    void contextChanged();
    void attachmentsChanged();
    void quotesChanged();
    void reasoningChanged();
    void noticeChanged();
    // Any of the fields canSend() reads changed.
    void canSendChanged();

private:
    friend class SharedInstance<AssistantModel>;
    AssistantModel();

    void setChats(const QList<AssistantChat> &chats);
    void setCurrent(const AssistantChat &chat);
    void setPending(const std::optional<AssistantTurn> &turn);
    void setRequest(AssistantReplyTask *task);
    void commitReply(AssistantReplyTask *task, const AssistantReply &reply, const QString &token);
    void restoreComposer(AssistantReplyTask *task, const AssistantError &error);
    void endReply(AssistantReplyTask *task);
    void chatsListed(const AssistantChatStore::ListedChats &listed);
    // Reads the turns of the shown chat when it is a listed summary, off the main thread.
    void openCurrent();
    void chatOpened(const QUuid &id, const std::optional<AssistantChat> &chat);

    QUuid m_installId;
    QPointer<AssistantReplyTask> m_request;
    bool m_hasLoaded = false;
    bool m_loadStarted = false;
    QHash<QUuid, QString> m_chatPaths;
    QList<QueuedSelection> m_queuedSelections;
    QList<AssistantChat> m_chats;
    AssistantChat m_current;
    std::optional<AssistantTurn> m_pending;
    QString m_draft;
    std::optional<AssistantContext> m_context;
    QList<AssistantAttachment> m_attachments;
    QList<AssistantQuote> m_quotes;
    AssistantReasoning m_reasoning = AssistantReasoning::Medium;
    std::optional<QString> m_notice;
    QNetworkAccessManager *m_network;
};
