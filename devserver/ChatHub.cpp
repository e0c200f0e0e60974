/*
 * Runs a WebSocket hub that speaks a JSON text protocol in which every record ends with a
 * record-separator byte. negotiate stores a short-lived pending entry; acceptSocket checks the
 * upgrade against it or against a bearer token and creates a Connection; onText splits incoming
 * bytes into records for handleRecord. The first record on a connection must be the handshake.
 * After it, invocations join or leave named groups and trigger typing broadcasts. m_groups maps
 * each group to its connections and must mirror each Connection's own groups set, while per-user
 * counts of handshaken connections drive online and offline presence. A one-second sweep expires
 * pending entries, enforces the handshake and idle timeouts and sends keep-alive pings.
 */
#include "ChatHub.h"

#include "ApiError.h"
#include "Database.h"
#include "PasswordHasher.h"
#include "Permissions.h"
#include "SocialGraph.h"
#include "TokenService.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcHub, "velmora.devserver.hub", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Ends every record in both directions: onText splits on it and frame appends it.
constexpr char kRecordSeparator = '\x1e';
constexpr qint64 kKeepAliveMs = 15000;     // send a Ping after this long without sending
constexpr qint64 kClientTimeoutMs = 30000; // drop a client that sent nothing for this long
// Measured from openedAt: sweep closes a socket that has not finished the handshake after this
// long.
constexpr qint64 kHandshakeTimeoutMs = 15000;
// In seconds and compared with TokenService::now(), unlike the millisecond values above.
constexpr qint64 kNegotiateTtlSeconds = 60;

// In handleRecord only Invocation, StreamInvocation and Close lead to any action. Ping,
// CancelInvocation, Completion and StreamItem are accepted and ignored.
enum MessageType { Invocation = 1, StreamItem = 2, Completion = 3, StreamInvocation = 4, CancelInvocation = 5, Ping = 6, Close = 7 };

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString frame(const QJsonObject &message)
{
    // Compact JSON followed by the separator. For example, {"type":6} becomes 10 characters plus
    // the separator, 11 in all.
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)) + QChar(kRecordSeparator);
}

QString hubError(const QString &target, const QString &reason)
{
    // Builds the error text of a failed invocation's Completion. The join and typing helpers throw
    // their reasons as QString.
    return QStringLiteral("An unexpected error occurred invoking '%1' on the server. HubException: %2").arg(target, reason);
}

// Runs work that reaches the database from a socket or timer callback. Nothing may leave such a
// callback by exception (the event loop cannot carry it and the process would end), so a storage
// failure is logged and reported as false; the caller decides what the peer is told.
template<typename Work>
bool guarded(const char *what, Work &&work)
{
    try {
        work();
        return true;
    } catch (const ApiError &error) {
        qCWarning(lcHub) << what << "failed:" << error.message;
    } catch (const QString &reason) {
        qCWarning(lcHub) << what << "failed:" << reason;
    } catch (const std::exception &exception) {
        qCWarning(lcHub) << what << "failed:" << exception.what();
    }
    return false;
}
} // namespace

// Per-socket state, owned by a shared_ptr in m_connections and keyed by its own address. closing
// marks a connection that is shutting down, so its further records are ignored and most sends skip
// it. buffer keeps the bytes after the last separator. The three timestamps feed sweep.
struct ChatHub::Connection
{
    QWebSocket *socket = nullptr;
    QString userId;
    QString connectionId;
    bool handshaken = false;
    bool closing = false;
    QByteArray buffer;
    QSet<QString> groups;
    qint64 openedAt = 0;
    qint64 lastReceived = 0;
    qint64 lastSent = 0;
};

ChatHub::ChatHub(Services &services, QObject *parent) : QObject(parent), m_services(services)
{
    // The sweep runs every second for as long as the hub exists.
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ChatHub::sweep);
    m_sweepTimer.start();
}

ChatHub::~ChatHub()
{
    for (auto &connection : m_connections) {
        // The signals are disconnected first, so abort cannot reach dropConnection on a hub that
        // is being destroyed.
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection->socket;
    }
}

QString ChatHub::authenticate(const QString &accessToken) const
{
    // Returns an empty id when the token does not verify, when no user row exists (invalid scalar)
    // or when the user is platform-banned. The query can throw, so socket callers wrap this in
    // guarded.
    const QString userId = m_services.tokens->verifyAccessToken(accessToken);
    if (userId.isEmpty())
        return {};
    const QVariant banned =
        m_services.db->scalar(QStringLiteral("SELECT platform_banned FROM users WHERE id = ?"), {userId});
    if (!banned.isValid() || banned.toInt() != 0)
        return {};
    return userId;
}

