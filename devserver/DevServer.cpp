/*
 * Runs the whole local service inside one QAbstractHttpServer. start() prepares the data
 * directory, the signing key, the voice relay, the database and the shared services, lets each
 * endpoint class register its routes, then listens on loopback. Each HTTP request is copied into
 * an HttpRequest and routed by dispatch() to the /api or root router, with authentication first
 * when the route asks for it, and any ApiError becomes a JSON answer. Answers on one socket leave
 * in request order: while a deferred answer is pending, later ones are queued in m_queues by
 * serial, and flush() writes them once the front completes. WebSocket upgrades skip this path and
 * go to the hub.
 */
#include "DevServer.h"
#include "DownloadsFolder.h"

#include "ApiError.h"
#include "AuthEndpoints.h"
#include "EmojiEndpoints.h"
#include "ReactionEndpoints.h"
#include "ConversationEndpoints.h"
#include "ConversationMessageEndpoints.h"
#include "FriendEndpoints.h"
#include "UserEndpoints.h"
#include "InviteEndpoints.h"
#include "WebPages.h"
#include "ChatHub.h"
#include "Database.h"
#include "MessageActionEndpoints.h"
#include "MessageEndpoints.h"
#include "ModerationEndpoints.h"
#include "NotificationEndpoints.h"
#include "PasswordHasher.h"
#include "Permissions.h"
#include "Records.h"
#include "Seeder.h"
#include "ServerEndpoints.h"
#include "SocialGraph.h"
#include "StorageEndpoints.h"
#include "TokenService.h"
#include "VoiceEndpoints.h"
#include "media/MediaRelay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTcpSocket>
#include <QWebSocket>

// Info level by default, so the per-request lines logged with qCDebug stay hidden unless this
// category is enabled.
Q_LOGGING_CATEGORY(lcHttp, "velmora.devserver.http", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Turns the Qt method enum into the upper-case names that dispatch() compares against and the log
// line prints; any method not listed becomes UNKNOWN.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "UNKNOWN";
    }
}
} // namespace

// Only stores the configuration; nothing is opened or bound until start().
DevServer::DevServer(DevServerConfig config, QObject *parent) : QAbstractHttpServer(parent)
{
    m_services.config = std::move(config);
}

DevServer::~DevServer()
{
    // Deferred answers still running (page fetches) end here without writing anything.
    m_shuttingDown = true;
    // The endpoint objects, hub and relay are released before Records, Permissions, TokenService
    // and the Database they were built over; relay and hub are raw pointers in Services, so they
    // are deleted by hand and nulled.
    m_messageActions.reset();
    m_queues.clear();
    delete m_services.relay;
    m_services.relay = nullptr;
    delete m_services.hub;
    m_services.hub = nullptr;
    m_auth.reset();
    m_servers.reset();
    m_messages.reset();
    m_messageActions.reset();
    m_storage.reset();
    m_friends.reset();
    m_conversations.reset();
    m_conversationMessages.reset();
    delete m_services.records;
    delete m_services.permissions;
    delete m_services.tokens;
    delete m_services.db;
}

// The key comes from, in order: the configuration (option file or environment variable), then the
// signing-key file in the data directory if it holds at least 32 bytes after trimming, and
// otherwise a fresh key that is written there.
bool DevServer::loadSigningKey(QString *error)
{
    if (!m_services.config.signingKey.isEmpty()) {
        m_signingKey = m_services.config.signingKey.toUtf8();
        return true;
    }
    // No key given: keep one per data directory so tokens survive a restart of the service.
    QFile file(QDir(m_services.config.dataDir).filePath(QStringLiteral("signing-key")));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        m_signingKey = file.readAll().trimmed();
        // A shorter stored key is not used: control falls through and the file is replaced with a
        // new key.
        if (m_signingKey.size() >= 32)
            return true;
        file.close();
    }
    // 32 random bytes hex-encoded give a 64-character key, which passes the 32-byte check on the
    // next start.
    m_signingKey = PasswordHasher::randomBytes(32).toHex();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    // Owner-only read and write permissions are set before the key is written into the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(m_signingKey + '\n');
    return true;
}

