#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class FriendsWorkspace;
}

namespace velmora::voice {

class VoiceEngine;
class VoiceStore;

// Calls in direct and group conversations: the call, join and leave actions of the conversation
// view (through the one voice engine, in the conversation scope), the participant snapshots of
// every listed conversation, the voice ping, and the counts the inbox shows. A call has no ringing:
// calling joins the conversation's room and pings its other members.
class ConversationCalls : public QObject {
    Q_OBJECT
    // Bumped whenever any conversation's shown participants may read differently.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // A join is in progress (the call and join buttons wait).
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    // The conversation whose call the user is in; empty outside a call.
    Q_PROPERTY(QString activeConversationId READ activeConversationId NOTIFY changed)

public:
    ConversationCalls(core::ClientContext& client, VoiceStore& store, VoiceEngine& engine,
                      messaging::FriendsWorkspace& friends, QObject* parent = nullptr);

    int revision() const { return m_revision; }
    bool connecting() const;
    QString activeConversationId() const;

    // Who is shown in a conversation's call: the live list while the user is in it, else the last
    // snapshot. Each {userId, displayName, avatarUrl, isMuted, isSpeaking}.
    Q_INVOKABLE QVariantList participantsOf(const QString& conversationId) const;
    Q_INVOKABLE bool isInCall(const QString& conversationId) const;

    // The view's buttons. Each reports its failures itself.
    Q_INVOKABLE void call(const QString& conversationId) { startCall(conversationId); }
    Q_INVOKABLE void join(const QString& conversationId) { joinCall(conversationId); }
    Q_INVOKABLE void leave();

    // Joins unless already in this call, pings the others, refreshes the snapshot and says the
    // notification went out (the ping goes out even when the join failed).
    QFuture<void> startCall(const QString& conversationId);
    QFuture<void> joinCall(const QString& conversationId);
    // Fetches one conversation's participants as its snapshot; a failure stores nobody.
    QFuture<void> refresh(const QString& conversationId);
    // Fetches every listed conversation's participants in parallel and stores them in one update.
    QFuture<void> refreshAll(const QStringList& conversationIds);
    // ConversationVoicePingReceived (the toast itself is the hub's).
    void onPing(const QJsonObject& payload);
    // Sign-out: the next signed-in user's first conversation list may resume a call again, and
    // snapshot rounds still in flight are dropped.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void bump();
    void pushInboxCounts();
    bool isGroup(const QString& conversationId) const;
    void resumeOnce(const QStringList& listedIds);

    core::ClientContext& m_client;
    VoiceStore& m_store;
    VoiceEngine& m_engine;
    messaging::FriendsWorkspace& m_friends;
    int m_revision = 0;
    int m_snapshotGeneration = 0;
    bool m_resumeChecked = false;
};

} // namespace velmora::voice
