/*
 * Backs the profile and server sections of the settings dialog. Each action checks its own busy
 * flag, sends one call through the client's API, and in the continuation copies the answer into
 * the session user or the servers store, clears the flag and shows a toast. The avatar, name,
 * direct-message and unblock flags all notify through busyChanged, but each guards only its own
 * action, so different actions can run at once. The mention preference is not stored here:
 * mentionsAvailable and mentionsEnabled look up the signed-in user's member record of the active
 * server on every read.
 */
#include "ProfileSettings.h"

#include "FriendsWorkspace.h"
#include "ServersStore.h"

#include "ClientContext.h"
#include "api/UploadToStorage.h"
#include "session/Session.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QUrl>

namespace velmora::messaging {

namespace {
// MIME names compared against the type detected from the file's content in avatarRefusal; any
// other picture type, such as GIF, is refused.
const QStringList kAvatarTypes{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};

// A file URL becomes its local path; a plain path has no scheme, so isLocalFile() is false and it
// is returned unchanged.
QString localPath(const QString& file)
{
    const QUrl url(file);
    return url.isLocalFile() ? url.toLocalFile() : file;
}
} // namespace

ProfileSettings::ProfileSettings(core::ClientContext& client, ServersStore& servers, FriendsWorkspace& friends, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_servers(servers)
    , m_friends(friends)
{
    // Switching server changes which member record the mention properties read.
    connect(&m_servers, &ServersStore::activeServerChanged, this, &ProfileSettings::mentionsChanged);
    // Member changes of other servers cannot affect the shown preference, so only the active
    // server's change re-emits.
    connect(&m_servers, &ServersStore::membersChanged, this, [this](const QString& serverId) {
        if (serverId == m_servers.activeServerId())
            Q_EMIT mentionsChanged();
    });
    // Signing in or out changes the user id that ownMember searches for.
    connect(m_client.auth(), &core::AuthStore::userChanged, this, &ProfileSettings::mentionsChanged);
}

// Returns a pointer into the given list, so the caller must keep that list alive while it uses the
// result.
static const ServerMember* ownMember(const QList<ServerMember>& members, const QString& userId)
{
    for (const ServerMember& member : members)
        if (member.userId == userId)
            return &member;
    return nullptr;
}

bool ProfileSettings::mentionsAvailable() const
{
    const auto& user = m_client.auth()->user();
    // Kept as a local copy so the pointer from ownMember stays valid until the return.
    const QList<ServerMember> members = m_servers.members(m_servers.activeServerId());
    return user && ownMember(members, user->id);
}

bool ProfileSettings::mentionsEnabled() const
{
    const auto& user = m_client.auth()->user();
    const QList<ServerMember> members = m_servers.members(m_servers.activeServerId());
    const ServerMember* member = user ? ownMember(members, user->id) : nullptr;
    // With no user or no member record the preference reads as enabled, matching ServerMember's
    // default.
    return member ? member->mentionsEnabled : true;
}

void ProfileSettings::setAvatarBusy(bool busy)
{
    // No signal when nothing changes, so the view is not notified twice by back-to-back calls with
    // the same value.
    if (m_avatarBusy == busy)
        return;
    m_avatarBusy = busy;
    Q_EMIT busyChanged();
}

// The answer's name and picture (and, when present, the privacy switch) become the signed-in user.
void ProfileSettings::applyUser(const QJsonObject& user)
{
    QJsonObject patch{{QStringLiteral("displayName"), user.value(QStringLiteral("displayName"))},
                      {QStringLiteral("avatarUrl"), user.value(QStringLiteral("avatarUrl"))}};
    if (user.contains(QStringLiteral("allowDirectMessagesFromNonFriends")))
        patch.insert(QStringLiteral("allowDirectMessagesFromNonFriends"), user.value(QStringLiteral("allowDirectMessagesFromNonFriends")));
    m_client.session().updateUser(patch);
}

QString ProfileSettings::avatarRefusal(const QString& filePath) const
{
    const QFileInfo info(filePath);
    // The content decides, not the name: a renamed text file is no picture.
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent).name();
    // A directory or missing file fails isFile() and gets the type refusal before any size check.
    if (!info.isFile() || !kAvatarTypes.contains(type))
        return m_client.i18n()->translate(QStringLiteral("settings.toast.avatarTypeInvalid"));
    // The limit is 8 * 1024 * 1024 = 8388608 bytes, so a file of 8388609 bytes is refused; the C
    // locale's default IEC format with 0 decimals shows the limit as "8 MiB".
    if (info.size() > kAvatarMaxBytes)
        return m_client.i18n()->translate(QStringLiteral("settings.toast.avatarTooLarge"),
                                          QVariantMap{{QStringLiteral("size"), QLocale::c().formattedDataSize(kAvatarMaxBytes, 0)}});
    return {};
}

void ProfileSettings::uploadAvatar(const QString& file)
{
    // One flag is shared with removeAvatar, so a click while an upload or removal is running is
    // ignored.
    if (m_avatarBusy || file.isEmpty())
        return;
    // The converted path, not the URL, is checked and uploaded.
    const QString path = localPath(file);
    const QString refusal = avatarRefusal(path);
    if (!refusal.isEmpty()) {
        m_client.toasts()->error(refusal);
        return;
    }
    const QFileInfo info(path);
    // Same content-based detection as avatarRefusal, so the type sent matches the one that passed
    // the check.
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent).name();
    setAvatarBusy(true);
    const core::UploadRequest upload{info.fileName(), type, info.size()};
    core::UserApi& users = m_client.api().users;
    // The session-creation call, the file name and local path, and a callback from the stored
    // object key to the finalize call are passed on; the finalize call's answer, the updated user,
    // reaches then().
    core::uploadThroughSession(m_client.bridge(), m_client.apiClient().network(), this, users.createAvatarUploadSession(upload),
                               upload.fileName, path, [&users](const QString& objectKey) { return users.finalizeAvatarUpload(objectKey); })
        .then(this, [this](const QJsonValue& user) {
            applyUser(user.toObject());
            // Cleared on both paths so the avatar controls re-enable whether the upload succeeds
            // or fails.
            setAvatarBusy(false);
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("settings.toast.avatarUpdated")));
        })
        .onFailed(this, [this] {
            setAvatarBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.avatarUpdateFailed"));
        });
}