// With an external LiveKit URL, the configured key and secret are only recorded and no relay is
// started. Otherwise the embedded MediaRelay is started with a key and secret from the
// configuration or, for whichever is missing, from the livekit-keys file, and the relay's own URL
// becomes the one handed out in voice grants.
bool DevServer::setUpLivekit(QString *error)
{
    const DevServerConfig &config = m_services.config;
    m_services.livekit.tokenTtlSeconds = config.livekitTokenTtlSeconds;
    if (!config.livekitUrl.isEmpty()) {
        m_services.livekit.url = config.livekitUrl;
        m_services.livekit.apiKey = config.livekitApiKey;
        m_services.livekit.apiSecret = config.livekitApiSecret.toUtf8();
        qCInfo(lcHttp) << "voice grants point at the external LiveKit server" << config.livekitUrl;
        return true;
    }
    m_services.livekit.apiKey = config.livekitApiKey;
    m_services.livekit.apiSecret = config.livekitApiSecret.toUtf8();
    if (m_services.livekit.apiKey.isEmpty() || m_services.livekit.apiSecret.isEmpty()) {
        // Like the signing key: generated once per data directory, never built in.
        QFile file(QDir(config.dataDir).filePath(QStringLiteral("livekit-keys")));
        QJsonObject keys;
        if (file.open(QIODevice::ReadOnly)) {
            keys = QJsonDocument::fromJson(file.readAll()).object();
            file.close();
        }
        // The stored pair is replaced when the file is missing or not JSON, when it has no key, or
        // when its secret is under 32 characters. The new key is API followed by 12 hex characters
        // from 6 random bytes, and the new secret is 64 hex characters.
        if (keys.value(QStringLiteral("apiKey")).toString().isEmpty()
            || keys.value(QStringLiteral("apiSecret")).toString().size() < 32) {
            keys = {{QStringLiteral("apiKey"), QStringLiteral("API") + QString::fromLatin1(PasswordHasher::randomBytes(6).toHex())},
                    {QStringLiteral("apiSecret"), QString::fromLatin1(PasswordHasher::randomBytes(32).toHex())}};
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *error = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(QJsonDocument(keys).toJson());
        }
        // Configured values win and only the missing half comes from the file, so a configured key
        // can be paired with a stored secret.
        if (m_services.livekit.apiKey.isEmpty())
            m_services.livekit.apiKey = keys.value(QStringLiteral("apiKey")).toString();
        if (m_services.livekit.apiSecret.isEmpty())
            m_services.livekit.apiSecret = keys.value(QStringLiteral("apiSecret")).toString().toUtf8();
    }
    m_services.relay = new MediaRelay(m_services.livekit.apiKey, m_services.livekit.apiSecret);
    if (!m_services.relay->listen(config.livekitPort, error))
        return false;
    // The relay's URL is read only after listen() has succeeded.
    m_services.livekit.url = m_services.relay->url();
    return true;
}

