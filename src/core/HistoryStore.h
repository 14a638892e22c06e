#pragma once

#include "core/HistoryContainer.h"
#include "core/HistoryOpening.h"
#include "platform/SharedInstance.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Holds the history store's container for code without a view of its own: the application
// shell stores finished results through it, and the main window moves the old history out of
// the preferences with it.
class HistoryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(HistoryContainer *container READ container NOTIFY containerChanged)

public:
    static HistoryStore &shared() { return SharedInstance<HistoryStore>::get(); }
    // At quit: results waiting for the store are saved.
    ~HistoryStore() override;

    // Absent until start-up opens the store.
    HistoryContainer *container() const { return m_container.get(); }
    // Takes the container over; the previous one is closed, and an opening under way is given up.
    void setContainer(std::unique_ptr<HistoryContainer> container);

    // $XDG_DATA_HOME/com.dunvik.corvane/history.store
    static QString standardFilePath();
    // Opens the store at standardFilePath() on the calling thread and makes it the shared
    // container. An empty text on success, else "Failed to create ModelContainer: " and the reason.
    static QString openStandardContainer();
    // Start-up: the same without holding up the calling thread. containerChanged() follows once
    // the store is ready, then openFinished() with the text openStandardContainer() would give.
    // Results stored and a migration asked for in the meantime wait for the store.
    void openStandardContainerInBackground();
    bool isOpening() const { return m_opening != nullptr; }

    // Inserts a finished result and saves. While the store opens the record waits for it; without
    // a container otherwise it is dropped. A failed save keeps it pending, so the next successful
    // save writes it.
    void store(const HistoryRecord &record);

    // Moves the history that older versions kept in the preferences under "history" into the
    // store and removes the key (once the store is open, when it is still opening). A value that does not decode stays
    // for the next run; so does the key when the records cannot be saved, and then nothing of it is inserted.
    void migrateLegacyHistory();

    // A search of the History tab shows at most this many records: the newest that match.
    static constexpr qsizetype searchLimit = 100;

Q_SIGNALS:
    void containerChanged();
    void openFinished(const QString &error);

private:
    friend class SharedInstance<HistoryStore>;
    HistoryStore() = default;
    void finishOpening();

    std::unique_ptr<HistoryContainer> m_container;
    std::unique_ptr<HistoryOpening> m_opening;
    QList<HistoryRecord> m_waiting;
    bool m_migrationWaiting = false;
};