HttpResponse ChatHub::negotiate(const HttpRequest &request, const QString &userId)
{
    // While m_negotiationRefused is set, every negotiation answers 503 and no pending entry is
    // created.
    if (m_negotiationRefused)
        return HttpResponse::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("service.unavailable")},
                                              {QStringLiteral("message"), QStringLiteral("The service is in maintenance.")}},
                                  503);
    const int requested = request.query.queryItemValue(QStringLiteral("negotiateVersion")).toInt();
    // The requested version is clamped: a missing or unparsable value gives 0, and 5 becomes 1.
    const int version = qBound(0, requested, 1);
    // 16 random bytes encode to 22 base64url characters without padding; the 24-byte token below
    // encodes to 32.
    const QString connectionId = QString::fromLatin1(PasswordHasher::randomBytes(16).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QString token = QString::fromLatin1(PasswordHasher::randomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // Version 0 clients attach with the connection id itself.
    m_pending.insert(version >= 1 ? token : connectionId,
                     Pending{userId, connectionId, TokenService::now() + kNegotiateTtlSeconds});
    // Only the WebSockets transport is offered. connectionToken is added only for version 1.
    QJsonObject answer{{QStringLiteral("connectionId"), connectionId},
                       {QStringLiteral("negotiateVersion"), version},
                       {QStringLiteral("availableTransports"),
                        QJsonArray{QJsonObject{{QStringLiteral("transport"), QStringLiteral("WebSockets")},
                                               {QStringLiteral("transferFormats"),
                                                QJsonArray{QStringLiteral("Text"), QStringLiteral("Binary")}}}}}};
    if (version >= 1)
        answer.insert(QStringLiteral("connectionToken"), token);
    return HttpResponse::json(answer);
}

void ChatHub::acceptSocket(std::unique_ptr<QWebSocket> owned)
{
    // Ownership moves into Qt's parent-child tree, so every refusal below must end with
    // deleteLater.
    QWebSocket *socket = owned.release();
    socket->setParent(this);
    const QUrl url = socket->requestUrl();
    QString path = url.path();
    // Trailing slashes are stripped, so "/hubs/chat/" is accepted.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path != QLatin1String("/hubs/chat")) {
        qCInfo(lcHub) << "refused a WebSocket on an unknown path" << path;
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Not Found"));
        socket->deleteLater();
        return;
    }
    const QUrlQuery query(url);
    QString bearer = QString::fromLatin1(socket->request().rawHeader("Authorization"));
    // The Authorization header wins. The access_token query value is used only when no Bearer
    // header was sent.
    bearer = bearer.startsWith(QLatin1String("Bearer ")) ? bearer.mid(7).trimmed() : QString();
    if (bearer.isEmpty())
        bearer = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);

    QString userId;
    QString connectionId;
    // id is the key written by negotiate: the connection token for version 1, or the connection id
    // for version 0.
    const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    if (!id.isEmpty()) {
        const auto pending = m_pending.constFind(id);
        // An expired entry is refused even if sweep has not removed it yet.
        if (pending == m_pending.constEnd() || pending->expiresAt < TokenService::now()) {
            qCInfo(lcHub) << "refused a WebSocket with an unknown connection token";
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No Connection with that ID"));
            socket->deleteLater();
            return;
        }
        userId = pending->userId;
        connectionId = pending->connectionId;
        // The entry is removed as soon as it is read, so one negotiation admits at most one
        // socket.
        m_pending.remove(id);
        // A token sent along with the upgrade must belong to the same user.
        if (!bearer.isEmpty() && !guarded("authenticating a hub connection", [&] {
                if (authenticate(bearer) != userId)
                    userId.clear();
            }))
            userId.clear();
    } else {
        // Clients that skip negotiation attach directly with their token.
        if (!bearer.isEmpty() && !guarded("authenticating a hub connection", [&] { userId = authenticate(bearer); }))
            userId.clear();
        // A client that attaches directly gets a new connection id that negotiate never issued.
        connectionId = QString::fromLatin1(PasswordHasher::randomBytes(16).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    // Reached when no token came with a direct attach, when the token failed or belonged to
    // another user, or when authenticate threw.
    if (userId.isEmpty()) {
        qCInfo(lcHub) << "refused an unauthenticated WebSocket";
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unauthorized"));
        socket->deleteLater();
        return;
    }

    // The transport limit is a backstop against memory exhaustion; the protocol limit
    // (maxHubMessageBytes) is checked per record and answered with a Close message.
    socket->setMaxAllowedIncomingMessageSize(quint64(m_services.config.maxHubMessageBytes) * 8);
    // With maxHubMessageBytes at 32768, the transport accepts messages and frames of up to 262144
    // bytes.
    socket->setMaxAllowedIncomingFrameSize(quint64(m_services.config.maxHubMessageBytes) * 8);

    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->userId = userId;
    connection->connectionId = connectionId;
    // All three clocks start together, so the handshake timeout and the idle timeout both count
    // from accept.
    connection->openedAt = connection->lastReceived = connection->lastSent = nowMs();
    // The raw pointer is the map key and is captured by the lambdas below. onText looks it up in
    // m_connections again before using it.
    Connection *raw = connection.get();
    m_connections.insert(raw, connection);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString &text) { onText(raw, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray &data) { onText(raw, data); });
    // This is the only path that removes a Connection from m_connections.
    connect(socket, &QWebSocket::disconnected, this, [this, raw] { dropConnection(raw); });
    qCDebug(lcHub) << "connection" << connectionId << "opened";
}