bool DevServer::start(QString *error)
{
    // The order matters: libsodium comes before any hashing or random key, the signing key before
    // TokenService, the database before every service built over it, and the hub before Records is
    // given its online-user set.
    if (!PasswordHasher::initialize()) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    const QDir dataDir(m_services.config.dataDir);
    // mkpath also succeeds when the directories already exist; objects becomes objectDir, below
    // the data directory.
    if (!QDir().mkpath(dataDir.absolutePath()) || !QDir().mkpath(dataDir.filePath(QStringLiteral("objects")))) {
        *error = QStringLiteral("cannot create the data directory %1").arg(dataDir.absolutePath());
        return false;
    }
    m_services.objectDir = dataDir.filePath(QStringLiteral("objects"));
    if (!loadSigningKey(error))
        return false;
    if (!setUpLivekit(error))
        return false;

    m_services.db = new Database;
    if (!m_services.db->open(dataDir.filePath(QStringLiteral("velmora.sqlite")), error))
        return false;
    m_services.tokens = new TokenService(*m_services.db, m_signingKey, m_services.config.accessTokenTtlSeconds,
                                         m_services.config.refreshTokenTtlSeconds);
    m_services.permissions = new Permissions(*m_services.db);
    m_services.records = new Records(*m_services.db);
    m_services.hub = new ChatHub(m_services);
    m_services.records->setOnlineUsers(&m_services.hub->onlineUsers());

    // Each endpoint object is built over the shared Services and registers on the /api router;
    // StorageEndpoints also adds routes on the root router, next to the download and web page
    // routes.
    m_auth = std::make_unique<AuthEndpoints>(m_services);
    m_servers = std::make_unique<ServerEndpoints>(m_services);
    m_messages = std::make_unique<MessageEndpoints>(m_services);
    m_storage = std::make_unique<StorageEndpoints>(m_services);
    m_invites = std::make_unique<InviteEndpoints>(m_services);
    m_messageActions = std::make_unique<MessageActionEndpoints>(m_services);
    m_auth->registerRoutes(m_apiRouter);
    m_servers->registerRoutes(m_apiRouter);
    m_moderation = std::make_unique<ModerationEndpoints>(m_services);
    m_moderation->registerRoutes(m_apiRouter);
    m_messages->registerRoutes(m_apiRouter);
    m_storage->registerRoutes(m_apiRouter, m_rootRouter);
    registerDownloadRoutes(m_rootRouter, m_services.config.downloadsDir);
    m_invites->registerRoutes(m_apiRouter);
    m_webPages = std::make_unique<WebPages>(m_services);
    m_webPages->registerRoutes(m_rootRouter);
    m_messageActions->registerRoutes(m_apiRouter);
    m_reactions = std::make_unique<ReactionEndpoints>(m_services);
    m_reactions->registerRoutes(m_apiRouter);
    m_emojis = std::make_unique<EmojiEndpoints>(m_services);
    m_emojis->registerRoutes(m_apiRouter);
    m_voice = std::make_unique<VoiceEndpoints>(m_services);
    m_voice->registerRoutes(m_apiRouter);
    m_friends = std::make_unique<FriendEndpoints>(m_services);
    m_users = std::make_unique<UserEndpoints>(m_services);
    m_users->registerRoutes(m_apiRouter);
    m_friends->registerRoutes(m_apiRouter);
    m_conversations = std::make_unique<ConversationEndpoints>(m_services);
    m_conversations->registerRoutes(m_apiRouter);
    m_conversationMessages = std::make_unique<ConversationMessageEndpoints>(m_services);
    m_conversationMessages->registerRoutes(m_apiRouter);
    // Only members may follow a conversation live or tell it they are typing.
    m_services.hub->setConversationAccess([this](const QString &userId, const QString &conversationId) {
        return SocialGraph(*m_services.db).isConversationMember(conversationId, userId);
    });
    m_notifications = std::make_unique<NotificationEndpoints>(m_services);
    m_notifications->registerRoutes(m_apiRouter);
    // A seat in a voice channel or a conversation call lasts as long as the user's client: none
    // survives a restart, and the last hub connection of a user takes his seats with it.
    try {
        // An ApiError while emptying the seats stops the start before any port is opened.
        VoiceEndpoints::clearAll(m_services);
    } catch (const ApiError &) {
        *error = QStringLiteral("the voice channels could not be emptied; see the log");
        return false;
    }
    connect(m_services.hub, &ChatHub::lastConnectionClosed, this,
            [this](const QString &userId) {
                VoiceEndpoints::removeUser(m_services, userId);
                ConversationEndpoints::leaveCalls(m_services, userId);
            });

    // Seeding runs before listen(), so no request can reach a half-filled database; Seeder
    // failures arrive either as false with error set or as an ApiError.
    if (!m_services.config.seed.isEmpty()) {
        try {
            Seeder seeder(m_services);
            if (!seeder.seed(m_services.config.seed, &m_seededCredentials, error))
                return false;
        } catch (const ApiError &) {
            *error = QStringLiteral("seeding failed; see the log");
            return false;
        }
    }

    // Connected before listen() so an upgrade arriving right after start is not missed; the loop
    // hands every pending socket to the hub, not just one per signal.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            m_services.hub->acceptSocket(nextPendingWebSocketConnection());
    });
    // Loopback only: this service has development defaults and must not be reachable from outside.
    m_port = listen(QHostAddress::LocalHost, m_services.config.port);
    // listen() returns the bound port, or 0 when binding failed; with a configured port of 0,
    // m_port holds the port actually chosen.
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m_services.config.port);
        return false;
    }
    m_services.origin = m_services.config.origin.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(m_port)
                                                           : m_services.config.origin;
    while (m_services.origin.endsWith(QLatin1Char('/')))
        m_services.origin.chop(1);
    qCInfo(lcHttp) << "listening on" << m_services.origin;
    return true;
}

