#include "VoiceMemberMoves.h"

#include "ChannelLayoutEditor.h"
#include "ServersStore.h"

#include "ClientContext.h"

namespace velmora::messaging {

VoiceMemberMoves::VoiceMemberMoves(core::ClientContext& client, ServersStore& store, ChannelLayoutEditor& layout,
                                   QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_layout(layout)
{
}

QString VoiceMemberMoves::serverOf(const QString& channelId) const
{
    const Channel* channel = m_store.channel(channelId);
    return channel ? channel->serverId : QString();
}

bool VoiceMemberMoves::canDrag(const QString& channelId, const QString& userId, bool isBot) const
{
    if (isBot || userId.isEmpty() || !m_pendingUserId.isEmpty() || m_layout.reordering() || !m_rule)
        return false;
    const Channel* channel = m_store.channel(channelId);
    if (!channel || channel->type != QLatin1String("voice"))
        return false;
    return m_rule(channel->serverId, userId);
}

bool VoiceMemberMoves::begin(const QString& channelId, const QString& userId, const QString& label, bool isBot,
                             const QPointF& pointer)
{
    if (!canDrag(channelId, userId, isBot))
        return false;
    m_userId = userId;
    m_label = label;
    m_sourceChannelId = channelId;
    m_targetChannelId.clear();
    m_pointer = pointer;
    Q_EMIT dragChanged();
    Q_EMIT pointerChanged();
    return true;
}

void VoiceMemberMoves::movePointer(const QPointF& pointer)
{
    if (!dragging() || pointer == m_pointer)
        return;
    m_pointer = pointer;
    Q_EMIT pointerChanged();
}

void VoiceMemberMoves::hover(const QString& channelId)
{
    if (!dragging())
        return;
    QString target;
    const Channel* channel = m_store.channel(channelId);
    if (channel && channel->type == QLatin1String("voice") && channelId != m_sourceChannelId
        && channel->serverId == serverOf(m_sourceChannelId))
        target = channelId;
    if (target == m_targetChannelId)
        return;
    m_targetChannelId = target;
    Q_EMIT dragChanged();
}

void VoiceMemberMoves::cancel()
{
    if (!dragging())
        return;
    m_userId.clear();
    m_label.clear();
    m_sourceChannelId.clear();
    m_targetChannelId.clear();
    Q_EMIT dragChanged();
}

void VoiceMemberMoves::drop()
{
    if (!dragging())
        return;
    const QString userId = m_userId;
    const QString target = m_targetChannelId;
    const QString serverId = serverOf(m_sourceChannelId);
    cancel();
    if (target.isEmpty() || serverId.isEmpty() || !m_pendingUserId.isEmpty())
        return;
    m_pendingUserId = userId;
    Q_EMIT pendingChanged();
    m_client.api()
        .servers.moveMemberVoiceChannel(serverId, userId, target)
        .then(this, [this] {
            m_pendingUserId.clear();
            Q_EMIT pendingChanged();
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_pendingUserId.clear();
            Q_EMIT pendingChanged();
            m_client.toastError(failure, QStringLiteral("moderation.moveMemberFailed"));
        });
}

} // namespace velmora::messaging
