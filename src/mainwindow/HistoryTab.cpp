/*
 * Shows the stored results as a list with a search field, swaps in a detail view when a row is
 * opened and raises a toast after a copy. Changes in the store go through reload, and typing goes
 * through performSearch, a delay and startSearch to showSearchResults; both paths end in
 * rebuildRows, which makes the rows anew. The search text decides whether the newest records or
 * the search results are shown. The store may have no container yet, so each use of it checks for
 * null.
 */
#include "mainwindow/HistoryTab.h"

#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "mainwindow/DialogTitle.h"
#include "mainwindow/HistoryCopiedToast.h"
#include "mainwindow/HistoryDetailView.h"
#include "mainwindow/HistoryRow.h"
#include "mainwindow/MainWindowStyle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace MainWindowStyle;

namespace {
constexpr int slideMs = 250;
constexpr int timeRefreshMs = 60 * 1000;

// The search row's faint rounded background.
class SearchBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The lowest 8 pixels stay unpainted. They are the gap that makeSearchBar adds to its
        // bottom margin, so the two numbers belong together.
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -8), 8, 8);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        painter.fillPath(path, fill);
    }
};
} // namespace

HistoryTab::HistoryTab(QWidget *parent)
    : QWidget(parent)
    , m_faces(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_faces);
    // The page comes first because the calls further down, applyPalette and reload among them, use
    // the widgets it creates without checking them.
    m_listPage = makeListPage();
    m_faces->addWidget(m_listPage);

    m_toast = new HistoryCopiedToast(this);
    m_toast->hide();

    // The live query: the list follows every save and deletion of the store.
    connect(&HistoryStore::shared(), &HistoryStore::containerChanged, this, [this] {
        // A new container has its own change signal, so it is connected before the list is read
        // from it.
        watchContainer();
        reload();
        // A search typed while the store was opening found nothing yet.
        if (!searchText().isEmpty())
            startSearch();
    });
    // A container that exists before this tab does is not announced again, so it is connected
    // here.
    watchContainer();
    for (auto changed : {&AppState::refineShortcutChanged, &AppState::translateShortcutChanged})
        connect(&AppState::shared(), changed, this, [this] { m_emptyHint->setText(emptyHint()); });

    // Each keystroke restarts the timer, so a search starts once typing has paused for
    // searchDelayMs and not for every letter.
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(searchDelayMs);
    connect(&m_searchDelay, &QTimer::timeout, this, &HistoryTab::startSearch);
    connect(&m_search, &HistorySearch::found, this, &HistoryTab::showSearchResults);
    // A failed search shows no results and no message.
    connect(&m_search, &HistorySearch::failed, this, [this](const QString &query) { showSearchResults(query, {}); });

    // Icons and the button's style sheet are first set here; changeEvent repeats this when the
    // palette changes.
    applyPalette();
    m_timeRefresh.setInterval(timeRefreshMs);
    connect(&m_timeRefresh, &QTimer::timeout, this, [this] {
        for (HistoryRow *row : std::as_const(m_rows))
            row->refreshTime();
    });
    m_timeRefresh.start();
    reload();
}

void HistoryTab::watchContainer()
{
    // The unique connection keeps a repeated call for the same container from reloading twice per
    // change. It works because the target is a member function; Qt cannot compare lambdas this
    // way.
    if (HistoryContainer *container = HistoryStore::shared().container())
        connect(container, &HistoryContainer::changed, this, &HistoryTab::reload, Qt::UniqueConnection);
}