// A token that verifies to no user gives 401, a verified id with no users row also gives 401, and
// a nonzero platform_banned gives 403; otherwise the verified user id is returned.
QString DevServer::requireUser(const HttpRequest &request, bool allowQueryToken)
{
    QString token;
    const QByteArray authorization = request.header("authorization");
    // mid(7) skips Bearer and its space; the prefix match is case-sensitive, and the query token
    // is tried only when this yields nothing and allowQueryToken is set.
    if (authorization.startsWith("Bearer "))
        token = QString::fromLatin1(authorization.mid(7).trimmed());
    if (token.isEmpty() && allowQueryToken)
        token = request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    const QString userId = m_services.tokens->verifyAccessToken(token);
    if (userId.isEmpty())
        throw ApiError::unauthenticated();
    const QSqlRecord user = m_services.db->selectOne(QStringLiteral("SELECT platform_banned FROM users WHERE id = ?"), {userId});
    if (user.isEmpty())
        throw ApiError(401, QStringLiteral("auth.session_user_unavailable"), QStringLiteral("The session owner could not be loaded."));
    if (user.value(0).toInt() != 0)
        throw ApiError(403, QStringLiteral("auth.platform_banned"), QStringLiteral("This account is banned platform-wide."));
    return userId;
}

HttpResponse DevServer::dispatch(HttpRequest &request)
{
    QString path = request.path;
    // A trailing slash is dropped except on the root path, so /api/servers/ and /api/servers match
    // the same route.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Hub negotiation is handled before routing, only for POST, and accepts the access token from
    // the query string as well as the header.
    if (path == QLatin1String("/hubs/chat/negotiate")) {
        if (request.method != "POST")
            throw ApiError(405, QStringLiteral("request.method_not_allowed"), QStringLiteral("Use POST to negotiate."));
        return m_services.hub->negotiate(request, requireUser(request, true));
    }
    const bool api = path.startsWith(QLatin1String("/api/"));
    // Only the /api prefix is cut off, keeping the leading slash: /api/servers becomes /servers
    // for m_apiRouter, while other paths go unchanged to m_rootRouter.
    request.path = api ? path.mid(4) : path;
    const HttpRouter::Match match = (api ? m_apiRouter : m_rootRouter).match(request);
    // pathKnown separates a path that exists under another method (405) from no route at all
    // (404).
    if (!match.handler) {
        if (match.pathKnown)
            throw ApiError(405, QStringLiteral("request.method_not_allowed"), QStringLiteral("This method is not allowed here."));
        throw ApiError(404, QStringLiteral("request.not_found"), QStringLiteral("No such endpoint."));
    }
    // Public routes run without a user id; authenticated ones get request.userId set, or throw
    // before the handler runs.
    if (match.access == HttpRouter::Access::Authenticated)
        request.userId = requireUser(request, false);
    return (*match.handler)(request);
}

