#include "MessageRecords.h"

#include <QDateTime>

namespace velmora::messaging {

namespace {

QString text(const QJsonObject& json, QLatin1String field)
{
    const QJsonValue value = json.value(field);
    return value.isString() ? value.toString() : QString();
}

QJsonValue nullable(const QString& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

} // namespace

qint64 timestampMs(const QString& iso)
{
    if (iso.isEmpty())
        return 0;
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

ReplyReference ReplyReference::fromJson(const QJsonObject& json)
{
    ReplyReference r;
    r.id = text(json, QLatin1String("id"));
    r.authorId = text(json, QLatin1String("authorId"));
    r.authorDisplayName = text(json, QLatin1String("authorDisplayName"));
    r.authorAvatarUrl = text(json, QLatin1String("authorAvatarUrl"));
    r.content = json.value(QLatin1String("content")).toString();
    r.isDeleted = json.value(QLatin1String("isDeleted")).toBool();
    return r;
}

QJsonObject ReplyReference::toJson() const
{
    return {{"id", id},
            {"authorId", authorId},
            {"authorDisplayName", authorDisplayName},
            {"authorAvatarUrl", nullable(authorAvatarUrl)},
            {"content", content},
            {"isDeleted", isDeleted}};
}

MessageAttachment MessageAttachment::fromJson(const QJsonObject& json)
{
    MessageAttachment a;
    a.id = text(json, QLatin1String("id"));
    a.fileName = text(json, QLatin1String("fileName"));
    a.contentType = text(json, QLatin1String("contentType"));
    a.sizeBytes = qint64(json.value(QLatin1String("sizeBytes")).toDouble());
    a.isImage = json.value(QLatin1String("isImage")).toBool();
    a.url = text(json, QLatin1String("url"));
    return a;
}

QJsonObject MessageAttachment::toJson() const
{
    return {{"id", id},         {"fileName", fileName}, {"contentType", contentType},
            {"sizeBytes", sizeBytes}, {"isImage", isImage}, {"url", url}};
}

LinkPreview LinkPreview::fromJson(const QJsonObject& json)
{
    LinkPreview p;
    p.url = text(json, QLatin1String("url"));
    p.siteName = text(json, QLatin1String("siteName"));
    p.title = text(json, QLatin1String("title"));
    p.description = text(json, QLatin1String("description"));
    p.imageUrl = text(json, QLatin1String("imageUrl"));
    return p;
}

QJsonObject LinkPreview::toJson() const
{
    return {{"url", url},
            {"siteName", nullable(siteName)},
            {"title", nullable(title)},
            {"description", nullable(description)},
            {"imageUrl", nullable(imageUrl)}};
}

ChannelMessage ChannelMessage::fromJson(const QJsonObject& json)
{
    ChannelMessage m;
    m.id = text(json, QLatin1String("id"));
    m.channelId = text(json, QLatin1String("channelId"));
    m.conversationId = text(json, QLatin1String("conversationId"));
    m.authorId = text(json, QLatin1String("authorId"));
    m.authorDisplayName = json.value(QLatin1String("authorDisplayName")).toString();
    m.authorAvatarUrl = text(json, QLatin1String("authorAvatarUrl"));
    m.authorUsername = text(json, QLatin1String("authorUsername"));
    m.content = json.value(QLatin1String("content")).toString();
    m.createdAt = text(json, QLatin1String("createdAt"));
    m.editedAt = text(json, QLatin1String("editedAt"));
    m.isDeleted = json.value(QLatin1String("isDeleted")).toBool();
    m.pinnedAt = text(json, QLatin1String("pinnedAt"));
    const QJsonValue reply = json.value(QLatin1String("replyTo"));
    if (reply.isObject())
        m.replyTo = ReplyReference::fromJson(reply.toObject());
    for (const QJsonValue& item : json.value(QLatin1String("attachments")).toArray())
        if (item.isObject())
            m.attachments.append(MessageAttachment::fromJson(item.toObject()));
    m.reactions = json.value(QLatin1String("reactions")).toArray();
    const QJsonValue preview = json.value(QLatin1String("linkPreview"));
    if (preview.isObject())
        m.linkPreview = LinkPreview::fromJson(preview.toObject());
    m.createdAtMs = timestampMs(m.createdAt);
    return m;
}

QJsonObject ChannelMessage::toJson() const
{
    QJsonArray files;
    for (const MessageAttachment& a : attachments)
        files.append(a.toJson());
    QJsonObject json{{"id", id},
                     {"channelId", channelId},
                     {"authorId", authorId},
                     {"authorDisplayName", authorDisplayName},
                     {"authorAvatarUrl", nullable(authorAvatarUrl)},
                     {"content", content},
                     {"createdAt", createdAt},
                     {"editedAt", nullable(editedAt)},
                     {"isDeleted", isDeleted},
                     {"pinnedAt", nullable(pinnedAt)},
                     {"replyTo", replyTo ? QJsonValue(replyTo->toJson()) : QJsonValue(QJsonValue::Null)},
                     {"attachments", files},
                     {"reactions", reactions},
                     {"linkPreview", linkPreview ? QJsonValue(linkPreview->toJson()) : QJsonValue(QJsonValue::Null)}};
    if (!authorUsername.isNull())
        json.insert(QLatin1String("authorUsername"), authorUsername);
    if (!conversationId.isNull()) {
        json.remove(QLatin1String("channelId"));
        json.remove(QLatin1String("pinnedAt"));
        json.insert(QLatin1String("conversationId"), conversationId);
    }
    return json;
}

JumpTarget JumpTarget::fromJson(const QJsonObject& json)
{
    return {text(json, QLatin1String("serverId")), text(json, QLatin1String("channelId")),
            text(json, QLatin1String("messageId")), text(json, QLatin1String("source"))};
}

QJsonObject JumpTarget::toJson() const
{
    QJsonObject json{{"channelId", channelId}, {"messageId", messageId}, {"source", source}};
    if (!serverId.isEmpty())
        json.insert(QLatin1String("serverId"), serverId);
    return json;
}

namespace {
QList<ChannelMessage> messagesOf(const QJsonObject& json)
{
    QList<ChannelMessage> list;
    const QJsonArray items = json.value(QLatin1String("messages")).toArray();
    list.reserve(items.size());
    for (const QJsonValue& item : items)
        if (item.isObject())
            list.append(ChannelMessage::fromJson(item.toObject()));
    return list;
}
} // namespace

MessagePage MessagePage::fromHistory(const QJsonObject& json)
{
    MessagePage page;
    page.messages = messagesOf(json);
    page.hasMore = json.value(QLatin1String("hasMore")).toBool();
    page.oldestId = text(json, QLatin1String("oldestId"));
    return page;
}

MessagePage MessagePage::fromContext(const QJsonObject& json)
{
    MessagePage page;
    page.messages = messagesOf(json);
    page.hasMore = json.value(QLatin1String("hasOlder")).toBool();
    page.oldestId = page.messages.isEmpty() ? QString() : page.messages.first().id;
    page.messageId = text(json, QLatin1String("messageId"));
    return page;
}

} // namespace velmora::messaging
