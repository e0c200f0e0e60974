/*
 * Backs the profile modal. Each profileChanged runs load, which clears the state, bumps
 * m_loadGeneration and starts the summary and note requests at once. A shared counter settles them
 * after both answer, and answers from an older generation are dropped. Note saves are serialised
 * through m_saving. close waits for that save, then closes only if the profile store's own
 * generation is unchanged. The server context is computed on demand from ServersStore's members
 * and roles.
 */
#include "ProfileModal.h"

#include "FriendsWorkspace.h"
#include "ServersStore.h"

#include "ClientContext.h"

#include <QPromise>

#include <optional>

#include <algorithm>

namespace velmora::messaging {

ProfileModal::ProfileModal(core::ClientContext& client, ServersStore& servers, FriendsWorkspace& friends, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_servers(servers)
    , m_friends(friends)
{
    connect(m_client.profileModal(), &core::ProfileModalStore::profileChanged, this, &ProfileModal::load);
    // Membership changes only re-announce the server context, which is computed on each read.
    connect(&m_servers, &ServersStore::membersChanged, this, &ProfileModal::serverContextChanged);
}

void ProfileModal::load()
{
    core::ProfileModalStore* store = m_client.profileModal();
    // Callbacks capture this value; once another load bumps it, their settle no longer touches the
    // state.
    const int generation = ++m_loadGeneration;
    m_summary.clear();
    m_savedNote.clear();
    m_messageOpening = false;
    // When the store is closed, the state is just cleared and no request starts.
    m_loading = store->isOpen();
    Q_EMIT loadingChanged();
    Q_EMIT noteChanged();
    Q_EMIT serverContextChanged();
    Q_EMIT messageOpeningChanged();
    if (!store->isOpen())
        return;

    // Both requests run at once; the modal shows once both settled.
    struct Pending {
        int left = 2;
        std::optional<QVariantMap> summary;
        std::optional<QString> note;
    };
    // Shared so both callbacks keep the counter alive after load returns.
    auto pending = std::make_shared<Pending>();
    auto settle = [this, generation, pending] {
        // settle runs once per request; only the second call, with left at 0, goes on, and only
        // for the current load.
        if (--pending->left > 0 || generation != m_loadGeneration)
            return;
        // A failed summary closes the modal; a failed note only leaves the note empty.
        if (!pending->summary) {
            m_loading = false;
            Q_EMIT loadingChanged();
            m_client.profileModal()->closeProfile();
            return;
        }
        m_summary = *pending->summary;
        m_savedNote = pending->note.value_or(QString());
        m_loading = false;
        Q_EMIT noteChanged();
        Q_EMIT loadingChanged();
    };
    const QString userId = store->userId();
    m_client.api()
        .users.getProfileSummary(userId)
        .then(this, [pending, settle](const QJsonValue& answer) {
            pending->summary = answer.toObject().toVariantMap();
            settle();
        })
        .onFailed(this, [this, generation, settle] {
            // The toast is shown only for the current load.
            if (generation == m_loadGeneration)
                m_client.toastError(std::current_exception(), QStringLiteral("profile.toast.loadFailed"));
            settle();
        });
    m_client.api()
        .users.getNote(userId)
        .then(this, [pending, settle](const QJsonValue& answer) {
            pending->note = answer.toObject().value(QStringLiteral("content")).toString();
            settle();
        })
        .onFailed(this, [settle] { settle(); });
}

QVariantMap ProfileModal::serverContext() const
{
    const core::ProfileModalStore* store = m_client.profileModal();
    if (!store->isOpen() || store->serverId().isEmpty())
        return {};
    const QList<ServerMember> members = m_servers.members(store->serverId());
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const ServerMember& m) { return m.userId == store->userId(); });
    // Empty when the user is not a member of the server.
    if (member == members.end())
        return {};
    QList<Role> roles;
    for (const Role& role : m_servers.roles(store->serverId()))
        if (!role.isSystemDefault && member->roleIds.contains(role.id))
            roles.append(role);
    core::Localization* i18n = m_client.i18n();
    std::stable_sort(roles.begin(), roles.end(), [i18n](const Role& a, const Role& b) {
        // Higher position first; equal positions are ordered by localised name.
        return a.position != b.position ? a.position > b.position : i18n->compare(a.name, b.name) < 0;
    });
    QVariantList roleList;
    QString header;
    for (const Role& role : roles) {
        roleList.append(QVariantMap{{QStringLiteral("id"), role.id},
                                    {QStringLiteral("name"), role.name},
                                    {QStringLiteral("colour"), role.colorHex}});
        // The header takes the first coloured role in that order, else kDefaultHeaderColour.
        if (header.isEmpty() && !role.colorHex.isEmpty())
            header = role.colorHex;
    }
    return {{QStringLiteral("nickname"), member->nickname},
            {QStringLiteral("joinedAt"), member->joinedAt},
            {QStringLiteral("roles"), roleList},
            {QStringLiteral("headerColour"), header.isEmpty() ? kDefaultHeaderColour : header}};
}

