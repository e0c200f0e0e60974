/*
 * Serves account registration, login, token refresh, the web-to-desktop handoff, the legal catalog
 * and the caller's own profile as routes on an HttpRouter. Each handler reads a JSON body,
 * validates it, works through the shared Services (mainly the users table), and either throws an
 * ApiError or returns a response. Every path that signs someone in ends in tokenPair, which issues
 * an access and refresh token pair and returns it together with the user record. Login, refresh
 * and handoff exchange refuse platform-banned accounts. A profile edit that changes the display
 * name notifies other users through the chat hub via announceProfile.
 */
#include "AuthEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "LegalCatalog.h"
#include "PasswordHasher.h"
#include "Records.h"
#include "SocialGraph.h"
#include "TokenService.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcAuth, "velmora.devserver.auth", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Only lowercase letters and digits, in runs joined by at most one '.', '_' or '-': "ab.cd" and
// "a1-b2" match, while "ab..cd", "-ab" and "ab_" do not. registerUser checks the length
// separately.
const QRegularExpression kUsername(QStringLiteral("^[a-z0-9]+([._-]?[a-z0-9]+)*$"));
const QRegularExpression kEmail(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

// Every sign-in path that finds platform_banned set throws this same 403, so login, refresh and
// handoff exchange answer alike.
ApiError platformBan()
{
    return ApiError(403, QStringLiteral("auth.platform_banned"), QStringLiteral("This account is banned platform-wide."));
}
} // namespace

// Every handler except the catalog captures this, so the AuthEndpoints object must outlive the
// router's use of these routes.
void AuthEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    router.add("POST", QStringLiteral("/auth/register"), A::Public, [this](HttpRequest &r) { return registerUser(r); });
    router.add("POST", QStringLiteral("/auth/login"), A::Public, [this](HttpRequest &r) { return login(r); });
    // This route is public because the caller arrives without a usable access token; the refresh
    // token in the body is the credential.
    router.add("POST", QStringLiteral("/auth/refresh"), A::Public, [this](HttpRequest &r) { return refresh(r); });
    // This route is also public: the code in the body identifies the user.
    router.add("POST", QStringLiteral("/auth/handoff/exchange"), A::Public, [this](HttpRequest &r) { return exchangeHandoff(r); });
    // What the web site's sign-in calls to hand a session over to the desktop client.
    router.add("POST", QStringLiteral("/auth/handoff"), A::Authenticated, [this](HttpRequest &r) { return createHandoff(r); });
    // The catalog needs no member state, so this handler captures nothing.
    router.add("GET", QStringLiteral("/legal/catalog"), A::Public,
               [](HttpRequest &) { return HttpResponse::json(LegalCatalog::catalogJson()); });
    router.add("GET", QStringLiteral("/users/me"), A::Authenticated, [this](HttpRequest &r) { return getMe(r); });
    router.add("PATCH", QStringLiteral("/users/me"), A::Authenticated, [this](HttpRequest &r) { return updateMe(r); });
}

// Inserts the row with no validation and no uniqueness check; registerUser does those before
// calling. The id from Records::newId is returned so the caller can attach further rows.
QString AuthEndpoints::createUser(Services &services, const QString &username, const QString &displayName,
                                  const QString &email, const QString &passwordHash)
{
    const QString id = Records::newId();
    services.db->execute(QStringLiteral("INSERT INTO users (id, username, email, display_name, password_hash, created_at) "
                                        "VALUES (?, ?, ?, ?, ?, ?)"),
                         {id, username, email, displayName, passwordHash, Records::nowIso()});
    return id;
}

