#pragma once

#include "panel/text/FrameCoalescer.h"
#include "panel/text/MarkdownAttributedRenderer.h"
#include "panel/text/SelectableAttributedResultText.h"

#include <memory>

// The text of a chat turn: plain or Markdown, selectable, offering "Add to chat" for a
// selection when built with `offersAddToChat` (reported by `addToChatRequested`). A reply that grows while it streams
// is re-rendered at most once a frame and only from the lines that changed; the user's selection survives the growth.
class SelectableChatText : public QWidget
{
    Q_OBJECT

public:
    SelectableChatText(const QString &text, bool markdown, qreal size, const QColor &color, bool compact,
                       bool offersAddToChat, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    // The widest raw line in `font`, rounded up, plus 1, within 1 to 440.
    static qreal compactWidth(const QString &text, const QFont &font);

    void flush() { m_coalescer.flush(); }
    ResultTextView *textView() const { return m_view->textView(); }

Q_SIGNALS:
    void addToChatRequested(const QString &selection, const QString &note);

private:
    void render();

    SelectableAttributedResultText *m_view;
    FrameCoalescer m_coalescer;
    QString m_text;
    bool m_markdown;
    qreal m_size;
    QColor m_color;
    bool m_compact;
    MarkdownAttributedRenderer::Incremental m_renderer;
};
