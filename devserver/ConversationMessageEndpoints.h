#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// Messages of direct and group conversations: history pages and the context around one message,
// send (refused in a direct line when either person blocked the other, or when the recipient takes
// messages from friends only), edit and delete by the author, reports, and Unicode reactions.
// The open conversation's viewers get ConversationMessageCreated / Updated / Deleted /
// ReactionUpdated; every member gets ConversationUpdated so inboxes follow the last message.
class ConversationMessageEndpoints
{
public:
    explicit ConversationMessageEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // The 48 emojis conversation messages can be reacted with.
    static const QStringList &reactionEmojis();
    // Stores a message as sent by the author (no checks: seeds and invites use it too); answers its id.
    static QString insertMessage(Services &services, const QString &conversationId, const QString &authorId, const QString &content,
                                 const QString &createdAt, const QString &replyTo = {}, const QString &linkPreview = {});

private:
    HttpResponse page(HttpRequest &request);
    HttpResponse context(HttpRequest &request);
    HttpResponse send(HttpRequest &request);
    HttpResponse edit(HttpRequest &request);
    HttpResponse remove(HttpRequest &request);
    HttpResponse report(HttpRequest &request);
    HttpResponse clearReactions(HttpRequest &request);
    HttpResponse reactionDetails(HttpRequest &request);
    HttpResponse addReaction(HttpRequest &request);
    HttpResponse removeReaction(HttpRequest &request);

    // seq and author of a message of the conversation; deleted ones only when asked.
    struct Stored
    {
        qint64 seq = 0;
        QString authorId;
    };
    Stored requireMessage(const QString &conversationId, const QString &messageId, bool includeDeleted = false);
    HttpResponse changeReaction(HttpRequest &request, bool add);

    Services &m_services;
};

} // namespace velmora::devserver