QWidget *HistoryTab::makeListPage()
{
    auto *page = new QWidget(m_faces);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title = new ToneLabel(tr("History"), ToneLabel::Tone::Primary, page);
    title->setFont(styleFont(TextStyle::Headline));
    m_clearAll = new QPushButton(tr("Clear All"), page);
    m_clearAll->setObjectName(QStringLiteral("clearAllHistory"));
    m_clearAll->setFlat(true);
    m_clearAll->setFont(styleFont(TextStyle::Caption));
    m_clearAll->setCursor(Qt::PointingHandCursor);
    connect(m_clearAll, &QPushButton::clicked, this, &HistoryTab::confirmClearAll);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_clearAll);
    layout->addLayout(header);

    // The order of the pages matters: index 0 is the empty state and index 1 the list, and
    // updateEmptyState and isEmptyStateShown use these numbers.
    m_listOrEmpty = new QStackedWidget(page);
    // The empty state.
    auto *empty = new QWidget(m_listOrEmpty);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch(1);
    m_clockIcon = new QLabel(empty);
    emptyLayout->addWidget(m_clockIcon, 0, Qt::AlignHCenter);
    auto *noHistory = new ToneLabel(tr("No history yet"), ToneLabel::Tone::Secondary, empty);
    noHistory->setFont(styleFont(TextStyle::Subheadline));
    emptyLayout->addWidget(noHistory, 0, Qt::AlignHCenter);
    m_emptyHint = new ToneLabel(emptyHint(), ToneLabel::Tone::Tertiary, empty);
    m_emptyHint->setFont(styleFont(TextStyle::Caption));
    emptyLayout->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    m_listOrEmpty->addWidget(empty);

    // The list: the search row first, then the rows.
    auto *scroll = new QScrollArea(m_listOrEmpty);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listContent = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_listContent);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The search row has to stay at index 0 and the stretch last, since rebuildRows inserts its
    // rows from index 1. Keeping the field outside the rebuilt rows lets it hold its text and
    // focus while results change.
    m_rowsLayout->addWidget(makeSearchBar(m_listContent));
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_listContent);
    m_listOrEmpty->addWidget(scroll);
    layout->addWidget(m_listOrEmpty, 1);

    m_footer = new ToneLabel(QString(), ToneLabel::Tone::Tertiary, page);
    m_footer->setObjectName(QStringLiteral("historyFooter"));
    m_footer->setFont(styleFont(TextStyle::Caption));
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_footer);

    // Ctrl+F focuses the search while the list is shown.
    auto *find = new QShortcut(QKeySequence::Find, this);
    // The field is not visible while a detail view or the empty state is shown, and the shortcut
    // then does nothing.
    connect(find, &QShortcut::activated, this, [this] {
        if (m_searchField->isVisible())
            m_searchField->setFocus(Qt::ShortcutFocusReason);
    });
    return page;
}

QWidget *HistoryTab::makeSearchBar(QWidget *parent)
{
    auto *bar = new SearchBar(parent);
    auto *row = new QHBoxLayout(bar);
    // 8 of padding, and 8 below the rounded background before the first row.
    row->setContentsMargins(8, 8, 8, 8 + 8);
    row->setSpacing(6);
    m_glassIcon = new QLabel(bar);
    m_searchField = new QLineEdit(bar);
    m_searchField->setObjectName(QStringLiteral("historySearch"));
    m_searchField->setPlaceholderText(tr("Search history..."));
    m_searchField->setFrame(false);
    m_searchField->setFont(styleFont(TextStyle::Callout));
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_clearSearch = new QToolButton(bar);
    m_clearSearch->setObjectName(QStringLiteral("clearHistorySearch"));
    m_clearSearch->setIconSize(QSize(12, 12));
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setCursor(Qt::PointingHandCursor);
    m_clearSearch->setToolTip(tr("Clear the search"));
    m_clearSearch->hide();
    // Emptying the field emits textChanged, which hides this button and restores the newest
    // records, so nothing more is needed here.
    connect(m_clearSearch, &QToolButton::clicked, m_searchField, [this] { setSearchText(QString()); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clearSearch->setVisible(!text.isEmpty());
        performSearch(text);
    });
    row->addWidget(m_glassIcon);
    row->addWidget(m_searchField, 1);
    row->addWidget(m_clearSearch);
    return bar;
}

QList<HistoryRecord> HistoryTab::displayedRecords() const
{
    // Any search text selects the search results, even while its answer is still on the way.
    return searchText().isEmpty() ? m_newest.mid(0, listLimit) : m_searchResults;
}

QString HistoryTab::searchText() const
{
    return m_searchField->text();
}

void HistoryTab::setSearchText(const QString &text)
{
    // Setting the text that is already there emits no textChanged and so starts no search.
    m_searchField->setText(text);
}

bool HistoryTab::isToastShown() const
{
    // Asks whether the toast itself was hidden, so the answer does not depend on the tab being on
    // screen.
    return !m_toast->isHidden();
}

bool HistoryTab::isEmptyStateShown() const
{
    return m_listOrEmpty->currentIndex() == 0;
}

QString HistoryTab::footerText() const
{
    return m_footer->isHidden() ? QString() : m_footer->text();
}

QString HistoryTab::footerFormat(int shown, qint64 total)
{
    return tr("Showing latest %1 of %2 — use search to find older entries").arg(shown).arg(total);
}

