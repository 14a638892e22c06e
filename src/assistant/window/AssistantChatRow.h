#pragma once

#include "assistant/style/AssistantButtonStyle.h"

#include <QUuid>

class QLabel;

// One chat in the sidebar: its glyph and title, highlighted while selected.
class AssistantChatRow : public AssistantButton
{
    Q_OBJECT

public:
    AssistantChatRow(const QUuid &chatId, const QString &title, QWidget *parent = nullptr);

    QUuid chatId() const { return m_chatId; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The modifiers of the press that last activated the row.
    Qt::KeyboardModifiers lastModifiers() const { return m_modifiers; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QUuid m_chatId;
    QString m_title;
    bool m_selected = false;
    Qt::KeyboardModifiers m_modifiers;
    QLabel *m_glyph;
    QLabel *m_label;
};
