#pragma once

#include "assistant/engine/AssistantChat.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <optional>

class AssistantDraftQuoteDetails;

// Which quote chip has its details open; shared by all chips so one is open at a time.
class AssistantQuotePreview : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<QUuid> previewedQuote() const { return m_quote; }
    void setPreviewedQuote(const std::optional<QUuid> &quote)
    {
        if (m_quote == quote)
            return;
        m_quote = quote;
        Q_EMIT previewedQuoteChanged();
    }

Q_SIGNALS:
    void previewedQuoteChanged();

private:
    std::optional<QUuid> m_quote;
};

// A quoted passage above the composer: the start of the excerpt and of the note. Resting the
// pointer on it (0.15 s) or clicking it shows the whole passage; leaving chip and details
// closes them after 0.25 s.
class AssistantDraftQuoteView : public QFrame
{
    Q_OBJECT
public:
    static constexpr int OpenDelayMs = 150;
    static constexpr int CloseDelayMs = 250;

    AssistantDraftQuoteView(const AssistantQuote &quote, AssistantQuotePreview *preview, QWidget *parent = nullptr);
    ~AssistantDraftQuoteView() override;

    const AssistantQuote &quote() const { return m_quote; }
    bool isPreviewed() const;
    AssistantDraftQuoteDetails *details() const { return m_details; }
    // The excerpt's words joined by single spaces.
    static QString collapsedExcerpt(const QString &excerpt);
    void dismissPreview();

Q_SIGNALS:
    void removeRequested(const QUuid &quoteId);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateHoverPreview();
    void syncDetails();

    AssistantQuote m_quote;
    QPointer<AssistantQuotePreview> m_preview;
    QPointer<AssistantDraftQuoteDetails> m_details;
    QTimer m_hoverTimer;
    bool m_hoveringCard = false;
    bool m_hoveringDetails = false;
    bool m_opening = false;
};

// The whole quoted passage and its note, in a small window over the chip that takes no focus.
class AssistantDraftQuoteDetails : public QFrame
{
    Q_OBJECT
public:
    explicit AssistantDraftQuoteDetails(const AssistantQuote &quote, QWidget *parent = nullptr);

    int contentHeight() const { return m_contentHeight; }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_contentHeight = 88;
};