void ChatHub::onText(Connection *connection, const QByteArray &data)
{
    // A record that closes the socket can drop the connection from the table while it is handled.
    const std::shared_ptr<Connection> keep = m_connections.value(connection);
    if (!keep || connection->closing)
        return;
    // Any data resets the idle clock, even part of a record.
    connection->lastReceived = nowMs();
    connection->buffer.append(data);
    const int limit = m_services.config.maxHubMessageBytes;
    qsizetype start = 0;
    for (;;) {
        // Complete records are cut out and handled in order, and start tracks the first unconsumed
        // byte. For input "A", separator, "B", record A is handled, start becomes 2, and "B" stays
        // buffered.
        const qsizetype end = connection->buffer.indexOf(kRecordSeparator, start);
        if (end < 0)
            break;
        const QByteArray record = connection->buffer.mid(start, end - start);
        start = end + 1;
        // A complete record over the limit closes the connection before it is parsed.
        // closeWithError clears the rest of the buffer.
        if (record.size() > limit) {
            closeWithError(connection, QStringLiteral("Message exceeded the maximum size of %1 bytes.").arg(limit));
            return;
        }
        handleRecord(connection, record);
        // A record can set closing (a failed handshake, a Close message, a protocol error). Any
        // later records in the same data are then dropped.
        if (connection->closing)
            return;
    }
    connection->buffer.remove(0, start);
    // An unterminated tail already longer than the limit can never become an acceptable record, so
    // the connection closes without waiting for the separator.
    if (connection->buffer.size() > limit)
        closeWithError(connection, QStringLiteral("Message exceeded the maximum size of %1 bytes.").arg(limit));
}

void ChatHub::handleRecord(Connection *connection, const QByteArray &record)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(record, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcHub) << "malformed hub record from connection" << connection->connectionId << ":"
                         << (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                          : QStringLiteral("not an object"));
        // Before the handshake, the error goes out as a handshake response object, not as a Close
        // message, because the peer is not yet speaking the message protocol.
        if (!connection->handshaken) {
            sendRaw(connection, frame(QJsonObject{{QStringLiteral("error"), QStringLiteral("Handshake request is not valid JSON.")}}));
            connection->closing = true;
            connection->socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Invalid handshake"));
            return;
        }
        closeWithError(connection, QStringLiteral("Connection closed with an error. InvalidDataException: the message is not a valid JSON object."));
        return;
    }
    const QJsonObject message = document.object();
    // The first well-formed record is always treated as the handshake.
    if (!connection->handshaken) {
        completeHandshake(connection, message);
        return;
    }
    const QJsonValue type = message.value(QStringLiteral("type"));
    if (!type.isDouble()) {
        closeWithError(connection, QStringLiteral("Connection closed with an error. InvalidDataException: missing required property 'type'."));
        return;
    }
    switch (type.toInt()) {
    case Invocation:
        handleInvocation(connection, message);
        break;
    case StreamInvocation: {
        const QString id = message.value(QStringLiteral("invocationId")).toString();
        // Streaming is refused for each call with a Completion error, and the connection stays
        // open. A StreamInvocation without an invocationId gets no reply.
        if (!id.isEmpty())
            send(connection, QJsonObject{{QStringLiteral("type"), Completion},
                                         {QStringLiteral("invocationId"), id},
                                         {QStringLiteral("error"), QStringLiteral("Streaming methods are not offered by this hub.")}});
        break;
    }
    // A client Ping needs nothing more here: onText has already updated lastReceived.
    case Ping:
    case CancelInvocation:
    case Completion:
    case StreamItem:
        break;
    case Close:
        // A client Close ends the connection normally, with no reply message.
        connection->closing = true;
        connection->socket->close(QWebSocketProtocol::CloseCodeNormal);
        break;
    default:
        // Later protocol versions add message types; ignoring them is what the official peers do.
        qCDebug(lcHub) << "ignored hub message of type" << type.toInt();
        break;
    }
}

