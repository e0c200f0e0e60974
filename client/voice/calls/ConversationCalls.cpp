#include "ConversationCalls.h"

#include "ClientContext.h"
#include "FriendsWorkspace.h"
#include "session/VoiceEngine.h"
#include "session/VoiceRecords.h"
#include "session/VoiceStore.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QPromise>

#include <memory>

Q_LOGGING_CATEGORY(lcCalls, "velmora.voice.calls", QtInfoMsg)

namespace velmora::voice {

namespace {
ParticipantList participantsFromAnswer(const QJsonValue& answer)
{
    ParticipantList list;
    for (const QJsonValue& entry : answer.toArray())
        list.append(VoiceParticipant::fromSnapshot(entry.toObject()));
    return list;
}
} // namespace

ConversationCalls::ConversationCalls(core::ClientContext& client, VoiceStore& store, VoiceEngine& engine,
                                     messaging::FriendsWorkspace& friends, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_engine(engine)
    , m_friends(friends)
{
    setObjectName(QStringLiteral("conversationCalls"));
    connect(&m_store, &VoiceStore::participantsChanged, this, &ConversationCalls::bump);
    connect(&m_store, &VoiceStore::activeScopeChanged, this, &ConversationCalls::bump);
    connect(&m_store, &VoiceStore::flagsChanged, this, &ConversationCalls::bump);
    connect(&m_store, &VoiceStore::conversationParticipantsChanged, this, [this] {
        bump();
        pushInboxCounts();
    });
    // Every listed conversation's call is looked up when the list arrives (and after a group is
    // created); an opened conversation refreshes its own.
    connect(&m_friends, &messaging::FriendsWorkspace::conversationsListed, this,
            [this](const QStringList& ids) {
                refreshAll(ids);
                resumeOnce(ids);
            });
    connect(&m_friends, &messaging::FriendsWorkspace::conversationOpened, this,
            [this](const QString& id) { refresh(id); });
}

bool ConversationCalls::connecting() const
{
    return m_store.connecting();
}

QString ConversationCalls::activeConversationId() const
{
    return m_store.activeScope() == VoiceStore::kConversation ? m_store.activeConversationId() : QString();
}

bool ConversationCalls::isInCall(const QString& conversationId) const
{
    return !conversationId.isEmpty() && m_store.activeScope() == VoiceStore::kConversation
           && m_store.activeConversationId() == conversationId && !m_store.connecting();
}

QVariantList ConversationCalls::participantsOf(const QString& conversationId) const
{
    const ParticipantList list = m_store.activeScope() == VoiceStore::kConversation && m_store.activeConversationId() == conversationId
                                     ? m_store.participants()
                                     : m_store.conversationParticipants().value(conversationId);
    QVariantList out;
    for (const VoiceParticipant& p : list)
        out.append(p.toVariantMap());
    return out;
}

bool ConversationCalls::isGroup(const QString& conversationId) const
{
    const messaging::ConversationSummary* summary = m_friends.conversationsStore()->summary(conversationId);
    return summary && summary->isGroup();
}

QFuture<void> ConversationCalls::startCall(const QString& conversationId)
{
    if (conversationId.isEmpty())
        return QtFuture::makeReadyFuture();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const bool group = isGroup(conversationId);
    // The join reports its own failures; the ping follows either way.
    QFuture<void> joined = isInCall(conversationId) ? QtFuture::makeReadyFuture() : m_engine.joinConversationVoice(conversationId);
    joined.onCanceled(this, [] {}).onFailed(this, [] {}).then(this, [this, conversationId, group, done] {
        m_client.api()
            .conversations.pingVoice(conversationId)
            .then(this, [this, conversationId, group, done] {
                refresh(conversationId).then(this, [this, group, done] {
                    m_client.toasts()->success(m_client.i18n()->translate(
                        group ? QStringLiteral("social.conversationCenter.groupCallSent")
                              : QStringLiteral("social.conversationCenter.directCallSent")));
                    done->finish();
                });
            })
            .onFailed(this, [this, done] {
                m_client.toastError(std::current_exception(), QStringLiteral("social.callNotificationFailed"));
                done->finish();
            });
    });
    return done->future();
}

QFuture<void> ConversationCalls::joinCall(const QString& conversationId)
{
    if (conversationId.isEmpty())
        return QtFuture::makeReadyFuture();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_engine.joinConversationVoice(conversationId)
        .then(this, [this, conversationId, done] { refresh(conversationId).then(this, [done] { done->finish(); }); })
        .onFailed(this, [this, done] {
            m_client.toastError(std::current_exception(), QStringLiteral("social.voiceJoinFailed"));
            done->finish();
        });
    return done->future();
}

void ConversationCalls::leave()
{
    if (m_store.activeScope() != VoiceStore::kConversation && !m_store.connecting())
        return;
    m_engine.leaveConversationVoice();
}

QFuture<void> ConversationCalls::refresh(const QString& conversationId)
{
    if (conversationId.isEmpty())
        return QtFuture::makeReadyFuture();
    return m_client.api()
        .conversations.getVoiceParticipants(conversationId)
        .then(this, [this, conversationId](const QJsonValue& answer) {
            m_store.setConversationParticipantsSnapshot({conversationId}, {{conversationId, participantsFromAnswer(answer)}});
        })
        .onFailed(this, [this, conversationId] {
            qCInfo(lcCalls) << "[voice] the call participants could not be loaded" << conversationId;
            m_store.setConversationParticipantsSnapshot({conversationId}, {});
        });
}

QFuture<void> ConversationCalls::refreshAll(const QStringList& conversationIds)
{
    if (conversationIds.isEmpty())
        return QtFuture::makeReadyFuture();
    // Parallel fetches gathered into one store update; a newer round makes an older one moot.
    struct Round {
        QHash<QString, ParticipantList> snapshot;
        int pending = 0;
        QPromise<void> done;
    };
    auto round = std::make_shared<Round>();
    round->pending = int(conversationIds.size());
    round->done.start();
    const int generation = ++m_snapshotGeneration;
    auto settle = [this, round, generation, conversationIds] {
        if (--round->pending > 0)
            return;
        if (generation == m_snapshotGeneration)
            m_store.setConversationParticipantsSnapshot(conversationIds, round->snapshot);
        round->done.finish();
    };
    for (const QString& id : conversationIds)
        m_client.api()
            .conversations.getVoiceParticipants(id)
            .then(this, [round, id, settle](const QJsonValue& answer) {
                round->snapshot.insert(id, participantsFromAnswer(answer));
                settle();
            })
            .onFailed(this, [id, settle] {
                qCInfo(lcCalls) << "[voice] the call participants could not be loaded" << id;
                settle();
            });
    return round->done.future();
}

void ConversationCalls::onPing(const QJsonObject& payload)
{
    const auto& user = m_client.auth()->user();
    const QString conversationId = payload.value(QLatin1String("conversationId")).toString();
    if (conversationId.isEmpty() || (user && payload.value(QLatin1String("actorUserId")).toString() == user->id))
        return;
    m_friends.reloadConversation(conversationId);
    refresh(conversationId);
}

void ConversationCalls::resumeOnce(const QStringList& listedIds)
{
    // After a reload the call the user was in is joined again, when its conversation is still
    // listed; only the first list of a run counts.
    if (m_resumeChecked)
        return;
    m_resumeChecked = true;
    const std::optional<VoiceResumeRecord> resume = VoiceResumeRecord::read(m_client.sessionStorage());
    if (!resume || resume->scope != VoiceStore::kConversation || !listedIds.contains(resume->roomId)
        || !m_store.activeScope().isEmpty() || m_store.connecting())
        return;
    qCInfo(lcCalls) << "[voice] rejoining the call of" << resume->roomId;
    m_engine.joinConversationVoice(resume->roomId);
}

void ConversationCalls::reset()
{
    m_resumeChecked = false;
    ++m_snapshotGeneration;
}

void ConversationCalls::bump()
{
    ++m_revision;
    Q_EMIT changed();
}

void ConversationCalls::pushInboxCounts()
{
    QHash<QString, int> counts;
    const auto& snapshots = m_store.conversationParticipants();
    for (auto it = snapshots.begin(); it != snapshots.end(); ++it)
        if (!it.value().isEmpty())
            counts.insert(it.key(), int(it.value().size()));
    m_friends.setVoiceCounts(counts);
}

} // namespace velmora::voice
