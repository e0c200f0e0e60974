#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QJsonArray>
#include <QSqlRecord>

namespace velmora::devserver {

// Direct and group conversations: the caller's list, one summary, opening a direct line (the
// existing one, or a new one when the two may write to each other), creating a group of friends,
// adding people (a direct line grows into a new group; the pair's own history stays private),
// renaming, leaving a group, and conversation calls (join grants for the media relay, leave,
// participants, ping). Every change is announced to the members as ConversationUpdated; a call's
// changes as ConversationVoiceStateChanged and ConversationVoicePingReceived.
class ConversationEndpoints
{
public:
    explicit ConversationEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    struct Conversation
    {
        QString id;
        QString type; // direct or group
        QString name;
        bool callerIsOwner = false;
        bool isDirect() const { return type == QLatin1String("direct"); }
    };
    // The conversation if the user belongs to it; anyone else is told it does not exist.
    static Conversation requireMember(Services &services, const QString &conversationId, const QString &userId,
                                      const char *notFoundCode = "conversations.not_found");
    // The other person of a direct conversation.
    static QString otherMember(Services &services, const QString &conversationId, const QString &userId);
    // Creates the direct conversation of a pair (no checks; callers decide who may).
    static QString createDirect(Services &services, const QString &a, const QString &b);
    // Creates a group owned by ownerId with the given members (no checks).
    static QString createGroup(Services &services, const QString &ownerId, const QStringList &memberIds, const QString &name);
    // Takes the user out of one conversation's call and tells its members; false when he was not in it.
    static bool leaveCall(Services &services, const QString &conversationId, const QString &userId);
    // Takes the user out of every conversation call (a user is in one voice session at a time).
    static void leaveCalls(Services &services, const QString &userId, const QString &exceptConversationId = {});
    static QString roomName(const QString &conversationId) { return QStringLiteral("conversation:") + conversationId; }

private:
    HttpResponse list(HttpRequest &request);
    HttpResponse get(HttpRequest &request);
    HttpResponse openDirect(HttpRequest &request);
    HttpResponse newGroup(HttpRequest &request);
    HttpResponse addMembers(HttpRequest &request);
    HttpResponse rename(HttpRequest &request);
    HttpResponse leave(HttpRequest &request);
    HttpResponse joinVoice(HttpRequest &request);
    HttpResponse leaveVoice(HttpRequest &request);
    HttpResponse voiceParticipants(HttpRequest &request);
    HttpResponse pingVoice(HttpRequest &request);

    // The ids a body lists (deduplicated, the caller left out), each an existing friend of the caller.
    QStringList friendsFromBody(const QJsonObject &body, const QString &field, const QString &callerId);
    QJsonArray participantsOf(const QString &conversationId);

    Services &m_services;
};

} // namespace velmora::devserver
