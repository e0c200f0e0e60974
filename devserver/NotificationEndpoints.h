#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QJsonObject>
#include <QSqlRecord>
#include <QStringList>

namespace velmora::devserver {

// What a new notification says about itself; the recipient is userId. Names (server, channel,
// conversation) are kept as they were when it was made.
struct NotificationDraft
{
    QString userId;
    QString type; // user_tagged, role_tagged, reply_received, ...
    QString actorId;
    QString serverId, serverName;
    QString channelId, channelName;
    QString messageId;
    QString conversationId, conversationName, conversationMessageId;
    QString friendshipId;
    QString title;
    QString body;
};

// Each user's notification list: stored in SQLite, served by GET /notifications,
// /notifications/unread-count and /notifications/channel-tag-counts, marked read by POST
// /notifications/read, and pushed live to the recipient only (NotificationCreated, then
// NotificationCountsUpdated whenever the counters move). Also makes the mention and reply
// notifications of channel messages, and keeps the own mention preference per server.
class NotificationEndpoints
{
public:
    explicit NotificationEndpoints(Services &services);
    void registerRoutes(HttpRouter &router);

    // Stores one notification and tells its recipient. Answers the record.
    static QJsonObject create(Services &services, const NotificationDraft &draft);
    // The counters of one user, sent to that user's connections.
    static void publishCounts(Services &services, const QString &userId);
    // A channel message was stored: mentioned users (directly or through a mentionable role) and
    // the author of the replied-to message are notified, each at most once, never the author,
    // only members who can see the channel and, for mentions, have mentions enabled there.
    static void notifyChannelMessage(Services &services, const QString &serverId, const QString &channelId,
                                     const QString &categoryId, const QString &messageId);
    // The stored text with mention tokens written as "@name" (the text a notification shows).
    static QString readableText(Services &services, const QString &serverId, const QString &content);

    static QJsonObject record(const QSqlRecord &row);
    static int unreadCount(Services &services, const QString &userId);
    static QJsonObject channelTagCounts(Services &services, const QString &userId);

private:
    HttpResponse list(HttpRequest &request);
    HttpResponse unread(HttpRequest &request);
    HttpResponse tagCounts(HttpRequest &request);
    HttpResponse markRead(HttpRequest &request);
    HttpResponse mentionPreference(HttpRequest &request);

    Services &m_services;
};

} // namespace velmora::devserver
