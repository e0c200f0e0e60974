#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// Upload sessions and the service's own object storage. A session hands out a presigned form:
// the client POSTs the session's fields and then the file to /storage/upload; the signed policy
// carries the object key, the size limit and the expiry, so the storage side trusts nothing
// else from the form. Downloads go through short-lived signed URLs.
class StorageEndpoints
{
public:
    explicit StorageEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &api, HttpRouter &root);

    // An upload session of the given kind: the presigned form for at most maxBytes (the
    // service's upload limit when 0).
    static HttpResponse createSession(Services &services, const QString &userId, const QString &kind, const QString &scopeId,
                                      const QJsonObject &body, qint64 maxBytes = 0);
    // A stored picture's lasting address (avatars, server icons and banners, emojis): signed, so
    // only addresses the service handed out open, without expiry.
    static QString pictureUrl(Services &services, const QString &objectKey);
    // The picture's real type from its first bytes (PNG, JPEG, WebP, GIF); empty for anything else.
    static QString imageTypeOf(const QByteArray &head);
    // The stored bytes' real type of an uploaded object; empty when it is not a picture of
    // allowedTypes. Throws when the object cannot be read.
    static QString storedImageType(Services &services, const QString &objectKey, const QStringList &allowedTypes);
    // Drops an object and its upload record.
    static void deleteObject(Services &services, const QString &objectKey);

private:
    HttpResponse attachmentSession(HttpRequest &request);
    HttpResponse avatarSession(HttpRequest &request);
    HttpResponse completeAvatar(HttpRequest &request);
    HttpResponse deleteAvatar(HttpRequest &request);
    HttpResponse avatar(HttpRequest &request);
    HttpResponse attachmentAccessUrl(HttpRequest &request);
    HttpResponse upload(HttpRequest &request);
    HttpResponse download(HttpRequest &request);

    QString accessUrl(const QString &objectKey);
    // Pictures are shown to everyone who sees the user, for as long as they are the user's: their
    // address is signed (only addresses the service handed out open) but does not expire.
    QString avatarUrl(const QString &objectKey);
    void replaceAvatar(const QString &userId, const QString &objectKey);

    Services &m_services;
};

} // namespace velmora::devserver
