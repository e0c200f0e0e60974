#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QWebSocket;
QT_END_NAMESPACE

namespace velmora::devserver {

// The realtime hub at /hubs/chat: SignalR negotiation (version 1), the WebSockets transport and
// the JSON hub protocol (records end with 0x1E). Each connection belongs to one user and joins
// groups named "server:<id>", "channel:<id>" and "conversation:<id>"; the REST endpoints publish
// their events to groups through sendToGroups().
class ChatHub : public QObject
{
    Q_OBJECT

public:
    explicit ChatHub(Services &services, QObject *parent = nullptr);
    ~ChatHub() override;

    // POST /hubs/chat/negotiate for an authenticated user.
    HttpResponse negotiate(const HttpRequest &request, const QString &userId);
    // A WebSocket upgraded by the HTTP server (any path; others are refused here).
    void acceptSocket(std::unique_ptr<QWebSocket> socket);

    // Sends one server event to every connection in any of the groups (once per connection).
    // A filter, when given, is asked once per distinct user; excludeUserId skips that user.
    void sendToGroups(const QStringList &groups, const QString &target, const QJsonArray &arguments,
                      const std::function<bool(const QString &userId)> &filter = {},
                      const QString &excludeUserId = {});
    void sendToUser(const QString &userId, const QString &target, const QJsonArray &arguments);
    // One event to every connection of the given users (each connection once).
    void sendToUsers(const QSet<QString> &userIds, const QString &target, const QJsonArray &arguments);
    // One event per connection in the group, built for that connection's user (events whose
    // payload differs per reader, such as "reacted by me" marks); users the builder answers an
    // empty array for are skipped.
    void sendToGroupPerUser(const QString &group, const QString &target,
                            const std::function<QJsonArray(const QString &userId)> &arguments);
    // The same over several groups: a connection in more than one gets the frame once; an empty
    // argument list skips the user.
    void sendToGroupsPerUser(const QStringList &groups, const QString &target,
                             const std::function<QJsonArray(const QString &userId)> &arguments);
    // Takes every connection of the user out of the given groups (a user who left a server).
    void removeUserFromGroups(const QString &userId, const QStringList &groups);
    // Drops a group entirely (a deleted server or channel).
    void dropGroup(const QString &group);

    // Ends every connection of the user with a Close message; with allowReconnect the clients
    // reconnect on their own (what a service restarting a node does).
    void disconnectUser(const QString &userId, const QString &error, bool allowReconnect);
    // While refused, negotiation answers 503 (a service in maintenance): clients cannot reconnect.
    void setNegotiationRefused(bool refused) { m_negotiationRefused = refused; }
    // A platform administrator's ban: the account is marked banned, its connections are told
    // (PlatformAccessRevoked) and closed without reconnection.
    void revokePlatformAccess(const QString &userId);
    // A server ban changed: the server's members and the user learn it (ServerBanStateChanged);
    // an active ban takes the user's connections out of the server's groups.
    void publishServerBan(const QString &serverId, const QString &userId, bool isActive);
    // Who may join a conversation's group; conversations are kept by whoever installs this.
    void setConversationAccess(std::function<bool(const QString &userId, const QString &conversationId)> access)
    {
        m_conversationAccess = std::move(access);
    }

    const QSet<QString> &onlineUsers() const { return m_onlineUsers; }
    int connectionCount() const { return m_connections.size(); }

    // The identity of a bearer token: the user id, or empty when the token or its user is not
    // accepted (unknown user, platform ban).
    QString authenticate(const QString &accessToken) const;

    static QString serverGroup(const QString &id) { return QStringLiteral("server:") + id; }
    static QString channelGroup(const QString &id) { return QStringLiteral("channel:") + id; }
    static QString conversationGroup(const QString &id) { return QStringLiteral("conversation:") + id; }

    // Tells the user's server groups (PresenceChanged) and friends (FriendPresenceChanged) the
    // status others now see.
    void publishPresence(const QString &userId, const QString &status);

Q_SIGNALS:
    // The user's last hub connection ended: he has no live client any more (what lives only as
    // long as a client, like a seat in a voice channel, ends with it). Receivers may throw the
    // service's storage errors; the hub logs them.
    void lastConnectionClosed(const QString &userId);

private:
    struct Connection;
    void onText(Connection *connection, const QByteArray &data);
    void handleRecord(Connection *connection, const QByteArray &record);
    void handleInvocation(Connection *connection, const QJsonObject &message);
    void completeHandshake(Connection *connection, const QJsonObject &request);
    void send(Connection *connection, const QJsonObject &message);
    void sendRaw(Connection *connection, const QString &frame);
    void closeWithError(Connection *connection, const QString &error);
    void dropConnection(Connection *connection);
    void sweep();

    // Hub methods; each throws QString (the error text) to fail the invocation.
    void joinServer(Connection *connection, const QString &serverId);
    QSet<QString> channelPermissionsOf(Connection *connection, const QString &channelId, QString *serverId = nullptr);
    void joinChannel(Connection *connection, const QString &channelId);
    void startTyping(Connection *connection, const QString &channelId);
    void addToGroup(Connection *connection, const QString &group);
    void removeFromGroup(Connection *connection, const QString &group);

    struct Pending
    {
        QString userId;
        QString connectionId;
        qint64 expiresAt;
    };

    Services &m_services;
    QHash<QString, Pending> m_pending; // negotiated connection token -> who may attach
    QHash<Connection *, std::shared_ptr<Connection>> m_connections;
    QHash<QString, QSet<Connection *>> m_groups;
    QHash<QString, int> m_userConnections; // user id -> live connections after handshake
    QSet<QString> m_onlineUsers;
    QTimer m_sweepTimer;
    bool m_negotiationRefused = false;
    std::function<bool(const QString &, const QString &)> m_conversationAccess;
};

} // namespace velmora::devserver
