#pragma once

#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class ChannelLayoutEditor;
class ServersStore;

// Moving members between voice channels by dragging a voice user of the channel sidebar onto
// another voice channel of the same server. A drag is offered only for members the user may move
// (the rule comes from the administration module; without it nobody is movable), never for bots,
// and not while another move is pending or the channel order is being saved. The moved client
// follows the service's move event on its own.
class VoiceMemberMoves : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dragging READ dragging NOTIFY dragChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY dragChanged)
    Q_PROPERTY(QString label READ label NOTIFY dragChanged)
    Q_PROPERTY(QString sourceChannelId READ sourceChannelId NOTIFY dragChanged)
    // The voice channel under the pointer that would take the member ("" when none).
    Q_PROPERTY(QString targetChannelId READ targetChannelId NOTIFY dragChanged)
    // The pointer in window coordinates while dragging.
    Q_PROPERTY(QPointF pointer READ pointer NOTIFY pointerChanged)
    // The member whose move call runs ("" when none).
    Q_PROPERTY(QString pendingUserId READ pendingUserId NOTIFY pendingChanged)

public:
    // Whether the signed-in user may move `userId` in `serverId`.
    using MoveRule = std::function<bool(const QString& serverId, const QString& userId)>;

    VoiceMemberMoves(core::ClientContext& client, ServersStore& store, ChannelLayoutEditor& layout,
                     QObject* parent = nullptr);

    void setMoveRule(MoveRule rule) { m_rule = std::move(rule); }

    bool dragging() const { return !m_userId.isEmpty(); }
    QString userId() const { return m_userId; }
    QString label() const { return m_label; }
    QString sourceChannelId() const { return m_sourceChannelId; }
    QString targetChannelId() const { return m_targetChannelId; }
    QPointF pointer() const { return m_pointer; }
    QString pendingUserId() const { return m_pendingUserId; }

    // Whether a drag of `userId` out of the voice channel `channelId` may start now.
    Q_INVOKABLE bool canDrag(const QString& channelId, const QString& userId, bool isBot) const;
    // The drag passed its threshold: false (and nothing starts) when canDrag does not hold.
    Q_INVOKABLE bool begin(const QString& channelId, const QString& userId, const QString& label, bool isBot,
                           const QPointF& pointer);
    Q_INVOKABLE void movePointer(const QPointF& pointer);
    // The channel under the pointer: kept only when it is another voice channel of the server.
    Q_INVOKABLE void hover(const QString& channelId);
    // Releasing: over a target the move is asked for; elsewhere the drag ends without change.
    Q_INVOKABLE void drop();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void dragChanged();
    void pointerChanged();
    void pendingChanged();

private:
    QString serverOf(const QString& channelId) const;

    core::ClientContext& m_client;
    ServersStore& m_store;
    ChannelLayoutEditor& m_layout;
    MoveRule m_rule;
    QString m_userId;
    QString m_label;
    QString m_sourceChannelId;
    QString m_targetChannelId;
    QPointF m_pointer;
    QString m_pendingUserId;
};

} // namespace velmora::messaging
