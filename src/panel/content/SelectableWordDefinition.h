#pragma once

#include "core/AssistantContext.h"
#include "panel/text/FrameCoalescer.h"

#include <QWidget>

class BodySizeFollower;
class SelectableAttributedResultText;
class QVBoxLayout;

// A dictionary-style definition (Markdown) as selectable rich text. A selection can be sent to
// the assistant together with the definition as a word-lookup context. The shown text view
// belongs to one `original`: another original gets a fresh one, so no selection carries over.
class SelectableWordDefinition : public QWidget
{
    Q_OBJECT

public:
    explicit SelectableWordDefinition(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    void setOriginal(const QString &original);
    // Whether a selection offers the "Ask AI" chip.
    void setOffersAsk(bool offers);
    bool offersAsk() const { return m_offersAsk; }

    QString markdown() const { return m_markdown; }
    QString original() const { return m_original; }
    // The definition as plain text, the way the assistant receives it.
    QString plainText() const;
    SelectableAttributedResultText *textView() const { return m_view; }
    void flush() { m_coalescer.flush(); }

    // The context a selection is sent with.
    AssistantContext askContext(const QString &selection) const;

Q_SIGNALS:
    void textSelected();
    void askRequested(const AssistantContext &context, const QString &note);

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    void makeView();

    QVBoxLayout *m_layout;
    SelectableAttributedResultText *m_view = nullptr;
    BodySizeFollower *m_bodySize;
    FrameCoalescer m_coalescer;
    QString m_markdown;
    QString m_original;
    bool m_offersAsk = false;
};
