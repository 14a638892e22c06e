#pragma once

#include <QWidget>

class AssistantButton;
class QLabel;

// What the window shows before a chat has turns: the greeting and "Practice recent translations".
class AssistantEmptyState : public QWidget
{
    Q_OBJECT

public:
    explicit AssistantEmptyState(QWidget *parent = nullptr);

    AssistantButton *practiceButton() const { return m_practice; }

Q_SIGNALS:
    void practiceRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QWidget *m_tile;
    QLabel *m_glyph;
    AssistantButton *m_practice;
    QLabel *m_practiceGlyph;
    QLabel *m_practiceLabel;
};