// Reads the username back because issuePair takes it. Inside registerUser this runs before commit,
// on the same connection, so it can see the new row.
HttpResponse AuthEndpoints::tokenPair(const QString &userId)
{
    const QString username = m_services.db->scalar(QStringLiteral("SELECT username FROM users WHERE id = ?"), {userId}).toString();
    const TokenService::Pair pair = m_services.tokens->issuePair(userId, username);
    return HttpResponse::json(QJsonObject{{QStringLiteral("user"), m_services.records->user(userId)},
                                          {QStringLiteral("accessToken"), pair.accessToken},
                                          {QStringLiteral("refreshToken"), pair.refreshToken}});
}

HttpResponse AuthEndpoints::registerUser(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    const QString username = body.value(QStringLiteral("username")).toString().trimmed();
    const QString email = body.value(QStringLiteral("email")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    QString displayName = body.value(QStringLiteral("displayName")).toString().trimmed();
    // Each check throws before any database access. The order is: username length 3 to 32 plus the
    // pattern, then the email shape, then a password of at least 8 QString units.
    if (username.size() < 3 || username.size() > 32 || !kUsername.match(username).hasMatch())
        throw ApiError::badRequest(QStringLiteral("auth.username_invalid"), QStringLiteral("The username does not meet the rules."));
    if (!kEmail.match(email).hasMatch())
        throw ApiError::badRequest(QStringLiteral("auth.email_invalid"), QStringLiteral("Enter a valid email address."));
    if (password.size() < 8)
        throw ApiError::badRequest(QStringLiteral("auth.password_invalid"), QStringLiteral("The password needs at least 8 characters."));
    // displayName is optional. An empty or whitespace-only name falls back to the username; a name
    // over 64 characters is refused, not truncated.
    if (displayName.size() > 64)
        throw ApiError::invalidRequest(QStringLiteral("The display name is longer than 64 characters."));
    if (displayName.isEmpty())
        displayName = username;

    // Every required document must be accepted at its current version.
    QHash<QString, QString> accepted;
    // Entries that lack a slug or a version become empty strings. If a slug repeats, the last
    // version given wins.
    for (const QJsonValue &entry : body.value(QStringLiteral("acceptedLegalDocuments")).toArray())
        accepted.insert(entry.toObject().value(QStringLiteral("slug")).toString(),
                        entry.toObject().value(QStringLiteral("version")).toString());
    QJsonArray missing;
    // A required document accepted at another version counts as missing. If the catalog holds
    // version "2" and the body sent "1", that slug appears in missingDocuments.
    for (const LegalCatalog::Document &document : LegalCatalog::documents())
        if (document.required && accepted.value(document.slug) != document.version)
            missing.append(document.slug);
    if (!missing.isEmpty())
        throw ApiError(400, QStringLiteral("auth.legal_documents_required"),
                       QStringLiteral("You must accept the required agreements to register."),
                       QJsonObject{{QStringLiteral("missingDocuments"), missing}});

    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), {username}).isValid())
        throw ApiError(409, QStringLiteral("auth.username_taken"), QStringLiteral("That username is already taken."));
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM users WHERE lower(email) = lower(?)"), {email}).isValid())
        throw ApiError(409, QStringLiteral("auth.email_taken"), QStringLiteral("That email address is already in use."));

    // Hashing happens before the transaction opens. An empty hash is reported as an internal
    // error.
    const QString hash = PasswordHasher::hash(password);
    if (hash.isEmpty())
        throw ApiError::internal();
    // The user row, the acceptance rows and the token issue share one transaction. commit is
    // reached only when every step before it succeeded.
    Database::Transaction transaction(*m_services.db);
    const QString userId = createUser(m_services, username, displayName, email, hash);
    // Optional documents accepted at their current version are stored as well. Entries whose
    // version does not match are not stored.
    for (const LegalCatalog::Document &document : LegalCatalog::documents())
        if (accepted.value(document.slug) == document.version)
            m_services.db->execute(QStringLiteral("INSERT INTO legal_acceptances (user_id, slug, version, accepted_at) VALUES (?, ?, ?, ?)"),
                                   {userId, document.slug, document.version, Records::nowIso()});
    // The response is built before commit, so an exception from tokenPair skips the commit.
    HttpResponse response = tokenPair(userId);
    transaction.commit();
    qCInfo(lcAuth) << "registered user" << username;
    return response;
}

