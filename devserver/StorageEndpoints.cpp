/*
 * Serves upload sessions, the upload target and signed downloads for attachments and pictures. A
 * client first asks for a session (attachmentSession or avatarSession, both through
 * createSession). That writes an uploads row and returns a base64url policy signed with the token
 * service key. The client posts that policy, its signature and the file to upload, which checks
 * signature, key, expiry and size, writes the file and records stored_size. Avatars are finished
 * by completeAvatar, which sniffs the stored bytes and attaches them through replaceAvatar.
 * Downloads need an expiring "get" signature from accessUrl, or a non-expiring "avatar" signature
 * from pictureUrl for attached pictures.
 */
#include "StorageEndpoints.h"

#include "ApiError.h"
#include "AuthEndpoints.h"
#include "Database.h"
#include "MessageEndpoints.h"
#include "MultipartForm.h"
#include "Records.h"
#include "TokenService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

// Info level by default, so the debug line in upload only shows when the category is enabled.
Q_LOGGING_CATEGORY(lcStorage, "velmora.devserver.storage", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Upload sessions expire 900 seconds after creation; the expiry is carried inside the signed
// policy.
constexpr int kSessionTtlSeconds = 15 * 60;
// Attachment links live 600 seconds, the same span as the private max-age that download sends.
constexpr int kAccessUrlTtlSeconds = 10 * 60;
// 8 * 1024 * 1024 = 8388608 bytes. avatarSession checks it against the declared size and
// completeAvatar against the stored file.
constexpr qint64 kAvatarMaxBytes = 8 * 1024 * 1024;
// avatarSession compares the trimmed, lowercased declared type against this list, and
// completeAvatar compares the sniffed type. GIF is absent, so a GIF avatar is refused.
const QStringList kAvatarTypes{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
// URL-safe base64 without padding, so policies and signatures fit in query strings and form fields
// without escaping.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

ApiError storageError(int status, const QString &code, const QString &message)
{
    return ApiError(status, code, message);
}


// Kinds whose attached objects the public picture route serves. Attachments are not among them, so
// they open only through expiring links.
const QStringList kPictureKinds{QStringLiteral("avatar"), QStringLiteral("server-icon"), QStringLiteral("server-background"),
                                QStringLiteral("emoji")};

// Uses an avatar-specific error code so the client can tell this apart from the general upload
// errors.
ApiError avatarTypeError()
{
    return ApiError(400, QStringLiteral("users.avatar_type_invalid"), QStringLiteral("The avatar must be a PNG, JPEG or WebP image."));
}

// The limit also goes into the details as maxBytes so the client can show it.
ApiError avatarSizeError()
{
    return ApiError(413, QStringLiteral("users.avatar_too_large"), QStringLiteral("The avatar can be at most %1 bytes.").arg(kAvatarMaxBytes),
                    QJsonObject{{QStringLiteral("maxBytes"), kAvatarMaxBytes}});
}
} // namespace

// API routes need a signed-in user. The three root storage routes are public because the form
// policy or the URL signature takes the place of a login.
void StorageEndpoints::registerRoutes(HttpRouter &api, HttpRouter &root)
{
    using A = HttpRouter::Access;
    api.add("POST", QStringLiteral("/channels/{channelId}/messages/attachments/upload-session"), A::Authenticated,
            [this](HttpRequest &r) { return attachmentSession(r); });
    api.add("POST", QStringLiteral("/users/me/avatar/upload-session"), A::Authenticated, [this](HttpRequest &r) { return avatarSession(r); });
    api.add("POST", QStringLiteral("/users/me/avatar/complete"), A::Authenticated, [this](HttpRequest &r) { return completeAvatar(r); });
    api.add("DELETE", QStringLiteral("/users/me/avatar"), A::Authenticated, [this](HttpRequest &r) { return deleteAvatar(r); });
    api.add("GET", QStringLiteral("/channels/{channelId}/messages/{messageId}/attachments/{attachmentId}/access-url"),
            A::Authenticated, [this](HttpRequest &r) { return attachmentAccessUrl(r); });
    root.add("POST", QStringLiteral("/storage/upload"), A::Public, [this](HttpRequest &r) { return upload(r); });
    root.add("GET", QStringLiteral("/storage/objects/{objectKey}"), A::Public, [this](HttpRequest &r) { return download(r); });
    root.add("GET", QStringLiteral("/storage/avatars/{objectKey}"), A::Public, [this](HttpRequest &r) { return avatar(r); });
}

// Matches known magic-number prefixes. The WebP test needs 12 bytes, since its tag sits at offsets
// 8 to 11 after RIFF and a four-byte size. Input too short for any prefix returns an empty string.
QString StorageEndpoints::imageTypeOf(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (head.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    return {};
}

QString StorageEndpoints::storedImageType(Services &services, const QString &objectKey, const QStringList &allowedTypes)
{
    // The object key doubles as the file name under objectDir.
    QFile file(QDir(services.objectDir).filePath(objectKey));
    if (!file.open(QIODevice::ReadOnly))
        throw storageError(503, QStringLiteral("messages.attachment_storage_unavailable"), QStringLiteral("The attachment storage service is unavailable."));
    // Sixteen bytes covers the longest prefix imageTypeOf checks.
    const QString type = imageTypeOf(file.read(16));
    // An unwanted type returns empty and leaves the row's declared content_type untouched.
    if (!allowedTypes.contains(type))
        return {};
    // Replaces the client-declared type with the sniffed one, so the picture route later serves
    // the real type.
    services.db->execute(QStringLiteral("UPDATE uploads SET content_type = ? WHERE object_key = ?"), {type, objectKey});
    return type;
}

void StorageEndpoints::deleteObject(Services &services, const QString &objectKey)
{
    // An unset key does nothing, so callers may pass whatever key column they hold.
    if (objectKey.isEmpty())
        return;
    // The row goes first, then the file; the result of the file removal is not checked.
    services.db->execute(QStringLiteral("DELETE FROM uploads WHERE object_key = ?"), {objectKey});
    QFile::remove(QDir(services.objectDir).filePath(objectKey));
}

HttpResponse StorageEndpoints::createSession(Services &services, const QString &userId, const QString &kind, const QString &scopeId,
                                             const QJsonObject &body, qint64 maxBytes)
{
    const QString fileName = body.value(QStringLiteral("fileName")).toString().trimmed();
    const QString contentType = body.value(QStringLiteral("contentType")).toString().trimmed();
    const QJsonValue sizeValue = body.value(QStringLiteral("size"));
    // After trimming, the name must have 1 to 255 characters and no slash or backslash, because it
    // is stored and shown as a plain name.
    if (fileName.isEmpty() || fileName.size() > 255 || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
        throw ApiError::badRequest(QStringLiteral("messages.attachment_file_name_invalid"), QStringLiteral("The file name is invalid."));
    // JSON numbers arrive as doubles. A missing, non-numeric, zero or negative size is refused,
    // and a fractional size such as 10.7 passes and is truncated to 10 below.
    if (!sizeValue.isDouble() || sizeValue.toDouble() < 1)
        throw ApiError::badRequest(QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("size must be a positive number of bytes."));
    const qint64 size = qint64(sizeValue.toDouble());
    // maxBytes 0 selects the configured service limit. avatarSession passes none, so avatar
    // policies carry the service limit and the 8 MiB cap is enforced elsewhere.
    const qint64 limit = maxBytes > 0 ? maxBytes : services.config.maxUploadBytes;
    // For example, with a limit of 10485760 and a declared size of 20000000, the reply is 413 with
    // maxBytes 10485760.
    if (size > limit)
        throw ApiError(413, QStringLiteral("messages.attachment_limit_exceeded"),
                       QStringLiteral("Files can be at most %1 bytes.").arg(limit), QJsonObject{{QStringLiteral("maxBytes"), limit}});
    // A missing content type becomes application/octet-stream; the declared type is not checked
    // here.
    const QString type = contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType;
    // The fresh id makes each session's key unique, and the kind prefix shows its purpose. The key
    // is also the file name on disk.
    const QString objectKey = kind + QLatin1Char('-') + Records::newId();
    const qint64 expires = TokenService::now() + kSessionTtlSeconds;
    // stored_size stays null here. upload fills it in, and that null is what marks a session as
    // still waiting for its bytes.
    services.db->execute(QStringLiteral("INSERT INTO uploads (object_key, owner_id, kind, scope_id, file_name, content_type, declared_size, max_size, expires_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                           {objectKey, userId, kind, scopeId, fileName, type, size, limit, expires});
    // Compact JSON of key, limit, expiry and type, base64url-encoded. upload decodes this same
    // text, so the signature covers exactly the bytes the client returns.
    const QByteArray policy = QJsonDocument(QJsonObject{{QStringLiteral("key"), objectKey},
                                                        {QStringLiteral("maxSize"), limit},
                                                        {QStringLiteral("expires"), expires},
                                                        {QStringLiteral("contentType"), type}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(kBase64Url);
    // The "upload\n" prefix keeps this signature apart from the "get" and "avatar" signatures made
    // with the same key.
    const QByteArray signature = services.tokens->sign("upload\n" + policy).toBase64(kBase64Url);
    // fields is what the client posts back together with the file. publicUrl points at the
    // download route, which still needs a valid expires and signature to open.
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("uploadUrl"), services.origin + QStringLiteral("/storage/upload")},
        {QStringLiteral("fields"), QJsonObject{{QStringLiteral("key"), objectKey},
                                               {QStringLiteral("policy"), QString::fromLatin1(policy)},
                                               {QStringLiteral("signature"), QString::fromLatin1(signature)},
                                               {QStringLiteral("Content-Type"), type}}},
        {QStringLiteral("objectKey"), objectKey},
        {QStringLiteral("publicUrl"), services.origin + QStringLiteral("/storage/objects/") + objectKey}});
}

HttpResponse StorageEndpoints::attachmentSession(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    // Throws unless the caller may view and send in the channel. The returned channel feeds the
    // write check below.
    const auto channel = MessageEndpoints::requireChannel(m_services, channelId, request.userId,
                                                          {QStringLiteral("ViewChannel"), QStringLiteral("SendMessages")});
    // A file is uploaded to be sent: who may not send may not upload either.
    MessageEndpoints::requireMayWrite(m_services, channel, request.userId);
    // scopeId records the channel the file is meant for.
    return createSession(m_services, request.userId, QStringLiteral("attachment"), channelId, request.jsonBody());
}

HttpResponse StorageEndpoints::avatarSession(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    // Checked before createSession, which would accept any type. A missing contentType reads as an
    // empty string and fails here.
    if (!kAvatarTypes.contains(body.value(QStringLiteral("contentType")).toString().trimmed().toLower()))
        throw avatarTypeError();
    // A missing or non-numeric size reads as 0 and passes here, leaving createSession to refuse
    // it.
    if (body.value(QStringLiteral("size")).toDouble() > double(kAvatarMaxBytes))
        throw avatarSizeError();
    // For an avatar the scope is the user's own id.
    return createSession(m_services, request.userId, QStringLiteral("avatar"), request.userId, body);
}

QString StorageEndpoints::avatarUrl(const QString &objectKey)
{
    return pictureUrl(m_services, objectKey);
}

QString StorageEndpoints::pictureUrl(Services &services, const QString &objectKey)
{
    // Only the purpose and the key are signed, with no expiry, so the URL keeps working while the
    // object stays attached and the key is unchanged.
    const QByteArray signature = services.tokens->sign("avatar\n" + objectKey.toUtf8()).toBase64(kBase64Url);
    return QStringLiteral("%1/storage/avatars/%2?signature=%3").arg(services.origin, objectKey, QString::fromLatin1(signature));
}

void StorageEndpoints::replaceAvatar(const QString &userId, const QString &objectKey)
{
    // An invalid QVariant when the user has no attached avatar yet.
    const QVariant previous = m_services.db->scalar(
        QStringLiteral("SELECT object_key FROM uploads WHERE owner_id = ? AND kind = 'avatar' AND attached = 1"), {userId});
    // An empty objectKey writes SQL NULL, which is how deleteAvatar clears the picture.
    m_services.db->execute(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?"),
                           {objectKey.isEmpty() ? QVariant() : QVariant(avatarUrl(objectKey)), userId});
    // The old object is dropped only when it differs from the new one, so attaching the same key
    // twice keeps its file.
    if (previous.isValid() && previous.toString() != objectKey) {
        m_services.db->execute(QStringLiteral("DELETE FROM uploads WHERE object_key = ?"), {previous});
        QFile::remove(QDir(m_services.objectDir).filePath(previous.toString()));
    }
    // Marking the upload attached lets the picture route serve it, and makes it the previous
    // avatar that the next replacement finds.
    if (!objectKey.isEmpty())
        m_services.db->execute(QStringLiteral("UPDATE uploads SET attached = 1 WHERE object_key = ?"), {objectKey});
    // Announced after the database changes, so the fan-out reads the new avatar_url.
    AuthEndpoints::announceProfile(m_services, userId);
}

HttpResponse StorageEndpoints::completeAvatar(HttpRequest &request)
{
    const QString objectKey = request.jsonBody().value(QStringLiteral("objectKey")).toString();
    // The query is restricted to the caller's own avatar uploads, so another user's key, or a key
    // of another kind, counts as missing.
    const QSqlRecord upload = m_services.db->selectOne(
        QStringLiteral("SELECT stored_size, attached FROM uploads WHERE object_key = ? AND owner_id = ? AND kind = 'avatar'"),
        {objectKey, request.userId});
    // A null stored_size means a session exists but no bytes have been uploaded for it.
    if (objectKey.isEmpty() || upload.isEmpty() || upload.value(0).isNull())
        throw ApiError(400, QStringLiteral("users.avatar_upload_missing"), QStringLiteral("No uploaded avatar matches this key."));
    // An upload that is already attached skips the checks and the replace, so a repeated call just
    // returns the current user.
    if (upload.value(1).toInt() == 0) {
        // The declared type is only a claim: the bytes themselves must be one of the three formats.
        QFile file(QDir(m_services.objectDir).filePath(objectKey));
        if (!file.open(QIODevice::ReadOnly))
            throw storageError(503, QStringLiteral("messages.attachment_storage_unavailable"), QStringLiteral("The attachment storage service is unavailable."));
        // The policy allowed the service limit, so the 8 MiB cap is applied again to the bytes
        // actually stored.
        if (file.size() > kAvatarMaxBytes)
            throw avatarSizeError();
        const QString type = imageTypeOf(file.read(16));
        if (!kAvatarTypes.contains(type))
            throw avatarTypeError();
        // Stores the sniffed type, which the picture route then serves.
        m_services.db->execute(QStringLiteral("UPDATE uploads SET content_type = ? WHERE object_key = ?"), {type, objectKey});
        replaceAvatar(request.userId, objectKey);
    }
    return HttpResponse::json(m_services.records->user(request.userId));
}

HttpResponse StorageEndpoints::deleteAvatar(HttpRequest &request)
{
    // An empty key clears avatar_url, removes the attached upload and its file, and announces the
    // change.
    replaceAvatar(request.userId, QString());
    return HttpResponse::json(m_services.records->user(request.userId));
}

HttpResponse StorageEndpoints::avatar(HttpRequest &request)
{
    const QString objectKey = request.param(QStringLiteral("objectKey"));
    const QByteArray signature = request.query.queryItemValue(QStringLiteral("signature")).toLatin1();
    // Only purpose and key are signed, so there is no expiry to check here.
    if (!m_services.tokens->verifySignature("avatar\n" + objectKey.toUtf8(), signature))
        throw storageError(403, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The picture link is invalid."));
    const QSqlRecord stored = m_services.db->selectOne(
        QStringLiteral("SELECT content_type, kind FROM uploads WHERE object_key = ? AND attached = 1"), {objectKey});
    // A missing row, or a kind outside kPictureKinds, leaves type invalid and gives the same 404
    // as a missing file.
    const QVariant type = !stored.isEmpty() && kPictureKinds.contains(stored.value(1).toString()) ? stored.value(0) : QVariant();
    QFile file(QDir(m_services.objectDir).filePath(objectKey));
    if (!type.isValid() || !file.open(QIODevice::ReadOnly))
        throw storageError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Object not found."));
    // Served with the stored content_type, which the sniffing steps overwrite with the real type.
    HttpResponse response{200, type.toString().toUtf8(), file.readAll(), {}, {}};
    // Public caching for one day (86400 s).
    response.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=86400")});
    return response;
}

QString StorageEndpoints::accessUrl(const QString &objectKey)
{
    // For example, at now = 1000 the link expires at 1600 and the signed text is
    // "get\n<key>\n1600".
    const qint64 expires = TokenService::now() + kAccessUrlTtlSeconds;
    const QByteArray signature =
        m_services.tokens->sign("get\n" + objectKey.toUtf8() + '\n' + QByteArray::number(expires)).toBase64(kBase64Url);
    return QStringLiteral("%1/storage/objects/%2?expires=%3&signature=%4")
        .arg(m_services.origin, objectKey)
        .arg(expires)
        .arg(QString::fromLatin1(signature));
}

HttpResponse StorageEndpoints::attachmentAccessUrl(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    // Throws unless the caller may view the channel and read its history; the returned channel is
    // not needed.
    MessageEndpoints::requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")});
    // The join ties the attachment, its message and the channel together, so ids from another
    // channel or a deleted message find nothing.
    const QVariant key = m_services.db->scalar(
        QStringLiteral("SELECT a.object_key FROM attachments a JOIN messages m ON m.id = a.message_id "
                       "WHERE a.id = ? AND a.message_id = ? AND m.channel_id = ? AND m.is_deleted = 0"),
        {request.param(QStringLiteral("attachmentId")), request.param(QStringLiteral("messageId")), channelId});
    if (!key.isValid())
        throw ApiError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Attachment not found."));
    // Every call mints a fresh link valid for kAccessUrlTtlSeconds.
    return HttpResponse::json(QJsonObject{{QStringLiteral("url"), accessUrl(key.toString())}});
}

HttpResponse StorageEndpoints::upload(HttpRequest &request)
{
    const MultipartForm form = MultipartForm::parse(request.header("content-type"), request.body);
    if (!form.isValid())
        throw storageError(400, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The upload must be a multipart/form-data body."));
    // part gives a null pointer when the field is absent.
    const auto *key = form.part(QStringLiteral("key"));
    const auto *policy = form.part(QStringLiteral("policy"));
    const auto *signature = form.part(QStringLiteral("signature"));
    const auto *file = form.part(QStringLiteral("file"));
    // Each exactly once, and the file as a file part: a form with a second `key` or `file` is
    // refused rather than guessed at.
    const bool unique = form.count(QStringLiteral("key")) == 1 && form.count(QStringLiteral("policy")) == 1
                        && form.count(QStringLiteral("signature")) == 1 && form.count(QStringLiteral("file")) == 1;
    // isFile requires file to arrive as a file part, not as a plain form value.
    if (!key || !policy || !signature || !file || !unique || !file->isFile)
        throw storageError(400, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The upload needs key, policy, signature and file."));
    // The signature is checked over the policy text exactly as posted, before anything in the
    // policy is read.
    if (!m_services.tokens->verifySignature("upload\n" + policy->data, signature->data))
        throw storageError(403, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The upload signature does not match."));
    // A bad encoding gives an empty optional. The empty byte array then parses to an empty object,
    // whose missing key fails the next check.
    const auto policyJson = QByteArray::fromBase64Encoding(policy->data, QByteArray::Base64UrlEncoding);
    const QJsonObject terms = QJsonDocument::fromJson(policyJson ? *policyJson : QByteArray()).object();
    const QString objectKey = terms.value(QStringLiteral("key")).toString();
    // The form's key must equal the signed key, so one policy cannot be used to write a different
    // object.
    if (objectKey.isEmpty() || objectKey != QString::fromUtf8(key->data))
        throw storageError(403, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The key does not match the upload policy."));
    // A missing expires reads as 0 and counts as already past.
    if (qint64(terms.value(QStringLiteral("expires")).toDouble()) < TokenService::now())
        throw storageError(403, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The upload session has expired."));
    // The session row must still exist. Once deleteObject or replaceAvatar removes it, its policy
    // no longer opens anything.
    const QSqlRecord session = m_services.db->selectOne(QStringLiteral("SELECT stored_size FROM uploads WHERE object_key = ?"), {objectKey});
    if (session.isEmpty())
        throw storageError(404, QStringLiteral("messages.attachment_storage_unavailable"), QStringLiteral("No upload is expected for this key."));
    // Any stored_size means bytes already arrived, so each session takes exactly one upload.
    if (!session.value(0).isNull())
        throw storageError(409, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("This object was already uploaded."));
    // The size limit comes from the signed policy, not from the row or the form.
    const qint64 maxSize = qint64(terms.value(QStringLiteral("maxSize")).toDouble());
    if (file->data.size() > maxSize)
        throw storageError(413, QStringLiteral("messages.attachment_limit_exceeded"),
                           QStringLiteral("The file is larger than the %1 bytes this upload allows.").arg(maxSize));
    if (file->data.isEmpty())
        throw storageError(400, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The file is empty."));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial object.
    QSaveFile out(QDir(m_services.objectDir).filePath(objectKey));
    if (!out.open(QIODevice::WriteOnly) || out.write(file->data) != file->data.size() || !out.commit()) {
        qCWarning(lcStorage) << "cannot store object" << objectKey;
        throw storageError(503, QStringLiteral("messages.attachment_storage_unavailable"), QStringLiteral("The attachment storage service is unavailable."));
    }
    // Setting stored_size finishes the upload; download and completeAvatar both require it.
    m_services.db->execute(QStringLiteral("UPDATE uploads SET stored_size = ? WHERE object_key = ?"), {file->data.size(), objectKey});
    qCDebug(lcStorage) << "stored" << objectKey << file->data.size() << "bytes";
    return HttpResponse::noContent();
}

HttpResponse StorageEndpoints::download(HttpRequest &request)
{
    const QString objectKey = request.param(QStringLiteral("objectKey"));
    const QByteArray expires = request.query.queryItemValue(QStringLiteral("expires")).toLatin1();
    const QByteArray signature = request.query.queryItemValue(QStringLiteral("signature")).toLatin1();
    // An expires that does not parse reads as 0 and fails the time check. The expiry is part of
    // the signed text, so editing it in the URL breaks the signature.
    if (expires.toLongLong() < TokenService::now()
        || !m_services.tokens->verifySignature("get\n" + objectKey.toUtf8() + '\n' + expires, signature))
        throw storageError(403, QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The download link is invalid or has expired."));
    // Only finished uploads are served. Unlike the picture route, this one does not require
    // attached.
    const QSqlRecord upload = m_services.db->selectOne(
        QStringLiteral("SELECT content_type, file_name FROM uploads WHERE object_key = ? AND stored_size IS NOT NULL"), {objectKey});
    QFile file(QDir(m_services.objectDir).filePath(objectKey));
    if (upload.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw storageError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Object not found."));
    HttpResponse response{200, upload.value(0).toString().toUtf8(), file.readAll(), {}, {}};
    // Private caching for 600 s, the lifetime of the link.
    response.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("private, max-age=600")});
    return response;
}

} // namespace velmora::devserver
