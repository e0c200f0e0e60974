#pragma once

#include "HttpRouter.h"
#include "MessageEndpoints.h"
#include "Services.h"

namespace velmora::devserver {

// A server's look and its custom emojis: icon and banner through upload sessions (PNG, JPEG or
// WebP, checked by content), completed into signed lasting addresses, and removed; the emoji
// catalogue (PNG, GIF or WebP; names of 2 to 32 letters, digits or underscores, unique per
// server) with upload, create, rename and delete under ManageCustomEmoji. Each change sends
// ServerUpdated to the server. The user's own list holds the emojis of every server he is in.
class EmojiEndpoints
{
public:
    explicit EmojiEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    static constexpr qint64 kServerPictureMaxBytes = 8 * 1024 * 1024;
    static constexpr qint64 kEmojiMaxBytes = 512 * 1024;

    // Whether a custom emoji may be used for reactions in the channel: the channel's server's
    // own, or one of another server of the caller with UseExternalEmoji there.
    static bool usableInChannel(Services &services, const MessageEndpoints::Channel &channel, const QString &emojiId);
    // Whether the user may use the emoji outside servers: it belongs to one of his servers.
    static bool usableByUser(Services &services, const QString &userId, const QString &emojiId);

private:
    HttpResponse iconSession(HttpRequest &request);
    HttpResponse backgroundSession(HttpRequest &request);
    HttpResponse completeIcon(HttpRequest &request);
    HttpResponse completeBackground(HttpRequest &request);
    HttpResponse deleteIcon(HttpRequest &request);
    HttpResponse deleteBackground(HttpRequest &request);
    HttpResponse serverEmojis(HttpRequest &request);
    HttpResponse emojiSession(HttpRequest &request);
    HttpResponse createEmoji(HttpRequest &request);
    HttpResponse renameEmoji(HttpRequest &request);
    HttpResponse deleteEmoji(HttpRequest &request);
    HttpResponse userEmojis(HttpRequest &request);

    HttpResponse pictureSession(HttpRequest &request, const QString &kind);
    HttpResponse completePicture(HttpRequest &request, const QString &kind, const QString &column);
    HttpResponse removePicture(HttpRequest &request, const QString &kind, const QString &column);
    void serverUpdated(const QString &serverId);

    Services &m_services;
};

} // namespace velmora::devserver