void ChatHub::completeHandshake(Connection *connection, const QJsonObject &request)
{
    const QString protocol = request.value(QStringLiteral("protocol")).toString();
    const QJsonValue version = request.value(QStringLiteral("version"));
    QString error;
    // Only the first failure is reported: a hub message instead of a handshake, then a protocol
    // other than "json", then a version outside 1 to 2.
    if (request.contains(QStringLiteral("type")))
        error = QStringLiteral("Expected a handshake request, got a hub message.");
    else if (protocol != QLatin1String("json"))
        error = QStringLiteral("Requested protocol '%1' is not available.").arg(protocol);
    else if (!version.isDouble() || version.toInt() < 1 || version.toInt() > 2)
        error = QStringLiteral("The server does not support version %1 of the 'json' protocol.").arg(version.toInt());
    if (!error.isEmpty()) {
        qCInfo(lcHub) << "handshake refused:" << error;
        sendRaw(connection, frame(QJsonObject{{QStringLiteral("error"), error}}));
        connection->closing = true;
        connection->socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Handshake failed"));
        return;
    }
    connection->handshaken = true;
    // An empty JSON object followed by the separator signals that the handshake succeeded.
    sendRaw(connection, QStringLiteral("{}") + QChar(kRecordSeparator));
    // Only handshaken connections are counted, and dropConnection decrements only for those, so
    // the count stays balanced.
    const int before = m_userConnections.value(connection->userId);
    m_userConnections.insert(connection->userId, before + 1);
    // Only the user's first connection publishes presence, using the stored status: a user who
    // chose dnd comes online as dnd, and an empty status becomes online.
    if (before == 0) {
        m_onlineUsers.insert(connection->userId);
        guarded("announcing a user online", [&] {
            const QString status =
                m_services.db->scalar(QStringLiteral("SELECT status FROM users WHERE id = ?"), {connection->userId}).toString();
            publishPresence(connection->userId, status.isEmpty() ? QStringLiteral("online") : status);
        });
    }
}

