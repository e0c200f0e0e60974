#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

namespace velmora::devserver {

class AuthEndpoints;
class EmojiEndpoints;
class ReactionEndpoints;
class ConversationEndpoints;
class ConversationMessageEndpoints;
class FriendEndpoints;
class UserEndpoints;
class InviteEndpoints;
class WebPages;
class MessageActionEndpoints;
class MessageEndpoints;
class ModerationEndpoints;
class NotificationEndpoints;
class ServerEndpoints;
class StorageEndpoints;
class VoiceEndpoints;

// The whole local service in one object: storage, tokens, permissions, the REST API under /api,
// the storage endpoints under /storage and the hub under /hubs/chat, listening on 127.0.0.1 only.
class DevServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit DevServer(DevServerConfig config, QObject *parent = nullptr);
    ~DevServer() override;

    // Opens the data directory, seeds an empty database when asked, and starts listening.
    bool start(QString *error);
    quint16 port() const { return m_port; }
    const QString &origin() const { return m_services.origin; }
    Services &services() { return m_services; }
    // LiveKit for voice grants: the embedded relay's ws://127.0.0.1:<port>, or the external server.
    QString livekitUrl() const { return m_services.livekit.url; }
    // An access token for identity (the user id) with display name in room; publishSources limits
    // what may be published (empty: nothing).
    QString mintLivekitToken(const QString &identity, const QString &name, const QString &room,
                             const QStringList &publishSources = {QStringLiteral("microphone"), QStringLiteral("screen_share"),
                                                                  QStringLiteral("screen_share_audio")}) const
    {
        return m_services.livekit.mint(identity, name, room, publishSources);
    }
    // Sign-in names and passwords of the seeded accounts (empty when nothing was seeded now).
    const QStringList &seededCredentials() const { return m_seededCredentials; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    HttpResponse dispatch(HttpRequest &request);
    QString requireUser(const HttpRequest &request, bool allowQueryToken);
    bool loadSigningKey(QString *error);
    bool setUpLivekit(QString *error);
    static void write(QHttpServerResponder &responder, const HttpResponse &response);

    // Answers on one connection leave in the order their requests came, also when an earlier one
    // is deferred: later answers wait behind it.
    struct QueuedAnswer
    {
        quint64 serial = 0;
        QHttpServerResponder responder;
        std::optional<HttpResponse> response;
    };
    void queueAnswer(const QHttpServerRequest &request, QTcpSocket *socket, HttpResponse response, const QByteArray &logLine);
    void deliver(QTcpSocket *socket, quint64 serial, HttpResponse response);
    void flush(QTcpSocket *socket);

    Services m_services;
    quint16 m_port = 0;
    QByteArray m_signingKey;
    QStringList m_seededCredentials;
    HttpRouter m_apiRouter;  // paths below /api
    HttpRouter m_rootRouter; // everything else (storage)
    std::unique_ptr<AuthEndpoints> m_auth;
    std::unique_ptr<EmojiEndpoints> m_emojis;
    std::unique_ptr<ReactionEndpoints> m_reactions;
    std::unique_ptr<ServerEndpoints> m_servers;
    std::unique_ptr<ModerationEndpoints> m_moderation;
    std::unique_ptr<MessageEndpoints> m_messages;
    std::unique_ptr<StorageEndpoints> m_storage;
    std::unique_ptr<InviteEndpoints> m_invites;
    std::unique_ptr<WebPages> m_webPages;
    std::unique_ptr<MessageActionEndpoints> m_messageActions;
    std::unique_ptr<VoiceEndpoints> m_voice;
    std::unique_ptr<FriendEndpoints> m_friends;
    std::unique_ptr<UserEndpoints> m_users;
    std::unique_ptr<ConversationEndpoints> m_conversations;
    std::unique_ptr<ConversationMessageEndpoints> m_conversationMessages;
    std::unique_ptr<NotificationEndpoints> m_notifications;
    std::unordered_map<QTcpSocket *, std::deque<QueuedAnswer>> m_queues; // sockets with answers waiting
    quint64 m_nextSerial = 0;
    bool m_shuttingDown = false;
};

} // namespace velmora::devserver