QString HistoryTab::emptyHint()
{
    const AppState &state = AppState::shared();
    return tr("Use %1 or %2 to refine or translate text")
        .arg(state.refineShortcut().displayString(), state.translateShortcut().displayString());
}

void HistoryTab::performSearch(const QString &query)
{
    // An emptied field acts at once, without the delay: the waiting timer and the running search
    // are stopped and the newest records return. searchFinished is emitted here too, so a listener
    // hears of this end as well.
    if (query.isEmpty()) {
        m_searchDelay.stop();
        m_search.cancel();
        m_searchRunning = false;
        m_searchResults.clear();
        rebuildRows();
        Q_EMIT searchFinished();
        return;
    }
    m_searchDelay.start();
}

void HistoryTab::startSearch()
{
    // A changed container, a deletion and a clearing call this directly. Stopping the timer keeps
    // a pending tick from running the same search again.
    m_searchDelay.stop();
    const QString query = searchText();
    if (query.isEmpty())
        return;
    if (HistoryContainer *container = HistoryStore::shared().container()) {
        m_searchRunning = true;
        m_search.search(container->filePath(), query, HistoryStore::searchLimit);
    } else {
        // Without a container the search ends at once with no results, and searchFinished is still
        // emitted.
        showSearchResults(query, {});
    }
}

void HistoryTab::showSearchResults(const QString &query, const QList<HistoryRecord> &records)
{
    // An answer to text that was typed over is not shown.
    if (query != searchText())
        return;
    // Cleared after the check above, so an outdated answer leaves the flag set. If "cat" is
    // answered when the field already says "cats", a deletion still starts the search again.
    m_searchRunning = false;
    m_searchResults = records;
    rebuildRows();
    Q_EMIT searchFinished();
}

void HistoryTab::confirmClearAll()
{
    // One question at a time: a further click while the box is open adds no second one.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Clear All History?"));
    box->setText(tr("Clear All History?"));
    box->setInformativeText(tr("This action cannot be undone."));
    box->addButton(QMessageBox::Cancel);
    QPushButton *clear = box->addButton(tr("Clear All"), QMessageBox::DestructiveRole);
    // Return then cancels, and clearing takes a deliberate choice of the other button.
    box->setDefaultButton(qobject_cast<QPushButton *>(box->button(QMessageBox::Cancel)));
    // Cancel, Escape and closing the box end here too, so the button that was clicked decides.
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (box->clickedButton() == clear)
            clearAll();
    });
    DialogTitle::makeRoom(box);
    m_confirmation = box;
    // Returns at once; the answer arrives through finished, and the box deletes itself when
    // closed.
    box->open();
}

void HistoryTab::clearAll()
{
    // A failure is not reported: the list shows what the store then holds.
    if (HistoryContainer *container = HistoryStore::shared().container())
        container->removeAll();
    // The results are copies that reload does not touch, so they have to be emptied separately.
    m_searchResults.clear();
    // A search under way may have read the records before they went.
    if (m_searchRunning)
        startSearch();
    reload();
}

void HistoryTab::deleteRecord(const HistoryRecord &record)
{
    // The record may be a reference into the row that sent the request. Removing it can rebuild
    // the list at once, but rebuildRows deletes its rows later, so the reference holds until this
    // method ends.
    if (HistoryContainer *container = HistoryStore::shared().container())
        container->remove(record.storeId);
    // A record deleted during a search leaves the results at once.
    m_searchResults.removeIf([&record](const HistoryRecord &found) { return found.storeId == record.storeId; });
    if (m_searchRunning)
        startSearch();
    reload();
}

void HistoryTab::copy(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    m_toast->show();
    m_toast->raise();
    // The toast lies outside the layout, so it is given its size and place by hand.
    placeToast();
    // Every copy hides the toast 1.5 seconds later; an earlier hide is not cancelled.
    QTimer::singleShot(toastDurationMs, m_toast, &QWidget::hide);
}

void HistoryTab::openItem(const HistoryItem &item)
{
    // This keeps to one detail view at a time. It also resets m_selectedItem, so it must come
    // before the assignment.
    closeDetail();
    m_selectedItem = item;
    m_detail = new HistoryDetailView(item, m_faces);
    connect(m_detail, &HistoryDetailView::copyRequested, this, &HistoryTab::copy);
    connect(m_detail, &HistoryDetailView::closeRequested, this, &HistoryTab::closeDetail);
    m_faces->addWidget(m_detail);
    m_faces->setCurrentWidget(m_detail);
    slideIn(m_detail, m_faces->width(), slideMs);
    m_toast->raise();
}

