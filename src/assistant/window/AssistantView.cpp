/*
 * Builds the assistant's window and joins the model to the widgets around it. Signals from the
 * sidebar, header, transcript and empty state arrive at this view, which changes its own state or
 * calls the model. The model's change signals then lead to the refresh methods, which push the new
 * state back into the widgets. The chat selection is optional: while it is unset, the open chat
 * alone counts as selected, and each change of it has to reach the sidebar as a resolved set of
 * ids. A pending reply or an image import makes the sidebar inert and disables the new chat
 * button.
 */
#include "assistant/window/AssistantView.h"

#include "assistant/engine/AssistantModel.h"
#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIconButtonFace.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/window/AssistantChatSidebar.h"
#include "assistant/window/AssistantEmptyState.h"
#include "assistant/window/AssistantHeader.h"
#include "assistant/window/AssistantTranscript.h"
#include "core/AssistantLink.h"
#include "core/HistoryStore.h"
#include "panel/text/AssistantPalette.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace {
// Caps for one history record. With at most 12 records fetched, a practice context carries no more
// than 12 × (650 + 950) = 19200 scalars.
constexpr qsizetype practiceOriginalScalars = 650;
constexpr qsizetype practiceResultScalars = 950;

// The first `count` Unicode scalars of `text`.
QString firstScalars(const QString &text, qsizetype count)
{
    // Counts in scalars but advances in UTF-16 units, so the cut never lands inside a surrogate
    // pair. For an "a", an emoji outside the basic plane and a "b", a count of 2 gives end = 3 and
    // keeps the emoji whole. A lone surrogate counts as one scalar, and a text shorter than the
    // count comes back unchanged.
    qsizetype end = 0;
    for (qsizetype n = 0; n < count && end < text.size(); ++n)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}
}

