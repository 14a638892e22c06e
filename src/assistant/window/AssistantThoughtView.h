#pragma once

#include <QAbstractButton>
#include <QUrl>
#include <QWidget>

class AssistantButton;
class AssistantSpinner;
class QLabel;
class QScrollArea;
class SelectableChatText;

// Above a reply: a toggle that reads "Thinking…" until the answer begins and "Thought summary"
// afterwards, and opens a short box with the reasoning summary that follows its end while it
// streams. The box is at most 164 pixels tall.
class AssistantThoughtView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxBoxHeight = 164;
    static constexpr int initialBoxHeight = 24;

    explicit AssistantThoughtView(QWidget *parent = nullptr);

    void setSummary(const QString &summary, bool thinking);
    QString summary() const { return m_summary; }
    bool thinking() const { return m_thinking; }
    bool isExpanded() const { return m_expanded; }
    int summaryHeight() const { return m_summaryHeight; }
    void toggle();

    AssistantButton *toggleButton() const { return m_toggle; }
    QScrollArea *box() const { return m_box; }
    SelectableChatText *summaryText() const { return m_text; }

Q_SIGNALS:
    // The user opened (true) or closed (false) the box.
    void expansionChanged(bool expanded);
    void addToChatRequested(const QString &excerpt, const QString &note);
    void linkActivated(const QUrl &url);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void measure();
    void scrollToEnd();

    QString m_summary;
    bool m_thinking = false;
    bool m_expanded = false;
    int m_summaryHeight = initialBoxHeight;
    AssistantButton *m_toggle;
    AssistantSpinner *m_spinner;
    QLabel *m_chevron;
    QLabel *m_label;
    QScrollArea *m_box = nullptr;
    QWidget *m_boxContent = nullptr;
    SelectableChatText *m_text = nullptr;
};