HttpResponse AuthEndpoints::login(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    const QString identifier = body.value(QStringLiteral("identifier")).toString().trimmed();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (identifier.isEmpty())
        throw ApiError::badRequest(QStringLiteral("auth.credential_required"), QStringLiteral("Username or email is required."));
    // The identifier matches either the username, lowercased so "Alice" finds "alice", or the
    // email case-insensitively. One statement covers both.
    const QSqlRecord user = m_services.db->selectOne(
        QStringLiteral("SELECT id, password_hash, platform_banned FROM users WHERE username = lower(?) OR lower(email) = lower(?)"),
        {identifier, identifier});
    // A wrong password answers 400, not 401: a 401 means "token not accepted" to the client and
    // would make it try a token refresh.
    if (user.isEmpty() || !PasswordHasher::verify(user.value(1).toString(), password))
        throw ApiError::badRequest(QStringLiteral("auth.invalid_credentials"), QStringLiteral("The username or password is incorrect."));
    // The ban is checked only after the password verifies, so a wrong password never reveals that
    // an account is banned.
    if (user.value(2).toInt() != 0)
        throw platformBan();
    return tokenPair(user.value(0).toString());
}

HttpResponse AuthEndpoints::refresh(HttpRequest &request)
{
    const QString token = request.jsonBody().value(QStringLiteral("token")).toString();
    // An unknown token gives an empty id. A successful call ends in tokenPair, which hands back a
    // new refresh token with the access token.
    const QString userId = m_services.tokens->consumeRefreshToken(token);
    // A bad refresh token answers 401, unlike login, which answers 400 for bad credentials.
    if (userId.isEmpty())
        throw ApiError(401, QStringLiteral("auth.refresh_token_invalid"), QStringLiteral("The refresh token is invalid."));
    const QSqlRecord user = m_services.db->selectOne(QStringLiteral("SELECT platform_banned, is_bot FROM users WHERE id = ?"), {userId});
    // A token whose user row no longer exists also answers 401.
    if (user.isEmpty())
        throw ApiError(401, QStringLiteral("auth.session_user_unavailable"), QStringLiteral("The session owner could not be loaded."));
    if (user.value(0).toInt() != 0)
        throw platformBan();
    // Bots are refused only after the ban check, so a banned bot sees the ban error first.
    if (user.value(1).toInt() != 0)
        throw ApiError::badRequest(QStringLiteral("auth.refresh_bot_unsupported"), QStringLiteral("Bot sessions cannot be refreshed."));
    return tokenPair(userId);
}

HttpResponse AuthEndpoints::exchangeHandoff(HttpRequest &request)
{
    // The code is trimmed, so surrounding whitespace does not cause a refusal.
    const QString code = request.jsonBody().value(QStringLiteral("code")).toString().trimmed();
    if (code.isEmpty())
        throw ApiError::badRequest(QStringLiteral("auth.handoff_code_required"), QStringLiteral("A handoff code is required."));
    const QString userId = m_services.tokens->consumeHandoffCode(code);
    if (userId.isEmpty())
        throw ApiError::badRequest(QStringLiteral("auth.handoff_code_invalid"), QStringLiteral("The handoff link is invalid or has expired."));
    // The ban is checked only after consumeHandoffCode has been called with the code.
    if (m_services.db->scalar(QStringLiteral("SELECT platform_banned FROM users WHERE id = ?"), {userId}).toInt() != 0)
        throw platformBan();
    return tokenPair(userId);
}

HttpResponse AuthEndpoints::createHandoff(HttpRequest &request)
{
    // request.userId is the authenticated caller of this Authenticated route. The returned code is
    // redeemed later through exchangeHandoff, and the status is 201.
    const QString code = m_services.tokens->createHandoffCode(request.userId);
    return HttpResponse::json(QJsonObject{{QStringLiteral("code"), code}}, 201);
}