void ChatHub::handleInvocation(Connection *connection, const QJsonObject &message)
{
    const QString invocationId = message.value(QStringLiteral("invocationId")).toString();
    const QString target = message.value(QStringLiteral("target")).toString();
    const QJsonValue argumentsValue = message.value(QStringLiteral("arguments"));
    // The Completion carries an error field on failure and none on success. An empty invocationId
    // marks a call the client does not wait for, so nothing is sent.
    auto complete = [&](const QString &error) {
        if (invocationId.isEmpty())
            return; // non-blocking call: nothing goes back
        QJsonObject completion{{QStringLiteral("type"), Completion}, {QStringLiteral("invocationId"), invocationId}};
        if (!error.isEmpty())
            completion.insert(QStringLiteral("error"), error);
        send(connection, completion);
    };
    // A missing target or non-array arguments closes the whole connection. An unknown method or
    // wrong arguments fail only that call.
    if (target.isEmpty() || !argumentsValue.isArray()) {
        closeWithError(connection, QStringLiteral("Connection closed with an error. InvalidDataException: an invocation needs 'target' and 'arguments'."));
        return;
    }
    const QJsonArray arguments = argumentsValue.toArray();
    static const QSet<QString> withId{QStringLiteral("JoinServer"),   QStringLiteral("LeaveServer"),
                                      QStringLiteral("JoinChannel"),  QStringLiteral("LeaveChannel"),
                                      QStringLiteral("JoinConversation"), QStringLiteral("LeaveConversation"),
                                      QStringLiteral("StartTyping"),  QStringLiteral("StartConversationTyping")};
    if (target != QLatin1String("Ping") && !withId.contains(target)) {
        qCInfo(lcHub) << "unknown hub method" << target;
        complete(QStringLiteral("Unknown hub method '%1'").arg(target));
        return;
    }
    // Ping takes no arguments; every other method takes exactly one string id. JoinServer with []
    // completes with "provides 0 argument(s) but target expects 1".
    const int expected = target == QLatin1String("Ping") ? 0 : 1;
    if (arguments.size() != expected || (expected == 1 && !arguments.at(0).isString())) {
        complete(QStringLiteral("Failed to invoke '%1' due to an error on the server. InvalidDataException: "
                                "Invocation provides %2 argument(s) but target expects %3.")
                     .arg(target)
                     .arg(arguments.size())
                     .arg(expected));
        return;
    }
    const QString id = expected ? arguments.at(0).toString() : QString();
    try {
        // Ping does nothing beyond the empty Completion sent at the end.
        if (target == QLatin1String("Ping")) {
        } else if (target == QLatin1String("JoinServer")) {
            joinServer(connection, id);
        } else if (target == QLatin1String("LeaveServer")) {
            // The Leave methods check no permissions. Leaving a group the connection never joined
            // changes nothing.
            removeFromGroup(connection, serverGroup(id));
        } else if (target == QLatin1String("JoinChannel")) {
            joinChannel(connection, id);
        } else if (target == QLatin1String("LeaveChannel")) {
            removeFromGroup(connection, channelGroup(id));
        } else if (target == QLatin1String("StartTyping")) {
            startTyping(connection, id);
        } else if (target == QLatin1String("LeaveConversation")) {
            removeFromGroup(connection, QStringLiteral("conversation:") + id);
        } else if (target == QLatin1String("JoinConversation")) {
            // Conversation access is decided by the m_conversationAccess callback. When none is
            // set, every join is refused.
            if (!m_conversationAccess || !m_conversationAccess(connection->userId, id))
                throw QStringLiteral("Conversation not found.");
            // One conversation group at a time per connection: the conversation in view.
            const QSet<QString> groups = connection->groups;
            for (const QString &group : groups)
                if (group.startsWith(QLatin1String("conversation:")))
                    removeFromGroup(connection, group);
            addToGroup(connection, QStringLiteral("conversation:") + id);
        } else {
            // StartConversationTyping
            if (!m_conversationAccess || !m_conversationAccess(connection->userId, id))
                throw QStringLiteral("Conversation not found.");
            const QSqlRecord user = m_services.db->selectOne(
                QStringLiteral("SELECT username, display_name FROM users WHERE id = ?"), {connection->userId});
            sendToGroups({QStringLiteral("conversation:") + id}, QStringLiteral("ConversationTypingStarted"),
                         QJsonArray{QJsonObject{{QStringLiteral("conversationId"), id},
                                                {QStringLiteral("userId"), connection->userId},
                                                {QStringLiteral("username"), user.value(0).toString()},
                                                {QStringLiteral("displayName"), user.value(1).toString()}}},
                         // Someone who blocked the typist (or was blocked by him) is not told.
                         [this, typist = connection->userId](const QString &reader) {
                             // A SocialGraph is built for each reader check; sendToGroups caches
                             // the answer per user id.
                             return !SocialGraph(*m_services.db).blockedEitherWay(typist, reader);
                         },
                         connection->userId);
        }
    } catch (const QString &reason) {
        // QString reasons are expected refusals such as "Server not found." and are not logged.
        complete(hubError(target, reason));
        return;
    } catch (const ApiError &error) {
        // A storage failure fails this invocation only; the connection and the service go on.
        qCWarning(lcHub) << "hub method" << target << "failed:" << error.message;
        complete(hubError(target, error.message));
        return;
    } catch (const std::exception &exception) {
        qCWarning(lcHub) << "hub method" << target << "failed:" << exception.what();
        // Other exceptions send the generic internal message, not the text from what().
        complete(hubError(target, ApiError::internal().message));
        return;
    }
    // Reached only when the method ran without throwing.
    complete({});
}

void ChatHub::joinServer(Connection *connection, const QString &serverId)
{
    // A non-member gets the same message as for an unknown server, so the two cases look alike.
    if (!m_services.permissions->serverAccess(serverId, connection->userId).isMember)
        throw QStringLiteral("Server not found.");
    addToGroup(connection, serverGroup(serverId));
}

// The caller's permissions in a channel; an unknown channel is refused like an invisible one.
QSet<QString> ChatHub::channelPermissionsOf(Connection *connection, const QString &channelId, QString *serverId)
{
    const QSqlRecord channel = m_services.db->selectOne(
        QStringLiteral("SELECT server_id, category_id FROM channels WHERE id = ?"), {channelId});
    if (channel.isEmpty())
        throw QStringLiteral("Channel not found.");
    const auto access = m_services.permissions->serverAccess(channel.value(0).toString(), connection->userId);
    // serverId is an optional output; startTyping uses it for the restriction check.
    if (serverId)
        *serverId = channel.value(0).toString();
    return m_services.permissions->channelPermissions(access, channel.value(0).toString(), channelId,
                                                      channel.value(1).toString());
}

void ChatHub::joinChannel(Connection *connection, const QString &channelId)
{
    const auto granted = channelPermissionsOf(connection, channelId);
    // Without ViewChannel, the reply is the same as for an unknown channel.
    if (!granted.contains(QStringLiteral("ViewChannel")))
        throw QStringLiteral("Channel not found.");
    // One channel group at a time per connection: the channel in view.
    const QSet<QString> groups = connection->groups;
    for (const QString &group : groups)
        if (group.startsWith(QLatin1String("channel:")))
            removeFromGroup(connection, group);
    addToGroup(connection, channelGroup(channelId));
}

