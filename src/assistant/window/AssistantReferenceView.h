#pragma once

#include "core/AssistantContext.h"

#include <QWidget>

class AssistantButton;
class QLabel;
class QScrollArea;

// The collapsible card of a question's reference: the selection (or the number of recent
// translations) as its title, and the texts behind it when opened. Its labels take their font
// and colour from where it is placed.
class AssistantReferenceView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxBodyHeight = 120;
    static constexpr int maxWidth = 360;

    AssistantReferenceView(const AssistantContext &context, bool offersAddToChat, const QFont &font,
                           const QColor &color, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void toggle();
    QString title() const;
    AssistantButton *header() const { return m_header; }
    QScrollArea *body() const { return m_body; }

Q_SIGNALS:
    void addToChatRequested(const QString &excerpt, const QString &note);

private:
    void buildBody();
    void refreshHeader();

    AssistantContext m_context;
    bool m_offersAddToChat;
    QFont m_font;
    QColor m_color;
    bool m_expanded = false;
    AssistantButton *m_header;
    QLabel *m_chevron;
    QLabel *m_glyph;
    QLabel *m_title;
    QScrollArea *m_body = nullptr;
};
