#pragma once

#include "assistant/sources/AssistantSourceLinks.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>

class AssistantSourcesPanel;
class AssistantToneLabel;

// The capsule under a finished reply: "Sources" with the number of distinct sources, or "Search
// suggestions"; a click opens the sources panel. Hidden when no link is usable.
class AssistantSourcesView : public QAbstractButton
{
    Q_OBJECT
public:
    AssistantSourcesView(const QList<AssistantLink> &sources, const QList<AssistantLink> &suggestions,
                         QWidget *parent = nullptr);
    ~AssistantSourcesView() override;

    const QList<AssistantLink> &validSources() const { return m_sources; }
    const QList<AssistantLink> &validSuggestions() const { return m_suggestions; }
    const QList<AssistantSourceGroup> &groups() const { return m_groups; }
    bool isEmpty() const { return m_sources.isEmpty() && m_suggestions.isEmpty(); }
    // The panel while it is open.
    AssistantSourcesPanel *panel() const;
    QString labelText() const;

    void setPresented(bool presented);
    bool isPresented() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // A row was clicked; the window decides whether and how the link opens.
    void linkActivated(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void applyColors();

    QList<AssistantLink> m_sources;
    QList<AssistantLink> m_suggestions;
    QList<AssistantSourceGroup> m_groups;
    QPointer<AssistantSourcesPanel> m_panel;
    class QLabel *m_icon = nullptr;
    class QLabel *m_chevron = nullptr;
    AssistantToneLabel *m_title = nullptr;
    AssistantToneLabel *m_count = nullptr;
};