void HistoryTab::closeDetail()
{
    m_selectedItem.reset();
    if (!m_detail)
        return;
    // The list becomes the current page before the detail view is removed, so the stack does not
    // have to pick a page itself.
    m_faces->setCurrentWidget(m_listPage);
    m_faces->removeWidget(m_detail);
    // The view's own closeRequested signal may have led here, so it must outlive this call.
    m_detail->deleteLater();
    m_detail = nullptr;
    // The offset has the opposite sign to the one in openItem.
    slideIn(m_listPage, -m_faces->width(), slideMs);
}

void HistoryTab::reload()
{
    // Cleared first, so a store without a container leaves an empty list and a count of 0.
    m_newest.clear();
    m_recordCount = 0;
    if (HistoryContainer *container = HistoryStore::shared().container()) {
        m_newest = container->fetch(listLimit).value_or(QList<HistoryRecord>());
        // The fetch stops at listLimit, so the total is asked for separately. A failed fetch
        // counts as no records, and a failed count falls back to the number fetched.
        m_recordCount = container->count().value_or(m_newest.size());
    }
    // During a search this shows the results already held; it does not search again.
    rebuildRows();
}

void HistoryTab::rebuildRows()
{
    // Out of sight at once; deleted later, as a row may be the sender of what got us here.
    for (HistoryRow *row : std::as_const(m_rows)) {
        row->hide();
        m_rowsLayout->removeWidget(row);
        row->deleteLater();
    }
    m_rows.clear();
    const QList<HistoryRecord> records = displayedRecords();
    // Index 0 is the search row. Three records take 1, 2 and 3 and push the stretch to 4.
    int position = 1;
    for (const HistoryRecord &record : records) {
        auto *row = new HistoryRow(record, m_listContent);
        connect(row, &HistoryRow::clicked, this, &HistoryTab::openItem);
        connect(row, &HistoryRow::deleteRequested, this, &HistoryTab::deleteRecord);
        m_rowsLayout->insertWidget(position++, row);
        m_rows.append(row);
    }
    updateEmptyState();
}

void HistoryTab::updateEmptyState()
{
    // Uses the store's total, not the rows shown: a search without a match keeps the list page,
    // and with it the field to change the search in.
    const bool empty = m_recordCount == 0;
    // While the store opens its records are not known yet: no "No history yet" meanwhile.
    m_listOrEmpty->setCurrentIndex(empty && !HistoryStore::shared().isOpening() ? 0 : 1);
    m_clearAll->setVisible(!empty);
    // With exactly listLimit records nothing is left out, so the footer appears from one more on.
    // A search hides it.
    const bool footer = !empty && searchText().isEmpty() && m_recordCount > listLimit;
    m_footer->setText(footer ? footerFormat(listLimit, m_recordCount) : QString());
    m_footer->setVisible(footer);
}

void HistoryTab::placeToast()
{
    m_toast->adjustSize();
    const QSize size = m_toast->sizeHint();
    // Centred, 16 above the bottom edge: in a tab of 400 by 300, a toast of 110 by 40 goes to x
    // 145 and y 244.
    m_toast->setGeometry((width() - size.width()) / 2, height() - 16 - size.height(), size.width(), size.height());
}

void HistoryTab::applyPalette()
{
    // Pixmaps and style sheets hold fixed colours and do not follow the palette, so they are made
    // again from the current one.
    const QColor secondary = ToneLabel::color(ToneLabel::Tone::Secondary, this);
    m_clockIcon->setPixmap(tintedIcon(QStringLiteral("clock"), ToneLabel::color(ToneLabel::Tone::Quaternary, this), 36,
                                      devicePixelRatioF()));
    m_glassIcon->setPixmap(tintedIcon(QStringLiteral("magnifyingglass"), secondary, 12, devicePixelRatioF()));
    m_clearSearch->setIcon(QIcon(tintedIcon(QStringLiteral("xmark.circle.fill"), secondary, 12, devicePixelRatioF())));
    m_clearAll->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; }").arg(secondary.name(QColor::HexArgb)));
}

void HistoryTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
}

void HistoryTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the toast, so it has to follow the tab's new size here, even while hidden.
    placeToast();
}
