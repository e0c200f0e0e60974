/*
 * Tracks which profile is open; opening raises the generation counter and closing clears both ids.
 */
#include "shell/ProfileModalStore.h"

namespace velmora::core {

void ProfileModalStore::openProfile(const QString& userId, const QString& serverId)
{
    if (userId.isEmpty())
        return;
    m_userId = userId;
    m_serverId = serverId;
    // Raised even when the same user is reopened; closing leaves it unchanged.
    ++m_generation;
    Q_EMIT profileChanged();
}

void ProfileModalStore::closeProfile()
{
    if (m_userId.isEmpty())
        return;
    m_userId.clear();
    m_serverId.clear();
    Q_EMIT profileChanged();
}

void ProfileModalStore::openOwnProfile()
{
    // Does nothing until a target provider is set.
    if (!m_ownTarget)
        return;
    const auto [userId, serverId] = m_ownTarget();
    openProfile(userId, serverId);
}

} // namespace velmora::core