void ChatHub::startTyping(Connection *connection, const QString &channelId)
{
    QString serverId;
    const auto granted = channelPermissionsOf(connection, channelId, &serverId);
    // Typing needs SendMessages. The server's writing restrictions are checked after it, so a user
    // who is blocked from writing cannot appear to be typing.
    if (!granted.contains(QStringLiteral("SendMessages")))
        throw QStringLiteral("You do not have permission for this action.");
    if (m_services.permissions->restrictions(serverId, connection->userId).blocksWriting())
        throw QStringLiteral("Your ability to send messages is restricted.");
    const QSqlRecord user = m_services.db->selectOne(
        QStringLiteral("SELECT username, display_name FROM users WHERE id = ?"), {connection->userId});
    // Who joined the channel's group could see it then; a rule added since may hide it from him.
    std::function<bool(const QString &)> stillSees;
    // The category is read again here. hasOverrides then decides whether per-reader checks are
    // needed at all.
    const QString categoryId = m_services.db->scalar(QStringLiteral("SELECT category_id FROM channels WHERE id = ?"), {channelId}).toString();
    // Without overrides, stillSees stays empty and sendToGroups skips filtering entirely.
    if (m_services.permissions->hasOverrides(channelId, categoryId)) {
        stillSees = [this, serverId, channelId, categoryId](const QString &userId) {
            const auto access = m_services.permissions->serverAccess(serverId, userId);
            return m_services.permissions->channelPermissions(access, serverId, channelId, categoryId).contains(QStringLiteral("ViewChannel"));
        };
    }
    sendToGroups({channelGroup(channelId)}, QStringLiteral("TypingStarted"),
                 QJsonArray{QJsonObject{{QStringLiteral("channelId"), channelId},
                                        {QStringLiteral("userId"), connection->userId},
                                        {QStringLiteral("username"), user.value(0).toString()},
                                        {QStringLiteral("displayName"), user.value(1).toString()}}},
                 stillSees, connection->userId);
}

void ChatHub::addToGroup(Connection *connection, const QString &group)
{
    // Both sides are updated together. connection->groups and m_groups must mirror each other, and
    // removeFromGroup, dropGroup and dropConnection rely on that.
    connection->groups.insert(group);
    m_groups[group].insert(connection);
}

void ChatHub::removeFromGroup(Connection *connection, const QString &group)
{
    connection->groups.remove(group);
    auto it = m_groups.find(group);
    if (it != m_groups.end()) {
        it->remove(connection);
        // Empty groups are erased, so m_groups holds only groups that have members.
        if (it->isEmpty())
            m_groups.erase(it);
    }
}

void ChatHub::sendToGroups(const QStringList &groups, const QString &target, const QJsonArray &arguments,
                           const std::function<bool(const QString &)> &filter, const QString &excludeUserId)
{
    // A set, so a connection that belongs to several of the listed groups gets the message once.
    QSet<Connection *> audience;
    for (const QString &group : groups) {
        const auto it = m_groups.constFind(group);
        if (it != m_groups.constEnd())
            audience.unite(*it);
    }
    if (audience.isEmpty())
        return;
    const QString text = frame(QJsonObject{{QStringLiteral("type"), Invocation},
                                           {QStringLiteral("target"), target},
                                           {QStringLiteral("arguments"), arguments}});
    // The filter runs once per user, not once per connection, so a user with three connections
    // costs one check.
    QHash<QString, bool> allowed;
    for (Connection *connection : std::as_const(audience)) {
        // All connections of excludeUserId are skipped, such as the typist's other devices.
        if (connection->closing || connection->userId == excludeUserId)
            continue;
        if (filter) {
            auto it = allowed.find(connection->userId);
            if (it == allowed.end())
                it = allowed.insert(connection->userId, filter(connection->userId));
            if (!*it)
                continue;
        }
        sendRaw(connection, text);
    }
}

void ChatHub::sendToUser(const QString &userId, const QString &target, const QJsonArray &arguments)
{
    const QString text = frame(QJsonObject{{QStringLiteral("type"), Invocation},
                                           {QStringLiteral("target"), target},
                                           {QStringLiteral("arguments"), arguments}});
    // Scans every connection, with no per-user index. Connections that have not finished the
    // handshake are skipped.
    for (auto &connection : m_connections)
        if (connection->userId == userId && connection->handshaken && !connection->closing)
            sendRaw(connection.get(), text);
}

