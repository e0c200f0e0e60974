/*
 * Keeps the Emojis tab's list for one server and sends its create, rename and delete requests.
 * setServerId empties the list and bumps m_generation, and every load bumps it again, so only the
 * newest load's answer is applied. Each finished change goes through changed. That reloads the
 * list when the change belongs to the server still selected, and resyncs the changed server's
 * structure either way. m_creating and the two id sets mark work in flight: they stop duplicate
 * requests and drive the busy state shown by the tab.
 */
#include "EmojiCatalogue.h"

#include "ServerPictures.h"

#include "ClientContext.h"
#include "api/UploadToStorage.h"
#include "MessagingModule.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <algorithm>

namespace velmora::admin {

EmojiCatalogue::EmojiCatalogue(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
{
    // Rights can change while the tab is open, and re-emitting serverChanged makes QML read
    // canManage again.
    connect(&messaging, &messaging::MessagingModule::permissionsChanged, this, &EmojiCatalogue::serverChanged);
}

void EmojiCatalogue::setServerId(const QString& serverId)
{
    if (m_serverId == serverId)
        return;
    m_serverId = serverId;
    // A load still in flight for the previous server now fails its generation check, and its
    // answer is dropped.
    ++m_generation;
    m_emojis.clear();
    m_loading = false;
    Q_EMIT serverChanged();
    Q_EMIT emojisChanged();
}

int EmojiCatalogue::localCount() const
{
    // External emojis come from the user's other servers and are not counted; 3 own plus 5
    // external gives 3.
    return int(std::count_if(m_emojis.begin(), m_emojis.end(),
                             [](const QVariant& emoji) { return !emoji.toMap().value(QStringLiteral("isExternal")).toBool(); }));
}

bool EmojiCatalogue::canManage() const
{
    return !m_serverId.isEmpty() && m_messaging.can(m_serverId, QStringLiteral("ManageCustomEmoji"));
}

QString EmojiCatalogue::nameRefusal(const QString& name, const QString& exceptId) const
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{2,32}$"));
    const QString trimmed = name.trimmed();
    // The text for a blank name differs between creating (exceptId empty) and renaming.
    if (trimmed.isEmpty())
        return m_client.i18n()->translate(exceptId.isEmpty() ? QStringLiteral("serverSettings.emojis.nameRequired")
                                                             : QStringLiteral("serverSettings.emojis.nameEmpty"));
    // The name is trimmed first. Example: "ab", " ab " and "party_2" pass, while "a", a
    // 33-character name or "my-emoji" fail.
    if (!pattern.match(trimmed).hasMatch())
        return m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.nameInvalid"));
    for (const QVariant& entry : m_emojis) {
        const QVariantMap emoji = entry.toMap();
        // Only the server's own emojis are compared, in any letter case, skipping the one being
        // renamed. Renaming "Party" to "party" passes, but creating "PARTY" beside "party" is
        // refused.
        if (!emoji.value(QStringLiteral("isExternal")).toBool() && emoji.value(QStringLiteral("id")).toString() != exceptId
            && emoji.value(QStringLiteral("name")).toString().compare(trimmed, Qt::CaseInsensitive) == 0)
            return m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.nameTaken"));
    }
    return {};
}

void EmojiCatalogue::load()
{
    if (m_serverId.isEmpty())
        return;
    // The generation is captured before the request, so both handlers can tell whether a newer
    // load or a server switch has happened since.
    const quint64 generation = ++m_generation;
    m_loading = true;
    Q_EMIT emojisChanged();
    m_client.api()
        .servers.getEmojis(m_serverId)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  QVariantList local, external;
                  // Own emojis go before external ones, and each group keeps the order of the
                  // answer.
                  for (const QJsonValue& value : answer.toArray())
                      (value.toObject().value(QLatin1String("isExternal")).toBool() ? external : local).append(value.toObject().toVariantMap());
                  m_emojis = local + external;
                  m_loading = false;
                  Q_EMIT emojisChanged();
              })
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_loading = false;
            Q_EMIT emojisChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.emojisLoadFailed"));
        });
}

void EmojiCatalogue::changed(const QString& serverId)
{
    if (serverId == m_serverId)
        load();
    // The structure resync runs for the changed server even after the tab has moved to another,
    // and its failure is dropped by the empty handler.
    m_messaging.selection()->resyncServer(serverId).onFailed(this, [] {});
}