void AuthEndpoints::announceProfile(Services &services, const QString &userId)
{
    // The record is read after the change, so the event carries the stored values.
    const QJsonObject user = services.records->user(userId);
    QSet<QString> audience = SocialGraph(*services.db).audienceOf(userId, true);
    // The user's own id is added so that the user's other sessions update too.
    audience.insert(userId);
    // sendToUsers reaches only connections that have finished the handshake and are not closing.
    services.hub->sendToUsers(audience, QStringLiteral("UserProfileUpdated"),
                              QJsonArray{QJsonObject{{QStringLiteral("userId"), userId},
                                                     {QStringLiteral("displayName"), user.value(QStringLiteral("displayName"))},
                                                     {QStringLiteral("avatarUrl"), user.value(QStringLiteral("avatarUrl"))},
                                                     {QStringLiteral("username"), user.value(QStringLiteral("username"))}}});
}

HttpResponse AuthEndpoints::getMe(HttpRequest &request)
{
    return HttpResponse::json(m_services.records->user(request.userId));
}

HttpResponse AuthEndpoints::updateMe(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    // These are the accepted presence values. Any other string, including an empty one, is
    // refused.
    static const QStringList statuses{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd"), QStringLiteral("offline")};
    // Every field is checked before any is stored: a refused request changes nothing.
    const bool hasName = body.contains(QStringLiteral("displayName"));
    const QString name = body.value(QStringLiteral("displayName")).toString().trimmed();
    // Presence of the key is what counts. A displayName value that is not a string reads as empty
    // and is refused.
    if (hasName && (name.isEmpty() || name.size() > 64))
        throw ApiError::invalidRequest(QStringLiteral("The display name must have 1 to 64 characters."));
    const QJsonValue allowDirect = body.value(QStringLiteral("allowDirectMessagesFromNonFriends"));
    // An absent key leaves the setting unchanged. null, numbers and strings are refused.
    if (!allowDirect.isUndefined() && !allowDirect.isBool())
        throw ApiError::invalidRequest(QStringLiteral("allowDirectMessagesFromNonFriends must be true or false."));
    const bool hasStatus = body.contains(QStringLiteral("status"));
    // A status that is not a string reads as empty and fails the list check.
    const QString status = body.value(QStringLiteral("status")).toString();
    if (hasStatus && !statuses.contains(status))
        throw ApiError::invalidRequest(QStringLiteral("status must be online, idle, dnd or offline."));

    bool nameChanged = false;
    if (hasName) {
        // The old name is compared before the write, so announceProfile runs only when the stored
        // name really differs. Resending the same name writes it but announces nothing.
        nameChanged = m_services.db->scalar(QStringLiteral("SELECT display_name FROM users WHERE id = ?"), {request.userId}).toString() != name;
        m_services.db->execute(QStringLiteral("UPDATE users SET display_name = ? WHERE id = ?"), {name, request.userId});
    }
    if (allowDirect.isBool())
        m_services.db->execute(QStringLiteral("UPDATE users SET allow_dm_non_friends = ? WHERE id = ?"),
                               {allowDirect.toBool() ? 1 : 0, request.userId});
    if (hasStatus) {
        m_services.db->execute(QStringLiteral("UPDATE users SET status = ? WHERE id = ?"), {status, request.userId});
        // Presence goes out through the hub at once, using whatever records->presence builds from
        // the new status.
        m_services.hub->publishPresence(request.userId, m_services.records->presence(request.userId, status));
    }
    // The record is read after all writes, so the response reflects every change.
    const QJsonObject user = m_services.records->user(request.userId);
    if (nameChanged)
        announceProfile(m_services, request.userId);
    return HttpResponse::json(user);
}

} // namespace velmora::devserver
