/*
 * Reads the notification endpoints' answers, which may come in more than one shape, and joins
 * three notification requests into one NotificationCenter snapshot. The three static parsers never
 * fail: a missing or mistyped field gives an empty list, zero or an empty map. getCenter starts
 * all three requests at once and lets each continuation fill one field of a shared snapshot. It
 * resolves only after allOf has seen every request finish.
 */
#include "api/ApiFamilies.h"


namespace velmora::core {

QJsonArray NotificationApi::notificationsFrom(const QJsonValue& answer)
{
    if (answer.isArray())
        return answer.toArray();
    // Any other answer, including null for an empty body, ends up as an empty array.
    return answer.toObject().value(QLatin1String("notifications")).toArray();
}

int NotificationApi::unreadCountFrom(const QJsonValue& answer)
{
    const QJsonValue count = answer.toObject().value(QLatin1String("unreadCount"));
    return count.isDouble() ? count.toInt() : 0;
}

QHash<QString, int> NotificationApi::tagCountsFrom(const QJsonValue& answer)
{
    // Either a plain map of channel id -> count, or a list of {channelId, count}.
    QHash<QString, int> counts;
    auto keep = [&](const QString& channelId, const QJsonValue& count) {
        // Drops entries with no channel id, a non-numeric count or a count of zero or less. A
        // channel listed twice keeps its last count.
        if (!channelId.isEmpty() && count.isDouble() && count.toDouble() > 0)
            counts.insert(channelId, count.toInt());
    };
    if (answer.isArray()) {
        for (const QJsonValue& entry : answer.toArray())
            keep(entry.toObject().value(QLatin1String("channelId")).toString(), entry.toObject().value(QLatin1String("count")));
        return counts;
    }
    QJsonObject object = answer.toObject();
    // Recurses once into a nested channelTagCounts wrapper. Without one, the object itself is read
    // as the id-to-count map.
    if (object.value(QLatin1String("channelTagCounts")).isObject() || object.value(QLatin1String("channelTagCounts")).isArray())
        return tagCountsFrom(object.value(QLatin1String("channelTagCounts")));
    for (auto it = object.begin(); it != object.end(); ++it)
        keep(it.key(), it.value());
    return counts;
}

QFuture<QJsonArray> NotificationApi::getNotifications()
{
    return m_api.get("/notifications").then([](const QJsonValue& answer) { return notificationsFrom(answer); });
}

QFuture<int> NotificationApi::getUnreadCount()
{
    return m_api.get("/notifications/unread-count").then([](const QJsonValue& answer) { return unreadCountFrom(answer); });
}

QFuture<QHash<QString, int>> NotificationApi::getChannelTagCounts()
{
    return m_api.get("/notifications/channel-tag-counts").then([](const QJsonValue& answer) {
        return tagCountsFrom(answer);
    });
}

QFuture<NotificationCenter> NotificationApi::getCenter()
{
    // Shared so that each continuation writes its own field of the same snapshot. The snapshot is
    // copied out once all three are done, and a failure in any of them discards the fields already
    // filled.
    auto center = std::make_shared<NotificationCenter>();
    QFuture<void> notifications = getNotifications().then([center](const QJsonArray& list) { center->notifications = list; });
    QFuture<void> counts = getChannelTagCounts().then([center](const QHash<QString, int>& c) { center->channelTagCounts = c; });
    QFuture<void> unread = getUnreadCount().then([center](int count) { center->unreadCount = count; });
    return allOf({notifications, counts, unread}).then([center] { return *center; });
}

} // namespace velmora::core
