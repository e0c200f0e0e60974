/*
 * Holds the voice state that the interface binds to: the joined session (scope, room, live
 * participants, flags, screen shares) and per-id participant snapshots for channels and
 * conversations. Each change builds a new list from a copy and hands it to replaceParticipants or
 * replaceScopeEntry. These compare it with the stored value and emit only when it differs.
 * activeScopeMap ties the live list to the snapshot entry of the joined channel or conversation,
 * so live changes are mirrored there. resetConnection clears the session part; resetAll also
 * empties the snapshot maps.
 */
#include "VoiceStore.h"

#include <algorithm>

namespace velmora::voice {

namespace {
// Each entry goes through toVariantMap, so QML sees the same keys as toJson, with null in place of
// an empty avatar or share label.
QVariantList toVariantList(const ParticipantList& list)
{
    QVariantList out;
    out.reserve(list.size());
    for (const VoiceParticipant& p : list)
        out.append(p.toVariantMap());
    return out;
}

// Removes every entry with the id and reports whether any was removed, so callers can skip a
// replace when the user was absent.
bool removeUser(ParticipantList& list, const QString& userId)
{
    return list.removeIf([&](const VoiceParticipant& p) { return p.userId == userId; }) > 0;
}

// Works on a copy taken by value. Removing and then appending moves an updated user to the end;
// for example, upserting b into [a, b, c] gives [a, c, b].
ParticipantList withUpserted(ParticipantList list, const VoiceParticipant& participant)
{
    removeUser(list, participant.userId);
    list.append(participant);
    return list;
}

// Patches every entry with the id. When the user is absent the list comes back equal, so the later
// equality check emits nothing.
ParticipantList withPatched(ParticipantList list, const QString& userId, const ParticipantPatch& patch)
{
    for (VoiceParticipant& p : list)
        if (p.userId == userId)
            patch.applyTo(p);
    return list;
}
} // namespace

// Only engaged fields overwrite. An engaged empty string still assigns, so it clears an avatar or
// a share label.
void ParticipantPatch::applyTo(VoiceParticipant& participant) const
{
    if (displayName)
        participant.displayName = *displayName;
    if (avatarUrl)
        participant.avatarUrl = *avatarUrl;
    if (isMuted)
        participant.isMuted = *isMuted;
    if (isSpeaking)
        participant.isSpeaking = *isSpeaking;
    if (isScreenSharing)
        participant.isScreenSharing = *isScreenSharing;
    if (screenShareLabel)
        participant.screenShareLabel = *screenShareLabel;
}

QVariantList VoiceStore::participantsForQml() const { return toVariantList(m_participants); }

// An unknown id yields an empty list rather than an error, because value() returns a
// default-constructed list.
QVariantList VoiceStore::channelParticipantsOf(const QString& channelId) const
{
    return toVariantList(m_channelParticipants.value(channelId));
}

QVariantList VoiceStore::conversationParticipantsOf(const QString& conversationId) const
{
    return toVariantList(m_conversationParticipants.value(conversationId));
}

// m_room is a QPointer, so it reads as null once the room object is destroyed, even without a call
// here.
void VoiceStore::setRoom(QObject* room)
{
    if (m_room == room)
        return;
    m_room = room;
    Q_EMIT roomChanged();
}

// One signal covers all three properties, which always change together here.
void VoiceStore::setScope(const QString& scope, const QString& channelId, const QString& conversationId)
{
    if (m_activeScope == scope && m_activeChannelId == channelId && m_activeConversationId == conversationId)
        return;
    m_activeScope = scope;
    m_activeChannelId = channelId;
    m_activeConversationId = conversationId;
    Q_EMIT activeScopeChanged();
}

// Always clears the conversation id, so a channel and a conversation are never active at once. An
// empty id also clears the scope.
void VoiceStore::setActiveChannel(const QString& channelId)
{
    setScope(channelId.isEmpty() ? QString() : kChannel, channelId, QString());
}

void VoiceStore::setActiveConversation(const QString& conversationId)
{
    setScope(conversationId.isEmpty() ? QString() : kConversation, QString(), conversationId);
}

// The key is written only when a map is returned. A scope with an empty id counts as no scope.
QHash<QString, ParticipantList>* VoiceStore::activeScopeMap(QString* key)
{
    if (m_activeScope == kChannel && !m_activeChannelId.isEmpty()) {
        *key = m_activeChannelId;
        return &m_channelParticipants;
    }
    if (m_activeScope == kConversation && !m_activeConversationId.isEmpty()) {
        *key = m_activeConversationId;
        return &m_conversationParticipants;
    }
    return nullptr;
}

// Tells the maps apart by address; any map other than the channel map gets the conversation
// signal.
void VoiceStore::emitScopeEntry(const QHash<QString, ParticipantList>& map, const QString& key)
{
    if (&map == &m_channelParticipants)
        Q_EMIT channelParticipantsChanged(key);
    else
        Q_EMIT conversationParticipantsChanged(key);
}

// A missing key never equals anything, so storing an empty list for an id not yet present still
// inserts it and emits. This is how snapshot ids with no one in voice get their entry.
void VoiceStore::replaceScopeEntry(QHash<QString, ParticipantList>& map, const QString& key, const ParticipantList& list)
{
    const auto it = map.constFind(key);
    if (it != map.constEnd() && *it == list)
        return;
    map.insert(key, list);
    emitScopeEntry(map, key);
}

void VoiceStore::replaceParticipants(const ParticipantList& participants)
{
    if (m_participants == participants)
        return;
    m_participants = participants;
    Q_EMIT participantsChanged();
}

// The live list is set first, and then the active scope's snapshot is replaced with the same list,
// so both views of the joined room agree.
void VoiceStore::setParticipants(const ParticipantList& participants)
{
    replaceParticipants(participants);
    QString key;
    if (auto* map = activeScopeMap(&key))
        replaceScopeEntry(*map, key, participants);
}

// Listed ids missing from the snapshot get an empty list, which clears them. Ids that are not
// listed keep their old lists.
void VoiceStore::setChannelParticipantsSnapshot(const QStringList& channelIds,
                                                const QHash<QString, ParticipantList>& snapshot)
{
    for (const QString& id : channelIds)
        replaceScopeEntry(m_channelParticipants, id, snapshot.value(id));
}

void VoiceStore::setConversationParticipantsSnapshot(const QStringList& conversationIds,
                                                     const QHash<QString, ParticipantList>& snapshot)
{
    for (const QString& id : conversationIds)
        replaceScopeEntry(m_conversationParticipants, id, snapshot.value(id));
}

// Copies only the name and avatar into a new patch, so mute, speaking or share fields in the
// argument never reach the lists. keys() returns a copy, and replaceScopeEntry only rewrites
// existing keys, so the loop does not disturb the map it walks.
void VoiceStore::updateUserProfile(const QString& userId, const ParticipantPatch& profile)
{
    ParticipantPatch names;
    names.displayName = profile.displayName;
    names.avatarUrl = profile.avatarUrl;
    replaceParticipants(withPatched(m_participants, userId, names));
    for (auto* map : {&m_channelParticipants, &m_conversationParticipants})
        for (const QString& key : map->keys())
            replaceScopeEntry(*map, key, withPatched(map->value(key), userId, names));
    // Shares carry only a name, so a change to the avatar alone leaves them untouched.
    if (profile.displayName) {
        QList<ScreenShareEntry> shares = m_screenShares;
        for (ScreenShareEntry& share : shares)
            if (share.userId == userId)
                share.displayName = *profile.displayName;
        if (shares != m_screenShares) {
            m_screenShares = shares;
            Q_EMIT screenSharesChanged();
        }
    }
}

// When the active scope already has an entry, only that entry is patched. When it has none, the
// whole patched live list is stored there.
void VoiceStore::updateParticipant(const QString& userId, const ParticipantPatch& patch)
{
    const ParticipantList live = withPatched(m_participants, userId, patch);
    replaceParticipants(live);
    QString key;
    if (auto* map = activeScopeMap(&key))
        replaceScopeEntry(*map, key, map->contains(key) ? withPatched(map->value(key), userId, patch) : live);
}

// Unlike updateParticipant, a missing scope entry becomes a list holding just this participant,
// because value() starts from an empty list.
void VoiceStore::addParticipant(const VoiceParticipant& participant)
{
    replaceParticipants(withUpserted(m_participants, participant));
    QString key;
    if (auto* map = activeScopeMap(&key))
        replaceScopeEntry(*map, key, withUpserted(map->value(key), participant));
}

// The scope snapshot is rewritten only when it exists and held the user. A watched share of this
// user is cleared even without a matching share entry, and screenSharesChanged fires at most once.
void VoiceStore::removeParticipant(const QString& userId)
{
    ParticipantList live = m_participants;
    removeUser(live, userId);
    replaceParticipants(live);
    QString key;
    if (auto* map = activeScopeMap(&key); map && map->contains(key)) {
        ParticipantList list = map->value(key);
        if (removeUser(list, userId))
            replaceScopeEntry(*map, key, list);
    }
    QList<ScreenShareEntry> shares = m_screenShares;
    shares.removeIf([&](const ScreenShareEntry& share) { return share.userId == userId; });
    const bool watched = m_activeScreenShareUserId == userId;
    if (shares != m_screenShares || watched) {
        m_screenShares = shares;
        if (watched)
            m_activeScreenShareUserId.clear();
        Q_EMIT screenSharesChanged();
    }
}

// Affects only the channel snapshot, for any channel id; the live list is not touched even when
// this is the active channel.
void VoiceStore::upsertChannelParticipant(const QString& channelId, const VoiceParticipant& participant)
{
    replaceScopeEntry(m_channelParticipants, channelId, withUpserted(m_channelParticipants.value(channelId), participant));
}

void VoiceStore::removeChannelParticipant(const QString& channelId, const QString& userId)
{
    ParticipantList list = m_channelParticipants.value(channelId);
    if (removeUser(list, userId))
        replaceScopeEntry(m_channelParticipants, channelId, list);
}

void VoiceStore::upsertConversationParticipant(const QString& conversationId, const VoiceParticipant& participant)
{
    replaceScopeEntry(m_conversationParticipants, conversationId,
                      withUpserted(m_conversationParticipants.value(conversationId), participant));
}

void VoiceStore::removeConversationParticipant(const QString& conversationId, const QString& userId)
{
    ParticipantList list = m_conversationParticipants.value(conversationId);
    if (removeUser(list, userId))
        replaceScopeEntry(m_conversationParticipants, conversationId, list);
}

// Shared by the five boolean setters below. Every one of them notifies through the single
// flagsChanged signal.
void VoiceStore::setFlag(bool& field, bool value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT flagsChanged();
}

void VoiceStore::setMuted(bool muted) { setFlag(m_isMuted, muted); }
void VoiceStore::setManualMutePreference(bool muted) { setFlag(m_manualMutePreference, muted); }
void VoiceStore::setPushToTalkPressed(bool pressed) { setFlag(m_pushToTalkPressed, pressed); }
void VoiceStore::setDeafened(bool deafened) { setFlag(m_isDeafened, deafened); }
void VoiceStore::setConnecting(bool connecting) { setFlag(m_connecting, connecting); }

// Quality is kept as a free string. voiceBadgeFor maps values it does not recognise to the
// measuring badge.
void VoiceStore::setConnectionQuality(const QString& quality)
{
    if (m_connectionQuality == quality)
        return;
    m_connectionQuality = quality;
    Q_EMIT flagsChanged();
}

// Both capabilities change under one check, so a grant applies as a single notification.
void VoiceStore::setSessionPublishCapabilities(bool canPublishMicrophone, bool canShareScreen)
{
    if (m_canPublishMicrophone == canPublishMicrophone && m_canShareScreen == canShareScreen)
        return;
    m_canPublishMicrophone = canPublishMicrophone;
    m_canShareScreen = canShareScreen;
    Q_EMIT flagsChanged();
}

void VoiceStore::setScreenShareStarting(bool starting)
{
    if (m_screenShareStarting == starting)
        return;
    m_screenShareStarting = starting;
    Q_EMIT screenSharesChanged();
}

void VoiceStore::setScreenSharePreferences(const ScreenSharePreferences& preferences)
{
    if (m_screenSharePreferences == preferences)
        return;
    m_screenSharePreferences = preferences;
    Q_EMIT screenSharesChanged();
}

// Any id is accepted here. Only setScreenShares and removeParticipant drop a watched id whose
// share has ended.
void VoiceStore::setActiveScreenShare(const QString& userId)
{
    if (m_activeScreenShareUserId == userId)
        return;
    m_activeScreenShareUserId = userId;
    Q_EMIT screenSharesChanged();
}

// Example: while "u1" is watched, a new list without u1 clears the watched id, and the list and
// the cleared id go out in one signal.
void VoiceStore::setScreenShares(const QList<ScreenShareEntry>& shares)
{
    const bool keepWatched = std::any_of(shares.begin(), shares.end(),
                                         [&](const ScreenShareEntry& s) { return s.userId == m_activeScreenShareUserId; });
    const QString watched = keepWatched ? m_activeScreenShareUserId : QString();
    if (shares == m_screenShares && watched == m_activeScreenShareUserId)
        return;
    m_screenShares = shares;
    m_activeScreenShareUserId = watched;
    Q_EMIT screenSharesChanged();
}

// Scope, room and live list go through their own setters, which emit only on change. Then each
// group of flags is compared with its start values before being overwritten, so flagsChanged and
// screenSharesChanged fire at most once each, and only if something differed. The capabilities
// return to false here, not to the true defaults of a join grant.
void VoiceStore::resetConnection()
{
    setScope({}, {}, {});
    setRoom(nullptr);
    replaceParticipants({});
    const bool flagsDiffer = m_isMuted || m_canPublishMicrophone || m_canShareScreen || m_manualMutePreference
                             || m_pushToTalkPressed || m_isDeafened || m_connecting
                             || m_connectionQuality != QLatin1String("unknown");
    m_isMuted = m_canPublishMicrophone = m_canShareScreen = m_manualMutePreference = false;
    m_pushToTalkPressed = m_isDeafened = m_connecting = false;
    m_connectionQuality = QStringLiteral("unknown");
    if (flagsDiffer)
        Q_EMIT flagsChanged();
    const bool sharesDiffer = !m_screenShares.isEmpty() || !m_activeScreenShareUserId.isEmpty() || m_screenShareStarting
                              || m_screenSharePreferences != ScreenSharePreferences{};
    m_screenShares.clear();
    m_activeScreenShareUserId.clear();
    m_screenShareStarting = false;
    m_screenSharePreferences = {};
    if (sharesDiffer)
        Q_EMIT screenSharesChanged();
}

// The keys are copied before clearing, so one signal per id that used to be known lets every
// viewer of that channel or conversation refresh to an empty list.
void VoiceStore::resetAll()
{
    resetConnection();
    const QStringList channels = m_channelParticipants.keys();
    const QStringList conversations = m_conversationParticipants.keys();
    m_channelParticipants.clear();
    m_conversationParticipants.clear();
    for (const QString& id : channels)
        Q_EMIT channelParticipantsChanged(id);
    for (const QString& id : conversations)
        Q_EMIT conversationParticipantsChanged(id);
}

} // namespace velmora::voice
