#pragma once

#include <QHash>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QUuid>

class AssistantModel;
class AssistantTurnView;
class QVBoxLayout;

// The turns of the shown chat and the one whose reply streams, in a scroll view that keeps its
// end in view while the reply grows, as long as the user has not scrolled away from it and is
// not reading the streaming reasoning summary. Only the user's own scrolling changes that.
class AssistantTranscript : public QScrollArea
{
    Q_OBJECT

public:
    // Closer to the end than this (strictly) keeps following.
    static constexpr int followDistance = 50;
    static constexpr int releaseMemoryDelayMs = 100;

    explicit AssistantTranscript(AssistantModel &model, QWidget *parent = nullptr);

    bool followReply() const { return m_followReply; }
    bool readingLiveThought() const { return m_readingLiveThought; }
    QList<AssistantTurnView *> rows() const;
    AssistantTurnView *row(const QUuid &turnId) const { return m_rows.value(turnId); }
    // Distance of the visible bottom from the content's end.
    int distanceFromEnd() const;

Q_SIGNALS:
    void addToChatRequested(const QString &excerpt, const QString &note);
    void linkActivated(const QUrl &url);

private:
    void sync();
    void onCurrentChanged();
    void onPendingChanged();
    void onUserScroll();
    void followReplyIfNeeded();
    void scrollToEnd();

    AssistantModel &m_model;
    QWidget *m_content;
    QVBoxLayout *m_column;
    QWidget *m_end;
    QHash<QUuid, AssistantTurnView *> m_rows;
    QList<QUuid> m_order;
    QUuid m_chatId;
    QUuid m_pendingId;
    qsizetype m_pendingText = 0;
    qsizetype m_pendingSummary = 0;
    bool m_followReply = true;
    bool m_readingLiveThought = false;
    bool m_awaitingTurns = false;
    // After an explicit scroll to the end, layout that settles later keeps the end in view.
    QTimer m_endHold;
    QTimer m_releaseMemory;
};