AssistantView::AssistantView(AssistantModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_sidebarColumn(new QWidget(this))
    , m_sidebar(new AssistantChatSidebar(m_sidebarColumn))
    , m_separator(new AssistantTile(AssistantPalette::Role::Border, 0, this))
{
    setObjectName(QStringLiteral("assistant-view"));
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The sidebar keeps its width inside a column whose width the animation changes.
    m_sidebarColumn->setMaximumWidth(sidebarWidth);
    m_sidebarColumn->setMinimumWidth(0);
    m_sidebarColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_sidebar->setFixedWidth(sidebarWidth);
    auto *sidebarLayout = new QHBoxLayout(m_sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->addWidget(m_sidebar, 0, Qt::AlignLeft);
    // Sets minimum and maximum to 182 together, so the sidebar starts fully open, in line with
    // m_showsSidebar being true.
    m_sidebarColumn->setFixedWidth(sidebarWidth);
    root->addWidget(m_sidebarColumn);
    m_separator->setFixedWidth(1);
    root->addWidget(m_separator);

    auto *main = new AssistantTile(AssistantPalette::Role::Surface, 0, this);
    main->setObjectName(QStringLiteral("assistant-main-column"));
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new AssistantHeader(main);
    column->addWidget(m_header);
    // This spacer and m_bottomSpace have the same stretch and are shown with the empty state,
    // which puts it and the composer near the middle. In a conversation both are hidden and the
    // transcript takes the free height, pushing the composer to the bottom.
    m_topSpace = new QWidget(main);
    m_topSpace->setMinimumHeight(8);
    m_topSpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(m_topSpace, 1);
    m_transcript = new AssistantTranscript(m_model, main);
    column->addWidget(m_transcript, 1);
    m_empty = new AssistantEmptyState(main);
    column->addWidget(m_empty);

    auto *composerRow = new QHBoxLayout;
    composerRow->setContentsMargins(22, 8, 22, 16);
    m_composerSlot = new QWidget(main);
    m_composerSlot->setObjectName(QStringLiteral("assistant-composer-slot"));
    m_composerSlot->setMaximumWidth(720);
    auto *slotLayout = new QVBoxLayout(m_composerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(8);
    // The stretches of 1 : 100 : 1 give the slot nearly all of the width until it reaches its
    // maximum of 720. From there on the two side stretches share the surplus and keep it centred.
    composerRow->addStretch(1);
    composerRow->addWidget(m_composerSlot, 100);
    composerRow->addStretch(1);
    column->addLayout(composerRow);
    m_bottomSpace = new QWidget(main);
    m_bottomSpace->setMinimumHeight(16);
    m_bottomSpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(m_bottomSpace, 1);
    root->addWidget(main, 1);

    m_sidebarAnimation = new QPropertyAnimation(m_sidebarColumn, "maximumWidth", this);
    m_sidebarAnimation->setDuration(180);
    m_sidebarAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation drives the maximum width and the minimum has to follow at each step. Otherwise
    // the minimum of 182 left by setFixedWidth would hold the column open while it closes.
    connect(m_sidebarAnimation, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant &value) { m_sidebarColumn->setMinimumWidth(value.toInt()); });
    // Hiding waits for the end of the animation, so the sidebar stays visible while it slides
    // shut. The handler reads m_showsSidebar at that moment, so it applies the latest toggle.
    connect(m_sidebarAnimation, &QPropertyAnimation::finished, this, [this] {
        m_sidebarColumn->setVisible(m_showsSidebar);
        m_separator->setVisible(m_showsSidebar);
    });

    connect(m_header, &AssistantHeader::toggleSidebarRequested, this, &AssistantView::toggleSidebar);
    connect(m_header, &AssistantHeader::newChatRequested, this, &AssistantView::newChat);
    connect(m_sidebar, &AssistantChatSidebar::newChatRequested, this, &AssistantView::newChat);
    connect(m_sidebar, &AssistantChatSidebar::clickedAt, this, &AssistantView::selectChatAt);
    connect(m_sidebar, &AssistantChatSidebar::draggedOver, this, &AssistantView::selectChatRange);
    connect(m_sidebar, &AssistantChatSidebar::rowTapped, this, &AssistantView::chatRowTapped);
    connect(m_sidebar, &AssistantChatSidebar::deletionRequested, this, &AssistantView::confirmDeletion);
    connect(m_empty, &AssistantEmptyState::practiceRequested, this, &AssistantView::practiceRecentTranslations);
    connect(m_transcript, &AssistantTranscript::addToChatRequested, this, &AssistantView::addToChat);
    connect(m_transcript, &AssistantTranscript::linkActivated, this, &AssistantView::openLink);

    connect(&m_model, &AssistantModel::chatsChanged, this, &AssistantView::refreshSidebar);
    connect(&m_model, &AssistantModel::currentChanged, this, &AssistantView::onCurrentChanged);
    // A pending reply counts as a conversation even before the chat has turns, so the body may
    // have to switch to the transcript as well as the controls becoming inert.
    connect(&m_model, &AssistantModel::pendingChanged, this, [this] {
        refreshBody();
        refreshInert();
    });
    connect(&m_model, &AssistantModel::contextChanged, this, [this] {
        refreshPractice();
        // A reference handed over from elsewhere lands with the cursor in the composer.
        if (m_model.context())
            setComposerFocused(true);
    });
    connect(&m_model, &AssistantModel::attachmentsChanged, this, &AssistantView::refreshPractice);
    connect(&m_model, &AssistantModel::quotesChanged, this, &AssistantView::refreshPractice);

    // The connections above report later changes, so the state the model already has is copied in
    // by hand. m_currentId must hold the open chat from the start, because onCurrentChanged
    // compares against it to tell a switch of chat from an update of the same one.
    m_currentId = m_model.current().id;
    m_header->setShowsSidebar(true);
    m_header->setTitle(m_model.current().title());
    refreshSidebar();
    refreshBody();
    refreshInert();
    refreshPractice();
}

AssistantView::~AssistantView() = default;

bool AssistantView::hasConversation() const
{
    // A listed chat whose turns are on their way shows its transcript, not the empty state.
    return !m_model.current().turns.isEmpty() || m_model.pending().has_value() || m_model.current().isSummary();
}

QSet<QUuid> AssistantView::selectedChatIds() const
{
    if (m_chatSelection)
        return *m_chatSelection;
    return {m_model.current().id};
}

void AssistantView::setImportingImage(bool importing)
{
    m_importingImage = importing;
    refreshInert();
    refreshPractice();
}

// Asking for focus emits the signal even when the flag is already true, so a repeated request can
// bring the cursor back to the composer.
void AssistantView::setComposerFocused(bool focused)
{
    m_composerFocused = focused;
    if (focused)
        Q_EMIT composerFocusRequested();
}

// The sidebar gets the resolved ids, not the optional itself: passing nullopt highlights the open
// chat, while an empty set highlights nothing.
void AssistantView::setChatSelection(const std::optional<QSet<QUuid>> &selection)
{
    m_chatSelection = selection;
    m_sidebar->setSelectedIds(selectedChatIds());
}

void AssistantView::refreshSidebar()
{
    m_sidebar->setChats(m_model.chats());
    m_sidebar->setSelectedIds(selectedChatIds());
}

void AssistantView::refreshBody()
{
    const bool conversation = hasConversation();
    m_transcript->setVisible(conversation);
    m_topSpace->setVisible(!conversation);
    m_empty->setVisible(!conversation);
    m_bottomSpace->setVisible(!conversation);
}

void AssistantView::refreshInert()
{
    const bool inert = m_model.pending().has_value() || m_importingImage;
    m_sidebar->setInert(inert);
    m_header->setNewChatEnabled(!inert);
}

// Practice would bring its own context, so the button is hidden once a context, an attachment or a
// quote is there. During an image import it stays in place but is disabled.
void AssistantView::refreshPractice()
{
    m_empty->practiceButton()->setVisible(!m_model.context() && m_model.attachments().isEmpty()
                                          && m_model.quotes().isEmpty());
    m_empty->practiceButton()->setEnabled(!m_importingImage);
}

void AssistantView::onCurrentChanged()
{
    m_header->setTitle(m_model.current().title());
    refreshBody();
    // The signal can also come for the chat that is already open, for example with a new title or
    // new turns, and then a selection of several chats survives. A different id drops it. The
    // plain reset is enough here because the line after this block updates the sidebar in either
    // case.
    if (m_model.current().id != m_currentId) {
        m_currentId = m_model.current().id;
        m_chatSelection.reset();
    }
    m_sidebar->setSelectedIds(selectedChatIds());
}

void AssistantView::newChat()
{
    // While a reply is pending the open chat stays, but the composer is still asked to take the
    // focus.
    if (!m_model.pending())
        m_model.select(AssistantChat::newChat());
    setComposerFocused(true);
}

void AssistantView::toggleSidebar()
{
    m_showsSidebar = !m_showsSidebar;
    m_header->setShowsSidebar(m_showsSidebar);
    m_sidebarAnimation->stop();
    // Read before the column is made visible, since a hidden column counts as width 0 whatever
    // width it last had. A toggle halfway through a slide starts from the present width, say from
    // 90 back to 182, so the sidebar doesn't jump.
    const int from = m_sidebarColumn->isVisible() ? m_sidebarColumn->width() : 0;
    m_sidebarColumn->setVisible(true);
    m_separator->setVisible(true);
    m_sidebarAnimation->setStartValue(from);
    m_sidebarAnimation->setEndValue(m_showsSidebar ? sidebarWidth : 0);
    m_sidebarAnimation->start();
    Q_EMIT showsSidebarChanged(m_showsSidebar);
}

void AssistantView::deleteChats(const QSet<QUuid> &chatIds)
{
    // Remembered before the deletion, because comparing ids afterwards is how this method learns
    // whether the open chat was replaced.
    const QUuid shown = m_model.current().id;
    m_model.deleteChats(chatIds);
    if (m_model.current().id != shown) {
        // The open chat went and another one opened: that change clears the selection.
        setChatSelection(std::nullopt);
        return;
    }
    QSet<QUuid> listed;
    for (const AssistantChat &chat : m_model.chats())
        listed.insert(chat.id);
    // Ids that are no longer listed must leave the selection. With A, B and C selected, deleting A
    // and B keeps C selected. If nothing remains, the selection becomes unset rather than empty,
    // so the open chat is highlighted again.
    QSet<QUuid> kept = selectedChatIds();
    kept.intersect(listed);
    setChatSelection(kept.isEmpty() ? std::nullopt : std::optional(kept));
}

bool AssistantView::openLink(const QUrl &url)
{
    if (!AssistantLink{QString(), url}.isWebLink())
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

std::optional<int> AssistantView::rowIndex(qreal y) const
{
    const qsizetype count = m_model.chats().size();
    if (count == 0)
        return std::nullopt;
    // A row and the gap under it take 33 + 3 = 36, so y = 80 gives row 2 and y = 34, in the first
    // gap, still gives row 0. Positions above the list or below its end are clamped to the first
    // or last row, so a drag may leave the list.
    const int index = int(y / (rowHeight + rowSpacing));
    return qBound(0, index, int(count) - 1);
}

void AssistantView::selectChatAt(qreal y)
{
    const std::optional<int> index = rowIndex(y);
    if (!index)
        return;
    // Cleared explicitly because a click on the chat that is already open leaves its id the same,
    // and onCurrentChanged would then keep the old selection.
    setChatSelection(std::nullopt);
    m_model.select(m_model.chats().at(*index));
}

void AssistantView::selectChatRange(qreal y0, qreal y1)
{
    const std::optional<int> a = rowIndex(y0);
    const std::optional<int> b = rowIndex(y1);
    if (!a || !b)
        return;
    QSet<QUuid> range;
    // Both ends belong to the range and the drag may run either way: rows 3 to 1 select 1, 2 and
    // 3. The range replaces the former selection and leaves the open chat as it is.
    for (int i = qMin(*a, *b); i <= qMax(*a, *b); ++i)
        range.insert(m_model.chats().at(i).id);
    setChatSelection(range);
}

void AssistantView::chatRowTapped(bool selected, const QUuid &chatId, bool toggles)
{
    if (toggles) {
        QSet<QUuid> listed;
        for (const AssistantChat &chat : m_model.chats())
            listed.insert(chat.id);
        // Starts from the resolved selection, so the open chat joins in: with A open and nothing
        // selected explicitly, a toggling tap on B gives A and B. Ids that aren't in the list,
        // such as that of an unlisted new chat, are dropped first. Removing the last id leaves an
        // explicit empty selection, which is not the same as an unset one.
        QSet<QUuid> selection = selectedChatIds();
        selection.intersect(listed);
        if (selected)
            selection.remove(chatId);
        else
            selection.insert(chatId);
        setChatSelection(selection);
        return;
    }
    setChatSelection(std::nullopt);
    for (const AssistantChat &chat : m_model.chats()) {
        if (chat.id == chatId) {
            m_model.select(chat);
            break;
        }
    }
}

void AssistantView::confirmDeletion(const QSet<QUuid> &chatIds)
{
    // One question at a time: a request made while the dialog is open is ignored, so
    // m_chatsToDelete keeps matching what the dialog asks.
    if (m_deleteDialog || chatIds.isEmpty())
        return;
    m_chatsToDelete = chatIds;
    const int count = int(chatIds.size());
    m_deleteDialog = new QMessageBox(this);
    m_deleteDialog->setWindowModality(Qt::WindowModal);
    m_deleteDialog->setIcon(QMessageBox::Warning);
    m_deleteDialog->setText(count == 1 ? tr("Delete this chat?") : tr("Delete %n chats?", nullptr, count));
    QPushButton *remove = m_deleteDialog->addButton(
        count == 1 ? tr("Delete Chat") : tr("Delete %n Chats", nullptr, count), QMessageBox::DestructiveRole);
    m_deleteDialog->addButton(QMessageBox::Cancel);
    // Return then cancels, and deleting takes a deliberate press of the other button.
    m_deleteDialog->setDefaultButton(QMessageBox::Cancel);
    // The clicked button is read while the dialog is still at hand. The dialog is released with
    // deleteLater because this runs inside its own signal. Both members are cleared before
    // deleteChats, so whatever reacts to the deletion sees no question open; the ids come from the
    // captured copy.
    connect(m_deleteDialog, &QMessageBox::finished, this, [this, remove, chatIds] {
        const bool confirmed = m_deleteDialog->clickedButton() == remove;
        m_deleteDialog->deleteLater();
        m_deleteDialog = nullptr;
        m_chatsToDelete.reset();
        if (confirmed)
            deleteChats(chatIds);
    });
    m_deleteDialog->open();
}

void AssistantView::practiceRecentTranslations()
{
    HistoryContainer *history = HistoryStore::shared().container();
    std::optional<QList<HistoryRecord>> records;
    if (history)
        records = history->fetch(12, QStringLiteral("translation"));
    // No history container and a failed fetch both end here. A fetch that worked but found nothing
    // goes on to the other notice below.
    if (!records) {
        m_model.setNotice(tr("Couldn’t read the recent translation history."));
        return;
    }
    QList<AssistantContext::StudyItem> items;
    for (const HistoryRecord &record : std::as_const(*records)) {
        const QString original = firstScalars(record.originalText, practiceOriginalScalars);
        const QString result = firstScalars(record.resultText, practiceResultScalars);
        // A pair lacking either side gives nothing to practice, so it is left out; if this drops
        // all records, the user is told to translate something first.
        if (original.isEmpty() || result.isEmpty())
            continue;
        items.append({QStringLiteral("translation"), original, result});
    }
    if (items.isEmpty()) {
        m_model.setNotice(tr("Translate something first to practice with your history."));
        return;
    }
    if (!m_model.hasLoaded())
        m_model.loadChats();
    AssistantContext context;
    context.recentActivity = items;
    m_model.setContext(context);
    m_model.setDraft(tr("Help me practice my recent translations. Ask one question at a time."));
    // Removes a notice that an earlier failed attempt may have left.
    m_model.setNotice(std::nullopt);
    setComposerFocused(true);
}

void AssistantView::addToChat(const QString &excerpt, const QString &note)
{
    m_model.addQuote(excerpt, note);
    setComposerFocused(true);
}

void AssistantView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (!m_model.hasLoaded()) {
        // The load waits for the next pass of the event loop, so it doesn't hold up the show
        // event. Something else, such as starting a practice, may have loaded the chats by then,
        // hence the second check.
        QTimer::singleShot(0, this, [this] {
            if (!m_model.hasLoaded())
                m_model.loadChats();
        });
    }
    // A context set before this view was built raised no signal here, so the focus is requested on
    // the first showing.
    if (m_model.context())
        setComposerFocused(true);
}

void AssistantView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
