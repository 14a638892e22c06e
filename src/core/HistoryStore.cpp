#include "core/HistoryStore.h"
#include "core/CoreLog.h"

#include "core/PreferenceKeys.h"
#include "core/JsonCoding.h"
#include "platform/Preferences.h"

#include <QStandardPaths>


void HistoryStore::setContainer(std::unique_ptr<HistoryContainer> container)
{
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
        return QStringLiteral("Failed to create ModelContainer: ") + error;
    shared().setContainer(std::move(container));
    return {};
}

void HistoryStore::store(const HistoryRecord &record)
{
    if (!m_container)
        return;
    m_container->insert(record);
    QString error;
    if (!m_container->save(&error))
        qCWarning(lcCore, "[Corvane] Could not save the history: %s", qUtf8Printable(error));
}

void HistoryStore::migrateLegacyHistory()
{
    if (!m_container)
        return;
    const std::optional<QByteArray> legacy = Preferences::shared().data(PreferenceKeys::legacyHistory);
    if (!legacy)
        return;
    const std::optional<QList<HistoryItem>> items = JsonCoding::decodeList<HistoryItem>(*legacy);
    if (!items)
        return;

    const qsizetype alreadyPending = m_container->pendingCount();
    for (const HistoryItem &item : *items)
        m_container->insert(item.isGrammar() ? HistoryRecord(*item.grammar()) : HistoryRecord(*item.translation()));
    QString error;
    if (!m_container->save(&error)) {
        // Keeping the key and dropping the moved records lets the next run move them exactly once.
        m_container->rollback(alreadyPending);
        qCWarning(lcCore, "[Corvane] Could not move the old history into the history store (%s); it stays in the preferences.",
                 qUtf8Printable(error));
        return;
    }
    Preferences::shared().remove(PreferenceKeys::legacyHistory);
}

std::optional<QList<HistoryRecord>> HistoryStore::search(const QString &query) const
{
    if (!m_container)
        return std::nullopt;
    return m_container->search(query, searchLimit);
}