QFuture<void> ProfileModal::saveNote(const QString& text)
{
    // Trimmed and cut to kNoteMaxLength before comparing, so " hi " against a saved "hi" sends
    // nothing.
    const QString trimmed = text.trimmed().left(kNoteMaxLength);
    // One save at a time: a second one waits for the first, then compares with what it saved.
    if (m_noteSaving) {
        // Chains onto the running save, then re-enters saveNote, which now compares with the
        // freshly saved text; unwrap flattens the nested future.
        return m_saving.then(this, [this, text] { return saveNote(text); }).unwrap();
    }
    // Nothing is saved once the modal has closed.
    if (trimmed == m_savedNote || !m_client.profileModal()->isOpen())
        return QtFuture::makeReadyFuture();
    m_saving = runSave(trimmed);
    return m_saving;
}

QFuture<void> ProfileModal::runSave(const QString& trimmed)
{
    const QString userId = m_client.profileModal()->userId();
    // A save answering after another profile was loaded does not overwrite that profile's note.
    const int generation = m_loadGeneration;
    m_noteSaving = true;
    Q_EMIT noteChanged();
    return m_client.api()
        .users.saveNote(userId, trimmed)
        .then(this, [this, generation](const QJsonValue& answer) {
            m_noteSaving = false;
            if (generation == m_loadGeneration)
                m_savedNote = answer.toObject().value(QStringLiteral("content")).toString();
            Q_EMIT noteChanged();
        })
        .onFailed(this, [this] {
            // m_savedNote stays unchanged, so note() again reads the last saved text.
            m_noteSaving = false;
            // The field goes back to the last saved text.
            Q_EMIT noteChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("profile.toast.noteSaveFailed"));
        });
}

void ProfileModal::close(const QString& text)
{
    core::ProfileModalStore* store = m_client.profileModal();
    // Uses the store's generation, not m_loadGeneration, to tell whether another profile opened
    // during the save.
    const int generation = store->generation();
    // The failure handler in runSave settles the future, so the modal also closes after a failed
    // save.
    saveNote(text).then(this, [store, generation] {
        if (store->generation() == generation)
            store->closeProfile();
    });
}

void ProfileModal::sendMessage()
{
    // Needs a loaded summary; the flag stops a second open while one runs.
    if (m_summary.isEmpty() || m_messageOpening)
        return;
    m_messageOpening = true;
    Q_EMIT messageOpeningChanged();
    m_friends.openDirectMessage(m_summary);
    m_messageOpening = false;
    Q_EMIT messageOpeningChanged();
    m_client.profileModal()->closeProfile();
}

void ProfileModal::addFriend()
{
    // Does nothing until a summary has loaded.
    if (!m_summary.isEmpty())
        m_friends.sendRequest(m_summary.value(QStringLiteral("userId")).toString());
}

} // namespace velmora::messaging
