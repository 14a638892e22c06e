/*
 * Settles a check with its first claim; later ones are dropped.
 */
#include "ReplayStore.h"

void ReplayCheck::answer(Claim claim)
{
    if (m_answered)
        return;
    m_answered = true;
    m_result = claim;
    Q_EMIT answered(claim);
}
