#pragma once

#include "HttpRouter.h"
#include "Permissions.h"
#include "Services.h"

#include <QJsonArray>

namespace velmora::devserver {

// Channel messages: history pages, the context around one message, send, edit, delete, and the
// per-channel read position. Every change is published on the hub.
class MessageEndpoints
{
public:
    explicit MessageEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    struct Channel
    {
        QString id;
        QString serverId;
        QString categoryId;
        QString type;
        Permissions::Access access;
        QSet<QString> permissions;
    };
    // The channel as the caller sees it; refuses non-members, missing channels and each of the
    // named permissions the caller lacks there.
    static Channel requireChannel(Services &services, const QString &channelId, const QString &userId,
                                  const QStringList &permissions);
    // Refuses a member who may not write in the channel's server now (text mute or time-out).
    static void requireMayWrite(Services &services, const Channel &channel, const QString &userId);
    static QJsonObject readStateSnapshot(Services &services, const QString &userId, const QString &channelId);
    // Sends a channel event to the channel's group and to its server's group, only to users who
    // may see the channel.
    static void publish(Services &services, const Channel &channel, const QString &target, const QJsonArray &arguments);
    // The same with arguments built for each user (his own reaction marks).
    static void publishPerUser(Services &services, const Channel &channel, const QString &target,
                               const std::function<QJsonArray(const QString &userId)> &arguments);
    // MessageUpdated with each reader's copy of the message.
    static void publishMessageUpdated(Services &services, const Channel &channel, const QString &messageId);

private:
    HttpResponse page(HttpRequest &request);
    HttpResponse context(HttpRequest &request);
    HttpResponse send(HttpRequest &request);
    HttpResponse edit(HttpRequest &request);
    HttpResponse remove(HttpRequest &request);
    HttpResponse getReadState(HttpRequest &request);
    HttpResponse putReadState(HttpRequest &request);

    qint64 messageSeq(const QString &channelId, const QString &messageId, bool includeDeleted = false);

    Services &m_services;
};

} // namespace velmora::devserver