void ChatHub::sendToUsers(const QSet<QString> &userIds, const QString &target, const QJsonArray &arguments)
{
    if (userIds.isEmpty())
        return;
    const QString text = frame(QJsonObject{{QStringLiteral("type"), Invocation},
                                           {QStringLiteral("target"), target},
                                           {QStringLiteral("arguments"), arguments}});
    for (auto &connection : m_connections)
        if (connection->handshaken && !connection->closing && userIds.contains(connection->userId))
            sendRaw(connection.get(), text);
}

void ChatHub::sendToGroupPerUser(const QString &group, const QString &target,
                                 const std::function<QJsonArray(const QString &)> &arguments)
{
    sendToGroupsPerUser({group}, target, arguments);
}

void ChatHub::sendToGroupsPerUser(const QStringList &groups, const QString &target,
                                  const std::function<QJsonArray(const QString &)> &arguments)
{
    QSet<Connection *> audience;
    for (const QString &group : groups) {
        const auto it = m_groups.constFind(group);
        if (it != m_groups.constEnd())
            audience.unite(*it);
    }
    QHash<QString, QString> frames; // user id -> frame, empty when skipped
    for (Connection *connection : audience) {
        if (connection->closing)
            continue;
        auto built = frames.find(connection->userId);
        if (built == frames.end()) {
            // arguments is called once per user. An empty array skips all of that user's
            // connections.
            const QJsonArray payload = arguments(connection->userId);
            built = frames.insert(connection->userId,
                                  payload.isEmpty() ? QString()
                                                    : frame(QJsonObject{{QStringLiteral("type"), Invocation},
                                                                        {QStringLiteral("target"), target},
                                                                        {QStringLiteral("arguments"), payload}}));
        }
        if (!built->isEmpty())
            sendRaw(connection, *built);
    }
}

void ChatHub::removeUserFromGroups(const QString &userId, const QStringList &groups)
{
    // Strips the user from the given groups on every one of the user's connections, as
    // publishServerBan does after a ban.
    for (auto &connection : m_connections)
        if (connection->userId == userId)
            for (const QString &group : groups)
                removeFromGroup(connection.get(), group);
}

void ChatHub::dropGroup(const QString &group)
{
    // take removes the whole group in one step. Each member's own set is then cleaned so the two
    // sides stay in step.
    const QSet<Connection *> members = m_groups.take(group);
    for (Connection *connection : members)
        connection->groups.remove(group);
}

void ChatHub::send(Connection *connection, const QJsonObject &message)
{
    sendRaw(connection, frame(message));
}

void ChatHub::sendRaw(Connection *connection, const QString &text)
{
    // Every outgoing frame resets the keep-alive clock, so a busy connection never gets a Ping.
    connection->lastSent = nowMs();
    connection->socket->sendTextMessage(text);
}

void ChatHub::closeWithError(Connection *connection, const QString &error)
{
    qCWarning(lcHub) << "closing connection" << connection->connectionId << ":" << error;
    // The Close message carries the error text and is sent before the socket is closed.
    send(connection, QJsonObject{{QStringLiteral("type"), Close}, {QStringLiteral("error"), error}});
    connection->closing = true;
    connection->buffer.clear();
    // Closing may drop the connection record at once (the socket reports itself disconnected);
    // the socket itself is only deleted later.
    QWebSocket *socket = connection->socket;
    socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Protocol error"));
    // A peer that never answers the close handshake must not keep the socket alive.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
}

void ChatHub::dropConnection(Connection *connection)
{
    // take makes repeated calls harmless: a second call finds nothing and returns here.
    auto owned = m_connections.take(connection);
    if (!owned)
        return;
    // The set is copied because removeFromGroup changes connection->groups during the loop.
    const QSet<QString> groups = connection->groups;
    for (const QString &group : groups)
        removeFromGroup(connection, group);
    // owned keeps the Connection alive until this function returns. The socket itself is deleted
    // later by the event loop.
    connection->socket->deleteLater();
    // Connections that never finished the handshake were never counted for presence, so they are
    // skipped here.
    if (connection->handshaken) {
        const int left = m_userConnections.value(connection->userId) - 1;
        if (left <= 0) {
            m_userConnections.remove(connection->userId);
            m_onlineUsers.remove(connection->userId);
            guarded("announcing a user offline", [&] { publishPresence(connection->userId, QStringLiteral("offline")); });
            // lastConnectionClosed is emitted only when the user's last handshaken connection goes
            // away.
            guarded("ending a user's session state", [&] { Q_EMIT lastConnectionClosed(connection->userId); });
        } else {
            m_userConnections.insert(connection->userId, left);
        }
    }
    qCDebug(lcHub) << "connection" << connection->connectionId << "closed";
}

