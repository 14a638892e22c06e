/*
 * Changes to the bindings or to the suspended flag end in reapply(), which hands the desktop's
 * apply() the full list of wanted combinations and turns its refusals into failures per id.
 * m_failed carries the last result over, so the signals tell only what is new.
 */
#include "platform/GlobalShortcuts.h"

void GlobalShortcuts::bind(int id, const Combination &combination)
{
    m_bindings.insert(id, combination);
    reapply();
}

void GlobalShortcuts::unbind(int id)
{
    if (m_bindings.remove(id))
        reapply();
}

void GlobalShortcuts::unbindAll()
{
    m_bindings.clear();
    reapply();
}

void GlobalShortcuts::setSuspended(bool suspended)
{
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    reapply();
}

QSet<int> GlobalShortcuts::failedIds() const
{
    return QSet<int>(m_failed.keyBegin(), m_failed.keyEnd());
}

std::optional<qint64> GlobalShortcuts::keyCodeForScanCode(quint32) const
{
    return std::nullopt;
}

void GlobalShortcuts::reapply()
{
    QList<Combination> wanted;
    if (!m_suspended) {
        for (const Combination &combination : std::as_const(m_bindings)) {
            // Equality ignores modifier bits outside the stored four, so combinations differing
            // only there are also asked for once.
            if (!wanted.contains(combination))
                wanted.append(combination);
        }
    }
    const QList<QPair<Combination, QString>> refused = apply(wanted);

    // While suspended nothing is wanted, so earlier failures stand until the next attempt.
    if (m_suspended)
        return;
    QHash<int, Combination> failed;
    QList<QPair<int, QString>> newlyFailed;
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        // One refusal fails each id bound to that combination.
        for (const auto &[combination, message] : refused) {
            if (combination == it.value()) {
                failed.insert(it.key(), combination);
                // Reported once per refused combination, not at every later attempt.
                const auto known = m_failed.constFind(it.key());
                if (known == m_failed.cend() || !(*known == combination))
                    newlyFailed.append({it.key(), message});
                break;
            }
        }
    }
    // Must run before m_failed is replaced. An id that fails again with another combination leaves
    // the set of ids equal, so newlyFailed counts as well.
    const bool changed = QSet<int>(failed.keyBegin(), failed.keyEnd()) != failedIds() || !newlyFailed.isEmpty();
    // Stored before the signals, so a slot calling failedIds() sees the new state.
    m_failed = failed;
    for (const auto &[id, message] : newlyFailed)
        Q_EMIT bindingFailed(id, message);
    if (changed)
        Q_EMIT failedIdsChanged();
}
