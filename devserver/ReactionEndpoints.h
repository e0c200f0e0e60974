#pragma once

#include "HttpRouter.h"
#include "MessageEndpoints.h"
#include "Reactions.h"
#include "Services.h"

namespace velmora::devserver {

// Reactions on channel messages: add and remove one's own (AddReactions to add), who reacted,
// clear all and remove another member's (ManageReactions). Every change goes out as
// MessageReactionUpdated with each reader's own marks. Custom emojis are the server's own, or
// those of the caller's other servers with UseExternalEmoji.
class ReactionEndpoints
{
public:
    explicit ReactionEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

private:
    HttpResponse details(HttpRequest &request);
    HttpResponse add(HttpRequest &request);
    HttpResponse removeOwn(HttpRequest &request);
    HttpResponse removeUser(HttpRequest &request);
    HttpResponse clear(HttpRequest &request);

    MessageEndpoints::Channel requireMessage(HttpRequest &request, const QStringList &permissions, QString *messageId);
    HttpResponse answer(const MessageEndpoints::Channel &channel, const QString &messageId, const QString &userId, bool changed);

    Services &m_services;
};

} // namespace velmora::devserver