void ChatHub::publishPresence(const QString &userId, const QString &status)
{
    QStringList groups;
    // Presence goes to every server group the user belongs to as PresenceChanged, and to friends
    // as FriendPresenceChanged. A friend who shares a server receives both.
    const auto servers = m_services.db->select(QStringLiteral("SELECT server_id FROM members WHERE user_id = ?"), {userId});
    for (const QSqlRecord &row : servers)
        groups.append(serverGroup(row.value(0).toString()));
    const QJsonArray arguments{QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("status"), status}}};
    sendToGroups(groups, QStringLiteral("PresenceChanged"), arguments);
    const QStringList friends = SocialGraph(*m_services.db).friendIds(userId);
    sendToUsers(QSet<QString>(friends.begin(), friends.end()), QStringLiteral("FriendPresenceChanged"), arguments);
}

void ChatHub::disconnectUser(const QString &userId, const QString &error, bool allowReconnect)
{
    QJsonObject close{{QStringLiteral("type"), Close}};
    if (!error.isEmpty())
        close.insert(QStringLiteral("error"), error);
    if (allowReconnect)
        close.insert(QStringLiteral("allowReconnect"), true);
    // The list is copied because closing a socket can emit disconnected and change m_connections
    // during the loop.
    const auto connections = m_connections.values();
    for (const auto &connection : connections) {
        if (connection->userId != userId || connection->closing)
            continue;
        // Only handshaken peers get a Close message; the others just see the socket close.
        if (connection->handshaken)
            send(connection.get(), close);
        connection->closing = true;
        connection->socket->close(QWebSocketProtocol::CloseCodeNormal);
        // The abort timer ends the socket within 5 seconds even if the peer never answers the
        // close.
        QTimer::singleShot(5000, connection->socket, [socket = connection->socket] { socket->abort(); });
    }
}

void ChatHub::revokePlatformAccess(const QString &userId)
{
    // The ban is stored first, so authenticate refuses any reconnect. PlatformAccessRevoked is
    // sent before the Close, which carries no allowReconnect.
    m_services.db->execute(QStringLiteral("UPDATE users SET platform_banned = 1 WHERE id = ?"), {userId});
    sendToUser(userId, QStringLiteral("PlatformAccessRevoked"), QJsonArray{});
    disconnectUser(userId, QStringLiteral("Platform access revoked."), false);
}

void ChatHub::publishServerBan(const QString &serverId, const QString &userId, bool isActive)
{
    const QJsonArray arguments{QJsonObject{{QStringLiteral("serverId"), serverId},
                                           {QStringLiteral("userId"), userId},
                                           {QStringLiteral("isActive"), isActive}}};
    // The banned user is told first, while still in the server's group; then taken out of it.
    sendToUser(userId, QStringLiteral("ServerBanStateChanged"), arguments);
    // The group send excludes the banned user, who was already told directly, so nobody gets the
    // event twice.
    sendToGroups({serverGroup(serverId)}, QStringLiteral("ServerBanStateChanged"), arguments, {}, userId);
    // Lifting a ban changes no group membership.
    if (!isActive)
        return;
    QStringList groups{serverGroup(serverId)};
    // The user is taken out of the server group and every channel group of that server, on all of
    // the user's connections.
    for (const QSqlRecord &row : m_services.db->select(QStringLiteral("SELECT id FROM channels WHERE server_id = ?"), {serverId}))
        groups.append(channelGroup(row.value(0).toString()));
    removeUserFromGroups(userId, groups);
}

void ChatHub::sweep()
{
    const qint64 now = nowMs();
    for (auto it = m_pending.begin(); it != m_pending.end();)
        it = it->expiresAt < TokenService::now() ? m_pending.erase(it) : std::next(it);
    // The list is copied because closing can remove connections from m_connections.
    const auto connections = m_connections.values();
    for (const auto &connection : connections) {
        if (connection->closing)
            continue;
        if (!connection->handshaken) {
            // A socket opened at time t that never sends a handshake is closed by the first sweep
            // after t plus 15000 ms. It gets no Close message, since it never finished the
            // handshake.
            if (now - connection->openedAt > kHandshakeTimeoutMs) {
                connection->closing = true;
                connection->socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Handshake timed out"));
            }
            continue;
        }
        // A handshaken connection that sends nothing for over 30 seconds is closed with a Close
        // message carrying an error.
        if (now - connection->lastReceived > kClientTimeoutMs) {
            closeWithError(connection.get(), QStringLiteral("Client timeout elapsed without receiving a message."));
            continue;
        }
        // After 15 seconds without sending, a Ping goes out. sendRaw then resets lastSent, so the
        // next Ping comes 15 seconds later at the earliest.
        if (now - connection->lastSent >= kKeepAliveMs)
            send(connection.get(), QJsonObject{{QStringLiteral("type"), Ping}});
    }
}

} // namespace velmora::devserver
