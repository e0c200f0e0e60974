/*
 * Opens and closes the member popout by filling or clearing its four fields; every open and every
 * actual close emit popoutChanged once, and only opening raises the generation.
 */
#include "MemberPopoutStore.h"

namespace velmora::messaging {

void MemberPopoutStore::openPopout(const QString& serverId, const QString& userId, const QRectF& anchorRect,
                                   const QString& source)
{
    if (serverId.isEmpty() || userId.isEmpty())
        return;
    m_serverId = serverId;
    m_userId = userId;
    m_anchorRect = anchorRect;
    m_source = source;
    ++m_generation;
    Q_EMIT popoutChanged();
}

void MemberPopoutStore::closePopout()
{
    // Already closed: no second signal.
    if (m_userId.isEmpty())
        return;
    m_serverId.clear();
    m_userId.clear();
    m_anchorRect = {};
    m_source.clear();
    Q_EMIT popoutChanged();
}

} // namespace velmora::messaging
