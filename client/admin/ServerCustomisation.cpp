/*
 * Drives the general settings of one server: its name, its icon and its banner, and removing the
 * two pictures. Each action copies m_serverId when it starts. The answer is then applied to the
 * server the call was sent for, even if the view has switched servers since. Three separate flags,
 * saving, icon and background, allow a name save and both picture jobs to run at once. They block
 * a second job of the same kind, and all three report through busyChanged. Every successful answer
 * passes through applyServer, which stores the returned record and resyncs the server.
 */
#include "ServerCustomisation.h"

#include "ClientContext.h"
#include "api/UploadToStorage.h"
#include "MessagingModule.h"

namespace velmora::admin {

ServerCustomisation::ServerCustomisation(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
{
    // The record follows every change of the server list: a save here, another admin's change
    // arriving through ServerUpdated, a change of rights.
    connect(messaging.store(), &messaging::ServersStore::serversChanged, this, &ServerCustomisation::serverChanged);
    // Permission changes alter canManage, which the view reads on serverChanged.
    connect(&messaging, &messaging::MessagingModule::permissionsChanged, this, &ServerCustomisation::serverChanged);
}

void ServerCustomisation::setServerId(const QString& serverId)
{
    if (m_serverId == serverId)
        return;
    m_serverId = serverId;
    Q_EMIT serverChanged();
}

QVariantMap ServerCustomisation::server() const
{
    // isOwner is added only to a non-empty record, so an unknown server still reads as {}.
    QVariantMap record = m_messaging.serverRecord(m_serverId);
    if (!record.isEmpty())
        record.insert(QStringLiteral("isOwner"), m_messaging.isOwner(m_serverId));
    return record;
}

bool ServerCustomisation::canManage() const
{
    // An empty server id gives false without asking the messaging module.
    return !m_serverId.isEmpty() && m_messaging.can(m_serverId, QStringLiteral("ManageServerSettings"));
}

QString ServerCustomisation::text(const QString& key) const
{
    return m_client.i18n()->translate(key);
}

// Takes a reference to whichever of the three flags the action owns; emits only on a real change.
void ServerCustomisation::setBusy(bool& flag, bool busy)
{
    if (flag == busy)
        return;
    flag = busy;
    Q_EMIT busyChanged();
}

void ServerCustomisation::applyServer(const QString& serverId, const QJsonValue& answer)
{
    const messaging::Server record = messaging::Server::fromJson(answer.toObject());
    // The record is stored only when the answer describes the server the call was for; the resync
    // runs either way and its failure is swallowed without a toast.
    if (record.id == serverId)
        m_messaging.store()->updateServer(record);
    m_messaging.selection()->resyncServer(serverId).onFailed(this, [] {});
}

void ServerCustomisation::saveName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // A name that is blank after trimming is dropped silently; others are cut to kNameMaxLength
    // (100) characters.
    if (m_saving || !canManage() || trimmed.isEmpty())
        return;
    const QString serverId = m_serverId;
    setBusy(m_saving, true);
    m_client.api()
        .servers.update(serverId, core::Json{{"name", trimmed.left(kNameMaxLength)}})
        .then(this,
              [this, serverId](const QJsonValue& answer) {
                  setBusy(m_saving, false);
                  applyServer(serverId, answer);
                  m_client.toasts()->success(text(QStringLiteral("serverSettings.general.updateSuccess")));
                  // Emitted after the store update and toast, so listeners see the saved name.
                  Q_EMIT nameSaved();
              })
        .onFailed(this, [this] {
            setBusy(m_saving, false);
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.updateFailed"));
        });
}

void ServerCustomisation::uploadIcon(const QString& file) { uploadPicture(file, Picture::Icon); }

void ServerCustomisation::uploadBackground(const QString& file) { uploadPicture(file, Picture::Background); }

void ServerCustomisation::uploadPicture(const QString& file, Picture picture)
{
    // A reference to the kind's own flag, so an icon job and a background job never block each
    // other.
    bool& busy = busyFlag(picture);
    if (busy || !canManage() || file.isEmpty())
        return;
    const bool icon = picture == Picture::Icon;
    // Accepts a file: URL or a plain path; the check, crop and scale run synchronously before the
    // busy flag is set, so a refused file never shows a busy state.
    const std::optional<PreparedPicture> prepared =
        preparePicture(localFilePath(file), icon ? PictureKind::Icon : PictureKind::Banner);
    if (!prepared) {
        m_client.toasts()->error(text(QStringLiteral("errors.api.moderation.server_media_invalid")));
        return;
    }
    const QString serverId = m_serverId;
    setBusy(busy, true);
    core::ServerApi& servers = m_client.api().servers;
    // Describes the prepared file, which may be a scaled temporary copy rather than the picked
    // file.
    const core::UploadRequest request{prepared->fileName, prepared->contentType, prepared->size};
    // Opens the kind's upload session, sends the prepared file, then finalises with the object key
    // through the lambda below.
    core::uploadThroughSession(
        m_client.bridge(), m_client.apiClient().network(), this,
        icon ? servers.createIconUploadSession(serverId, request) : servers.createBackgroundUploadSession(serverId, request),
        prepared->fileName, prepared->path,
        [&servers, serverId, icon](const QString& objectKey) {
            return icon ? servers.finalizeIconUpload(serverId, objectKey) : servers.finalizeBackgroundUpload(serverId, objectKey);
        })
        .then(this,
              // The prepared file lives until the upload has finished.
              [this, serverId, picture, icon, prepared](const QJsonValue& answer) {
                  // The flag is looked up again from the captured kind rather than through the
                  // local reference.
                  setBusy(busyFlag(picture), false);
                  applyServer(serverId, answer);
                  m_client.toasts()->success(text(icon ? QStringLiteral("serverSettings.general.iconUpdated")
                                                       : QStringLiteral("serverSettings.general.backgroundUpdated")));
              })
        .onFailed(this, [this, picture, icon] {
            setBusy(busyFlag(picture), false);
            m_client.toastError(std::current_exception(), icon ? QStringLiteral("serverSettings.avatarUploadFailed")
                                                               : QStringLiteral("serverSettings.bannerUploadFailed"));
        });
}

void ServerCustomisation::removeIcon() { removePicture(Picture::Icon); }

void ServerCustomisation::removeBackground() { removePicture(Picture::Background); }

void ServerCustomisation::removePicture(Picture picture)
{
    // Removal needs no file checks; the answer is again the server record.
    bool& busy = busyFlag(picture);
    if (busy || !canManage())
        return;
    const bool icon = picture == Picture::Icon;
    const QString serverId = m_serverId;
    setBusy(busy, true);
    core::ServerApi& servers = m_client.api().servers;
    (icon ? servers.deleteIcon(serverId) : servers.deleteBackground(serverId))
        .then(this,
              [this, serverId, picture, icon](const QJsonValue& answer) {
                  setBusy(busyFlag(picture), false);
                  applyServer(serverId, answer);
                  m_client.toasts()->success(text(icon ? QStringLiteral("serverSettings.general.iconRemoved")
                                                       : QStringLiteral("serverSettings.general.backgroundRemoved")));
              })
        .onFailed(this, [this, picture, icon] {
            setBusy(busyFlag(picture), false);
            m_client.toastError(std::current_exception(), icon ? QStringLiteral("serverSettings.avatarRemoveFailed")
                                                               : QStringLiteral("serverSettings.bannerRemoveFailed"));
        });
}

} // namespace velmora::admin
