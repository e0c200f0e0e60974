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

private:
    HttpResponse attachmentSession(HttpRequest &request);
    HttpResponse avatarSession(HttpRequest &request);
    HttpResponse completeAvatar(HttpRequest &request);
    HttpResponse deleteAvatar(HttpRequest &request);
    HttpResponse avatar(HttpRequest &request);
    HttpResponse attachmentAccessUrl(HttpRequest &request);
    HttpResponse upload(HttpRequest &request);
    HttpResponse download(HttpRequest &request);

    HttpResponse createSession(const QString &userId, const QString &kind, const QString &scopeId, const QJsonObject &body);
    QString accessUrl(const QString &objectKey);
    // Pictures are shown to everyone who sees the user, for as long as they are the user's: their
    // address is signed (only addresses the service handed out open) but does not expire.
    QString avatarUrl(const QString &objectKey);
    void replaceAvatar(const QString &userId, const QString &objectKey);

    Services &m_services;
};

} // namespace velmora::devserver
