#pragma once

#include "assistant/engine/AssistantChat.h"

#include <QWidget>

class AssistantImagePreview;
class AssistantSourcesView;
class AssistantThoughtView;
class QBoxLayout;
class SelectableChatText;

// One turn of a chat: the question in a bubble at the right with its images, quotes and
// reference, and under it the reply beside the avatar: the reasoning summary, the Markdown
// reply and the place of the sources button. Every text offers "Add to chat".
class AssistantTurnView : public QWidget
{
    Q_OBJECT

public:
    AssistantTurnView(const AssistantTurn &turn, bool streaming, QWidget *parent = nullptr);

    // A new state of the same turn: only the reply side changes while a reply streams.
    void setTurn(const AssistantTurn &turn, bool streaming);
    const AssistantTurn &turn() const { return m_turn; }
    bool isStreaming() const { return m_streaming; }

    AssistantThoughtView *thoughtView() const { return m_thought; }
    SelectableChatText *replyText() const { return m_reply; }
    QWidget *questionBubble() const { return m_bubble; }
    // Where the reply's sources button goes; hidden while the reply has no usable link.
    QWidget *sourcesSlot() const { return m_sources; }
    AssistantSourcesView *sourcesView() const { return m_sourcesView; }

Q_SIGNALS:
    void addToChatRequested(const QString &excerpt, const QString &note);
    void thoughtExpansionChanged(bool expanded);
    void linkActivated(const QUrl &url);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct ShownImage
    {
        AssistantAttachment attachment;
        AssistantImagePreview *preview;
    };
    // previous: the images shown before, whose decoded pixels are taken for the same images.
    void buildQuestion(const QList<ShownImage> &previous = {});
    void buildReplyRow();
    void refreshReply();
    void refreshSources();
    void rebuild();
    void watchLinks(SelectableChatText *text);
    SelectableChatText *makeText(const QString &text, bool markdown, qreal size, const QColor &color, bool compact,
                                 QWidget *parent, int indent = 0);

    AssistantTurn m_turn;
    bool m_streaming;
    QBoxLayout *m_layout;
    QWidget *m_bubble = nullptr;
    QWidget *m_replyRow = nullptr;
    QWidget *m_avatar = nullptr;
    AssistantThoughtView *m_thought = nullptr;
    SelectableChatText *m_reply = nullptr;
    QWidget *m_sources = nullptr;
    AssistantSourcesView *m_sourcesView = nullptr;
    // The reply's links as stored, from which the sources button was made.
    QList<AssistantLink> m_shownSources;
    QList<AssistantLink> m_shownSuggestions;
    // Texts as wide as their widest line, with that width and their indent inside the bubble.
    struct CompactText
    {
        SelectableChatText *text;
        int width;
        int indent;
    };
    QList<CompactText> m_compactTexts;
    QList<ShownImage> m_images;
    void fitCompactTexts();
};
