#pragma once

#include "core/HistoryRecord.h"
#include "core/HistorySearch.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class HistoryCopiedToast;
class HistoryDetailView;
class HistoryRow;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The History tab: the stored results newest first (the 50 newest, or the newest 100 that a
// search finds in the whole store), deleting one or all, and a stored result opened again in a
// detail view whose copy actions raise a "Copied" toast.
class HistoryTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int listLimit = 50;
    static constexpr int toastDurationMs = 1500;
    // A search starts once typing pauses this long; it then runs off the UI thread.
    static constexpr int searchDelayMs = 150;

    explicit HistoryTab(QWidget *parent = nullptr);

    // The search results while there is search text, else the 50 newest records.
    QList<HistoryRecord> displayedRecords() const;
    // Every record of the store.
    qint64 recordCount() const { return m_recordCount; }
    QString searchText() const;
    void setSearchText(const QString &text);
    std::optional<HistoryItem> selectedItem() const { return m_selectedItem; }
    bool isToastShown() const;
    bool isEmptyStateShown() const;
    // The footer's text, empty while it is hidden.
    QString footerText() const;
    static QString footerFormat(int shown, qint64 total);
    // The empty list's hint, naming the current refine and translate shortcuts.
    static QString emptyHint();

    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *clearAllButton() const { return m_clearAll; }
    QToolButton *clearSearchButton() const { return m_clearSearch; }
    QList<HistoryRow *> rows() const { return m_rows; }
    HistoryDetailView *detailView() const { return m_detail; }
    // The "Clear All History?" alert while it is up.
    QMessageBox *clearConfirmation() const { return m_confirmation; }

Q_SIGNALS:
    // The results of the current search text are shown.
    void searchFinished();

public Q_SLOTS:
    // Empties the results at once for an empty query; else searches the store after a short
    // pause, and the answer to the newest query replaces the results.
    void performSearch(const QString &query);
    // Asks "Clear All History?" and clears on "Clear All".
    void confirmClearAll();
    void clearAll();
    void deleteRecord(const HistoryRecord &record);
    // Puts the text on the clipboard and raises the toast for 1.5 seconds.
    void copy(const QString &text);
    void openItem(const HistoryItem &item);
    void closeDetail();
    // Reads the store again (its records changed, or it was opened).
    void reload();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *makeListPage();
    QWidget *makeSearchBar(QWidget *parent);
    void watchContainer();
    void startSearch();
    void showSearchResults(const QString &query, const QList<HistoryRecord> &records);
    void rebuildRows();
    void updateEmptyState();
    void placeToast();
    void applyPalette();

    QStackedWidget *m_faces;
    QWidget *m_listPage = nullptr;
    QPushButton *m_clearAll = nullptr;
    QStackedWidget *m_listOrEmpty = nullptr;
    QLabel *m_emptyHint = nullptr;
    QLabel *m_clockIcon = nullptr;
    QLabel *m_glassIcon = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QLabel *m_footer = nullptr;
    QList<HistoryRow *> m_rows;
    HistoryDetailView *m_detail = nullptr;
    HistoryCopiedToast *m_toast = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QTimer m_timeRefresh;
    QTimer m_searchDelay;
    HistorySearch m_search;

    QList<HistoryRecord> m_newest;
    qint64 m_recordCount = 0;
    QList<HistoryRecord> m_searchResults;
    // A search was sent to the worker and its answer has not come yet.
    bool m_searchRunning = false;
    std::optional<HistoryItem> m_selectedItem;
};