void ProfileSettings::removeAvatar()
{
    if (m_avatarBusy)
        return;
    // Shares m_avatarBusy with uploadAvatar, so an upload and a removal never overlap.
    setAvatarBusy(true);
    m_client.api()
        .users.deleteAvatar()
        .then(this, [this](const QJsonValue& user) {
            applyUser(user.toObject());
            setAvatarBusy(false);
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("settings.toast.avatarRemoved")));
        })
        .onFailed(this, [this] {
            setAvatarBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.avatarRemoveFailed"));
        });
}

void ProfileSettings::saveDisplayName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // The limit counts UTF-16 units of the trimmed text: "  Ann  " is sent as "Ann", while 65
    // units after trimming are dropped without a toast.
    if (m_savingName || trimmed.isEmpty() || trimmed.size() > kDisplayNameMaxLength)
        return;
    m_savingName = true;
    Q_EMIT busyChanged();
    m_client.api()
        .users.updateMe({{QStringLiteral("displayName"), trimmed}})
        .then(this, [this](const QJsonValue& user) {
            applyUser(user.toObject());
            m_savingName = false;
            Q_EMIT busyChanged();
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("settings.toast.profileUpdated")));
        })
        .onFailed(this, [this] {
            m_savingName = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.profileUpdateFailed"));
        });
}

void ProfileSettings::toggleDirectMessages()
{
    const auto& user = m_client.auth()->user();
    if (m_savingDirectMessages || !user)
        return;
    // The inverse of the session's current value; the session itself changes only after the
    // service answers.
    const bool wanted = !user->allowDirectMessagesFromNonFriends;
    m_savingDirectMessages = true;
    Q_EMIT busyChanged();
    m_client.api()
        .users.updateMe({{QStringLiteral("allowDirectMessagesFromNonFriends"), wanted}})
        .then(this, [this](const QJsonValue& answer) {
            // A missing or non-boolean field reads as allowed, and the toast follows this answered
            // value rather than the requested one.
            const bool allowed = answer.toObject().value(QStringLiteral("allowDirectMessagesFromNonFriends")).toBool(true);
            m_client.session().updateUser({{QStringLiteral("allowDirectMessagesFromNonFriends"), allowed}});
            m_savingDirectMessages = false;
            Q_EMIT busyChanged();
            m_client.toasts()->success(m_client.i18n()->translate(allowed ? QStringLiteral("settings.toast.directMessagesEnabled")
                                                                          : QStringLiteral("settings.toast.directMessagesDisabled")));
        })
        .onFailed(this, [this] {
            m_savingDirectMessages = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.directMessagesFailed"));
        });
}

void ProfileSettings::unblock(const QString& userId)
{
    // Only one unblock runs at a time; the stored user id serves as the busy flag and tells the
    // view which row is working.
    if (userId.isEmpty() || !m_unblocking.isEmpty())
        return;
    m_unblocking = userId;
    Q_EMIT busyChanged();
    m_client.api()
        .friends.unblockUser(userId)
        .then(this, [this] {
            // The flag is cleared only after the friends overview has reloaded, while the success
            // toast appears at once.
            m_friends.reloadOverview().then(this, [this] {
                m_unblocking.clear();
                Q_EMIT busyChanged();
            });
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("settings.toast.unblockSuccess")));
        })
        .onFailed(this, [this] {
            m_unblocking.clear();
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.unblockFailed"));
        });
}

void ProfileSettings::toggleServerMentions()
{
    const auto& user = m_client.auth()->user();
    const QString serverId = m_servers.activeServerId();
    // Needs the own member record of the active server to be loaded.
    if (!user || !mentionsAvailable())
        return;
    const QString userId = user->id;
    // The store is updated before the call so the switch flips at once; the failure handler
    // restores this captured value.
    const bool previous = mentionsEnabled();
    m_servers.updateMemberMentionsEnabled(serverId, userId, !previous);
    m_client.api()
        .servers.updateOwnMentionPreference(serverId, !previous)
        .then(this, [this, serverId](const QJsonValue& answer) {
            const QJsonObject json = answer.toObject();
            const QString answered = json.value(QStringLiteral("userId")).toString();
            // The answer is applied only when it names a user and carries a boolean, so a partial
            // answer leaves the value set beforehand.
            if (!answered.isEmpty() && json.value(QStringLiteral("mentionsEnabled")).isBool())
                m_servers.updateMemberMentionsEnabled(serverId, answered, json.value(QStringLiteral("mentionsEnabled")).toBool());
        })
        .onFailed(this, [this, serverId, userId, previous] {
            m_servers.updateMemberMentionsEnabled(serverId, userId, previous);
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.serverMentionsFailed"));
        });
}

} // namespace velmora::messaging