bool DevServer::handleRequest(const QHttpServerRequest &incoming, QTcpSocket *socket)
{
    // A WebSocket upgrade is claimed without writing an answer: the HTTP server then passes the
    // socket to its WebSocket side, which hands it to the hub (path and credentials are checked there).
    if (incoming.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    HttpRequest request;
    request.method = methodName(incoming.method());
    request.path = incoming.url().path(QUrl::FullyDecoded);
    request.query = incoming.query();
    // Header names are lower-cased so lookups such as header("authorization") match whatever case
    // the client sent.
    for (const auto &header : incoming.headers())
        request.headers.insert(header.first.toLower(), header.second);
    request.body = incoming.body();

    HttpResponse response;
    // An ApiError becomes its own status and JSON body; any other std::exception is logged and
    // answered as an internal error, so neither kind reaches the HTTP server.
    try {
        response = dispatch(request);
    } catch (const ApiError &error) {
        response = HttpResponse::json(error.toJson(), error.status);
    } catch (const std::exception &exception) {
        qCWarning(lcHttp) << "unexpected failure:" << exception.what();
        const ApiError error = ApiError::internal();
        response = HttpResponse::json(error.toJson(), error.status);
    }
    // The query is left out on purpose: it can carry access tokens and URL signatures.
    const QByteArray logLine = request.method + ' ' + incoming.url().path().toUtf8();
    const auto waiting = m_queues.find(socket);
    // Written at once only when the answer is ready and nothing on this socket is still waiting;
    // otherwise it joins the queue so it cannot overtake an earlier deferred answer.
    if (!response.deferred && (waiting == m_queues.end() || waiting->second.empty())) {
        qCDebug(lcHttp).noquote() << logLine << response.status;
        QHttpServerResponder responder = makeResponder(incoming, socket);
        write(responder, response);
        return true;
    }
    queueAnswer(incoming, socket, std::move(response), logLine);
    return true;
}

void DevServer::queueAnswer(const QHttpServerRequest &request, QTcpSocket *socket, HttpResponse response,
                            const QByteArray &logLine)
{
    // The destroyed hook is added only for a socket's first queued answer; the map entry stays
    // even after flush() empties it, so later queuing adds no second hook.
    if (m_queues.find(socket) == m_queues.end())
        connect(socket, &QObject::destroyed, this, [this, socket] { m_queues.erase(socket); });
    // Serials grow across all sockets, so deliver() can find each pending slot by serial alone
    // within its socket's queue.
    const quint64 serial = ++m_nextSerial;
    std::shared_ptr<DeferredResponse> deferred = std::move(response.deferred);
    auto &queue = m_queues[socket];
    queue.push_back(QueuedAnswer{serial, makeResponder(request, socket), std::nullopt});
    // A ready answer is stored in its slot but not written now: an unanswered slot is always ahead
    // of it, and flush() sends it after that one completes.
    if (!deferred) {
        qCDebug(lcHttp).noquote() << logLine << response.status << "(queued)";
        queue.back().response = std::move(response);
        return;
    }
    // The socket is only a key here: deliver() looks it up and does nothing once it is gone.
    deferred->deliverTo([this, socket, serial, logLine](HttpResponse answer) {
        qCDebug(lcHttp).noquote() << logLine << answer.status << "(deferred)";
        deliver(socket, serial, std::move(answer));
    });
}

// Does nothing during destruction or once the socket's entry was erased by its destroyed hook.
// Example: serials 5 and 6 both deferred; 6 arrives first and is only stored, then 5 arrives and
// flush() writes 5 followed by 6.
void DevServer::deliver(QTcpSocket *socket, quint64 serial, HttpResponse response)
{
    if (m_shuttingDown)
        return;
    const auto queue = m_queues.find(socket);
    if (queue == m_queues.end())
        return;
    for (QueuedAnswer &answer : queue->second) {
        if (answer.serial == serial) {
            answer.response = std::move(response);
            flush(socket);
            return;
        }
    }
}

// Writes from the front while answers are ready and stops at the first one still pending; answers
// for a closed socket are not written but are still popped, so the queue does not stall.
void DevServer::flush(QTcpSocket *socket)
{
    auto &queue = m_queues[socket];
    while (!queue.empty() && queue.front().response) {
        if (socket->isOpen())
            write(queue.front().responder, *queue.front().response);
        queue.pop_front();
    }
}

// Gives the same JSON 404 body that dispatch() throws for an unknown endpoint.
void DevServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const ApiError error(404, QStringLiteral("request.not_found"), QStringLiteral("No such endpoint."));
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, HttpResponse::json(error.toJson(), 404));
}

void DevServer::write(QHttpServerResponder &responder, const HttpResponse &response)
{
    // Content-Type is sent only when set, extra headers follow, and Content-Length is always the
    // body size, so an empty body goes out with length 0.
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    if (!response.contentType.isEmpty())
        responder.writeHeader("Content-Type", response.contentType);
    for (const auto &header : response.headers)
        responder.writeHeader(header.first, header.second);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

} // namespace velmora::devserver