void EmojiCatalogue::create(const QString& name, const QString& file)
{
    // Without the right, or while another create is running, the call is dropped without any
    // message.
    if (m_creating || !canManage())
        return;
    if (file.isEmpty()) {
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.fileRequired")));
        return;
    }
    if (const QString refusal = nameRefusal(name); !refusal.isEmpty()) {
        m_client.toasts()->error(refusal);
        return;
    }
    const QString path = localFilePath(file);
    // When no prepared picture comes back, the generic invalid-media error is shown and no upload
    // starts.
    const std::optional<PreparedPicture> prepared = preparePicture(path, PictureKind::Emoji);
    if (!prepared) {
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("errors.api.moderation.server_media_invalid")));
        return;
    }
    // Decided on the chosen file: a scaled copy of a static picture named ".gif" stays "animated".
    const bool animated = isAnimatedEmojiFile(QFileInfo(path).fileName(), QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name());
    // The server id and trimmed name are copied now, so the emoji is created on the server shown
    // when create was called, even if the tab switches during the upload.
    const QString serverId = m_serverId;
    const QString trimmed = name.trimmed();
    m_creating = true;
    Q_EMIT busyChanged();
    core::ServerApi& servers = m_client.api().servers;
    // uploadThroughSession receives the session request, the file, and a callback that turns the
    // stored object key into the createEmoji request.
    core::uploadThroughSession(m_client.bridge(), m_client.apiClient().network(), this,
                               servers.createEmojiUploadSession(serverId, {prepared->fileName, prepared->contentType, prepared->size}),
                               prepared->fileName, prepared->path,
                               [&servers, serverId, trimmed, animated](const QString& objectKey) {
                                   return servers.createEmoji(serverId, trimmed, objectKey, animated);
                               })
        .then(this,
              [this, serverId, prepared](const QJsonValue&) {
                  m_creating = false;
                  Q_EMIT busyChanged();
                  m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.createSuccess")));
                  Q_EMIT created();
                  changed(serverId);
              })
        .onFailed(this, [this] {
            // m_creating is cleared on both paths; if it stayed set, every later create would be
            // refused.
            m_creating = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.emojiCreateFailed"));
        });
}

void EmojiCatalogue::rename(const QString& emojiId, const QString& name)
{
    // An emoji that is already being renamed or deleted gets no second request, while other emojis
    // can still be changed in the meantime.
    if (!canManage() || m_saving.contains(emojiId) || m_deleting.contains(emojiId))
        return;
    // Passing the emoji's own id means keeping its current name, even in another letter case, is
    // not refused as taken.
    if (const QString refusal = nameRefusal(name, emojiId); !refusal.isEmpty()) {
        m_client.toasts()->error(refusal);
        return;
    }
    const QString serverId = m_serverId;
    m_saving.insert(emojiId);
    Q_EMIT busyChanged();
    m_client.api()
        .servers.updateEmoji(serverId, emojiId, name.trimmed())
        .then(this,
              [this, serverId, emojiId](const QJsonValue&) {
                  m_saving.remove(emojiId);
                  Q_EMIT busyChanged();
                  m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.updateSuccess")));
                  changed(serverId);
              })
        .onFailed(this, [this, emojiId] {
            m_saving.remove(emojiId);
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.emojiUpdateFailed"));
        });
}

void EmojiCatalogue::remove(const QString& emojiId)
{
    // The same per-emoji guard as rename: a delete waits for nothing and is simply dropped while
    // that emoji is busy.
    if (!canManage() || m_saving.contains(emojiId) || m_deleting.contains(emojiId))
        return;
    const QString serverId = m_serverId;
    m_deleting.insert(emojiId);
    Q_EMIT busyChanged();
    m_client.api()
        .servers.deleteEmoji(serverId, emojiId)
        .then(this,
              [this, serverId, emojiId] {
                  m_deleting.remove(emojiId);
                  Q_EMIT busyChanged();
                  m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("serverSettings.emojis.deleteSuccess")));
                  changed(serverId);
              })
        .onFailed(this, [this, emojiId] {
            m_deleting.remove(emojiId);
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.emojiDeleteFailed"));
        });
}

} // namespace velmora::admin
