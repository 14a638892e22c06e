/*
 * Lays out one row per turn and decides when the view jumps to its end. A change in the model
 * first goes through sync, which matches rows to turns by id, and then onCurrentChanged or
 * onPendingChanged chooses whether to scroll. Two flags steer this: m_followReply, set from where
 * the user's last scroll ended, and m_readingLiveThought, set while the streaming turn's summary
 * is open. As layout may grow the content after a scroll, m_endHold keeps range changes pinned to
 * the end for 300 ms.
 */
#include "assistant/window/AssistantTranscript.h"

#include "assistant/engine/AssistantModel.h"
#include "assistant/window/AssistantThoughtView.h"
#include "assistant/window/AssistantTurnView.h"
#include "panel/text/AssistantPalette.h"
#include "platform/ProcessMemory.h"

#include <QBoxLayout>
#include <QScrollBar>

AssistantTranscript::AssistantTranscript(AssistantModel &model, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_content(new QWidget)
    , m_column(new QVBoxLayout)
    , m_end(new QWidget)
{
    setObjectName(QStringLiteral("assistant-transcript"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    // The rows: at most 672 wide, centred, 24 around, 29 apart, then the end anchor.
    auto *outer = new QHBoxLayout(m_content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *holder = new QWidget(m_content);
    holder->setMaximumWidth(672);
    holder->setLayout(m_column);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(29);
    m_end->setObjectName(QStringLiteral("end"));
    m_end->setFixedHeight(1);
    m_column->addWidget(m_end);
    m_column->addStretch(1);
    // Centred: the spacers take what the column's 672 leave over.
    outer->addStretch(1);
    // The 100 to 1 stretch gives the column nearly all the width until its maximum stops it: in a
    // viewport 1000 wide, 952 lie inside the margins and each spacer takes 140.
    outer->addWidget(holder, 100);
    outer->addStretch(1);
    setWidget(m_content);
    m_content->setAutoFillBackground(false);

    m_releaseMemory.setSingleShot(true);
    m_releaseMemory.setInterval(releaseMemoryDelayMs);
    connect(&m_releaseMemory, &QTimer::timeout, this, [] { ProcessMemory::releaseFreedMemory(); });
    m_endHold.setSingleShot(true);
    m_endHold.setInterval(300);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_endHold.isActive() || (m_model.pending() && m_followReply && !m_readingLiveThought))
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
    // Every scroll the user makes (wheel, keys, the scroll bar) comes through an action.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &AssistantTranscript::onUserScroll);

    connect(&m_model, &AssistantModel::currentChanged, this, &AssistantTranscript::onCurrentChanged);
    connect(&m_model, &AssistantModel::pendingChanged, this, &AssistantTranscript::onPendingChanged);
    // The state at the start is noted so that the first signals are compared with it and not taken
    // for a new chat or a new turn.
    m_chatId = m_model.current().id;
    m_awaitingTurns = m_model.current().isSummary();
    if (m_model.pending()) {
        m_pendingId = m_model.pending()->id;
        m_pendingText = m_model.pending()->reply.text.size();
        m_pendingSummary = m_model.pending()->reply.summary.size();
    }
    sync();
    scrollToEnd();
}

QList<AssistantTurnView *> AssistantTranscript::rows() const
{
    QList<AssistantTurnView *> list;
    for (const QUuid &id : m_order)
        list.append(m_rows.value(id));
    return list;
}

int AssistantTranscript::distanceFromEnd() const
{
    // This reads sliderPosition and not value: while actionTriggered is being emitted the position
    // has already moved but the value has not, and onUserScroll needs the new place.
    const QScrollBar *bar = verticalScrollBar();
    return bar->maximum() - bar->sliderPosition();
}

void AssistantTranscript::sync()
{
    QList<AssistantTurn> turns = m_model.current().turns;
    const std::optional<AssistantTurn> &pending = m_model.pending();
    if (pending)
        turns.append(*pending);
    QHash<QUuid, AssistantTurnView *> kept;
    QList<QUuid> order;
    const qsizetype committed = m_model.current().turns.size();
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const AssistantTurn &turn = turns.at(i);
        // One view per turn id: a pending turn already committed is shown as committed.
        if (kept.contains(turn.id))
            continue;
        // The pending turn was appended after the committed ones, so with 3 committed it is index
        // 3 and the one row marked as streaming.
        const bool streaming = i >= committed;
        // Taking a row out of m_rows leaves behind those that no turn claims, which are deleted
        // below.
        AssistantTurnView *view = m_rows.take(turn.id);
        if (view) {
            view->setTurn(turn, streaming);
        } else {
            view = new AssistantTurnView(turn, streaming, m_content);
            connect(view, &AssistantTurnView::addToChatRequested, this, &AssistantTranscript::addToChatRequested);
            connect(view, &AssistantTurnView::linkActivated, this, &AssistantTranscript::linkActivated);
            connect(view, &AssistantTurnView::thoughtExpansionChanged, this, [this, view](bool expanded) {
                // Only the streaming turn's summary holds the view still.
                if (!view->isStreaming())
                    return;
                m_readingLiveThought = expanded;
                if (expanded)
                    m_endHold.stop();
            });
        }
        kept.insert(turn.id, view);
        order.append(turn.id);
    }
    // The rows of a chat no longer shown go, and with a moment's delay (many may go at once,
    // with what they left to delete later) the memory they held goes back to the system.
    if (!m_rows.isEmpty())
        m_releaseMemory.start();
    qDeleteAll(m_rows);
    m_rows = kept;
    m_order = order;
    for (int i = 0; i < m_order.size(); ++i) {
        AssistantTurnView *view = m_rows.value(m_order.at(i));
        // Stale rows have left the column with their deletion, so its index i can be compared with
        // place i in m_order. Rows go in ahead of the end anchor and the stretch.
        if (m_column->indexOf(view) != i)
            m_column->insertWidget(i, view);
    }
}

void AssistantTranscript::onCurrentChanged()
{
    sync();
    // A listed chat gets its turns a moment after it opens: they too start at the end.
    const bool turnsArrived = m_awaitingTurns && !m_model.current().isSummary();
    m_awaitingTurns = m_model.current().isSummary();
    // Opening a listed chat scrolls twice: once as the id changes and once as its turns replace
    // the summary. Other changes to the same chat return here without scrolling.
    if (m_model.current().id == m_chatId && !turnsArrived)
        return;
    m_chatId = m_model.current().id;
    m_followReply = true;
    m_readingLiveThought = false;
    scrollToEnd();
}

void AssistantTranscript::onPendingChanged()
{
    sync();
    const std::optional<AssistantTurn> &pending = m_model.pending();
    const QUuid id = pending ? pending->id : QUuid();
    // Another id means that a turn has started or ended; a null id stands for no pending turn. A
    // new turn switches following back on even if the user had scrolled away.
    if (id != m_pendingId) {
        m_pendingId = id;
        m_readingLiveThought = false;
        m_pendingText = pending ? pending->reply.text.size() : 0;
        m_pendingSummary = pending ? pending->reply.summary.size() : 0;
        if (pending) {
            m_followReply = true;
            scrollToEnd();
        } else {
            m_endHold.stop();
        }
        return;
    }
    if (!pending)
        return;
    if (pending->reply.text.size() != m_pendingText || pending->reply.summary.size() != m_pendingSummary) {
        m_pendingText = pending->reply.text.size();
        m_pendingSummary = pending->reply.summary.size();
        followReplyIfNeeded();
    }
}

void AssistantTranscript::onUserScroll()
{
    m_endHold.stop();
    // 49 pixels from the end still follows, 50 does not. setValue emits no action, so the scrolls
    // made by this class do not come here.
    m_followReply = distanceFromEnd() < followDistance;
}

void AssistantTranscript::followReplyIfNeeded()
{
    if (m_followReply && !m_readingLiveThought)
        scrollToEnd();
}

void AssistantTranscript::scrollToEnd()
{
    // The maximum may still be that of the old layout. With the hold running, the rangeChanged
    // handler repeats the scroll when the new range arrives.
    m_endHold.start();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
