#pragma once

#include "assistant/style/AssistantToneLabel.h"
#include "core/AssistantContext.h"

#include <QWidget>

class AssistantButton;
class QLabel;
class QScrollArea;

// The collapsible card of a question's reference: the selection (on at most two lines) or the
// number of recent translations as its title, and the texts behind it when opened, in a scroll
// area at most 120 high. Where it is placed gives the tone and size of its title; the question
// bubble shows it small and secondary, the composer in the primary tone.
class AssistantReferenceView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxBodyHeight = 120;
    static constexpr int maxWidth = 360;

    static constexpr int maxTitleLines = 2;

    AssistantReferenceView(const AssistantContext &context, bool offersAddToChat, AssistantToneLabel::Tone tone,
                           int pixelSize, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void toggle();
    QString title() const;
    const AssistantContext &context() const { return m_context; }
    AssistantButton *header() const { return m_header; }
    AssistantToneLabel *titleLabel() const { return m_title; }
    QScrollArea *body() const { return m_body; }

Q_SIGNALS:
    void addToChatRequested(const QString &excerpt, const QString &note);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBody();
    void fitBody();
    void refreshHeader();

    AssistantContext m_context;
    bool m_offersAddToChat;
    AssistantToneLabel::Tone m_tone;
    bool m_expanded = false;
    AssistantButton *m_header;
    QLabel *m_chevron;
    QLabel *m_glyph;
    AssistantToneLabel *m_title;
    QScrollArea *m_body = nullptr;
};
