/*
 * Owns the open history container and bridges the time until it is there. While an opening runs in
 * the background, records to store and a request to migrate are held back. finishOpening() saves
 * the held records into the new container, announces it and only then starts the migration. With a
 * container in place, store() inserts directly and saves in the background.
 */
#include "core/HistoryStore.h"
#include "core/CoreLog.h"

#include "core/JsonCoding.h"
#include "core/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <QSignalBlocker>
#include <QStandardPaths>

namespace {
const QString openFailure = QStringLiteral("Failed to create ModelContainer: ");
}

HistoryStore::~HistoryStore()
{
    // An opening is waited for only if records depend on it. The blocker mutes this object's own
    // signals while it is being destroyed; the signals of m_opening still reach it.
    if (m_opening && !m_waiting.isEmpty()) {
        const QSignalBlocker quiet(this);
        m_opening->waitForFinished();
    }
}

void HistoryStore::setContainer(std::unique_ptr<HistoryContainer> container)
{
    // An opening under way is dropped even if the container turns out to be unchanged, as when
    // none is held and none is given.
    m_opening.reset();
    if (container.get() == m_container.get())
        return;
    m_container = std::move(container);
    Q_EMIT containerChanged();
}

QString HistoryStore::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/com.dunvik.corvane/history.store");
}

QString HistoryStore::openStandardContainer()
{
    QString error;
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(standardFilePath(), &error);
    if (!container)
        return openFailure + error;
    shared().setContainer(std::move(container));
    return {};
}

void HistoryStore::openStandardContainerInBackground()
{
    // A repeated call changes nothing while an opening runs or once a container is held.
    if (m_opening || m_container)
        return;
    m_opening = std::make_unique<HistoryOpening>(standardFilePath());
    connect(m_opening.get(), &HistoryOpening::finished, this, &HistoryStore::finishOpening);
    m_opening->start();
}

void HistoryStore::finishOpening()
{
    // The container and the error text are both fetched before the opening is let go.
    std::unique_ptr<HistoryContainer> container = m_opening->takeContainer();
    const QString error = container ? QString() : openFailure + m_opening->error();
    // This slot runs from a signal of that object, so deleting it directly would destroy the
    // sender during its own call. Releasing it here also makes isOpening() false before any signal
    // goes out.
    m_opening.release()->deleteLater();
    const QList<HistoryRecord> waiting = std::exchange(m_waiting, {});
    if (!container) {
        if (!waiting.isEmpty())
            qCWarning(lcCore, "[Corvane] %lld results could not be kept in the history.", qint64(waiting.size()));
        Q_EMIT openFinished(error);
        return;
    }
    // Saved before the lists see the store, so they show these records at once.
    for (const HistoryRecord &record : waiting)
        container->insert(record);
    QString saveError;
    // A failed save is only logged: the container is taken over all the same, and openFinished()
    // still carries an empty text.
    if (!container->save(&saveError))
        qCWarning(lcCore, "[Corvane] Could not save the history: %s", qUtf8Printable(saveError));
    m_container = std::move(container);
    Q_EMIT containerChanged();
    if (std::exchange(m_migrationWaiting, false))
        migrateLegacyHistory();
    Q_EMIT openFinished(error);
}

void HistoryStore::store(const HistoryRecord &record)
{
    if (!m_container) {
        if (m_opening)
            m_waiting.append(record);
        return;
    }
    m_container->insert(record);
    m_container->saveInBackground();
}

void HistoryStore::migrateLegacyHistory()
{
    if (!m_container) {
        // The request is remembered only while an opening is under way; otherwise it is dropped,
        // and a later call has to ask again.
        m_migrationWaiting = m_opening != nullptr;
        return;
    }
    const std::optional<QByteArray> legacy = Preferences::shared().data(PreferenceKeys::legacyHistory);
    if (!legacy)
        return;
    const std::optional<QList<HistoryItem>> items = JsonCoding::decodeList<HistoryItem>(*legacy);
    if (!items)
        return;

    // Counted before the inserts, so that a rollback drops only the moved records: with 2 records
    // pending and 30 moved, it goes back to 2.
    const qsizetype alreadyPending = m_container->pendingCount();
    for (const HistoryItem &item : *items)
        m_container->insert(item.isGrammar() ? HistoryRecord(*item.grammar()) : HistoryRecord(*item.translation()));
    QString error;
    if (!m_container->save(&error)) {
        // Keeping the key and dropping the moved records lets the next run move them exactly once.
        m_container->rollback(alreadyPending);
        qCWarning(lcCore,
                  "[Corvane] Could not move the old history into the history store (%s); it stays in the preferences.",
                  qUtf8Printable(error));
        return;
    }
    // Comes last, because until the save has succeeded the preferences hold the only stored copy.
    Preferences::shared().remove(PreferenceKeys::legacyHistory);
}
