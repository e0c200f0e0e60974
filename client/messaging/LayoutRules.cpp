#include "LayoutRules.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace velmora::messaging {

namespace {

template<typename T>
bool positionThenId(const T& a, const T& b, const IdCollation& collation)
{
    if (a.position != b.position)
        return a.position < b.position;
    return collation(a.id, b.id) < 0;
}

struct Entry {
    LayoutItem::Kind kind;
    QString id;
};

} // namespace

QList<ChannelCategory> orderedCategories(const QList<ChannelCategory>& categories, const IdCollation& collation)
{
    QList<ChannelCategory> sorted = categories;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ChannelCategory& a, const ChannelCategory& b) { return positionThenId(a, b, collation); });
    return sorted;
}

QList<LayoutItem> topLevelOrder(const Layout& layout, const IdCollation& collation)
{
    QList<LayoutItem> items;
    for (const ChannelCategory& category : layout.categories)
        items.append({LayoutItem::Kind::Category, category.id, category.position});
    for (const Channel& channel : layout.channels)
        if (channel.categoryId.isEmpty())
            items.append({LayoutItem::Kind::Channel, channel.id, channel.position});
    std::stable_sort(items.begin(), items.end(),
                     [&](const LayoutItem& a, const LayoutItem& b) { return positionThenId(a, b, collation); });
    return items;
}

QList<Channel> channelsOfCategory(const Layout& layout, const QString& categoryId, const IdCollation& collation)
{
    QList<Channel> list;
    for (const Channel& channel : layout.channels)
        if (!categoryId.isEmpty() && channel.categoryId == categoryId)
            list.append(channel);
    std::stable_sort(list.begin(), list.end(),
                     [&](const Channel& a, const Channel& b) { return positionThenId(a, b, collation); });
    return list;
}

std::optional<Layout> computeLayoutMove(const Layout& layout, LayoutItem::Kind kind, const QString& id,
                                        const DropTarget& target, const IdCollation& collation)
{
    // 1. The current order: top-level entries and each category's channel ids.
    QList<Entry> top;
    for (const LayoutItem& item : topLevelOrder(layout, collation))
        top.append({item.kind, item.id});
    QHash<QString, QStringList> inCategory;
    for (const ChannelCategory& category : layout.categories) {
        QStringList ids;
        for (const Channel& channel : channelsOfCategory(layout, category.id, collation))
            ids.append(channel.id);
        inCategory.insert(category.id, ids);
    }

    // 2. Take the item out, remembering where it was.
    int oldIndex = -1;
    QString oldCategory;
    bool fromTop = false;
    const Channel* movedChannel = nullptr;
    if (kind == LayoutItem::Kind::Channel) {
        for (const Channel& channel : layout.channels)
            if (channel.id == id)
                movedChannel = &channel;
        if (!movedChannel)
            return std::nullopt;
    }
    if (kind == LayoutItem::Kind::Channel && !movedChannel->categoryId.isEmpty()) {
        auto list = inCategory.find(movedChannel->categoryId);
        if (list == inCategory.end())
            return std::nullopt;
        oldIndex = int(list->indexOf(id));
        if (oldIndex < 0)
            return std::nullopt;
        oldCategory = movedChannel->categoryId;
        list->removeAt(oldIndex);
    } else {
        for (int i = 0; i < top.size(); ++i)
            if (top[i].kind == kind && top[i].id == id)
                oldIndex = i;
        if (oldIndex < 0)
            return std::nullopt;
        fromTop = true;
        top.removeAt(oldIndex);
    }

    if (target.scope == DropTarget::Scope::TopLevel) {
        // 3. Into the top-level order; a slot after the old place shifts up by the removed entry.
        int index = std::clamp(target.index, 0, int(top.size()));
        if (fromTop && oldIndex < index)
            --index;
        top.insert(index, {kind, id});
    } else {
        // 4. Into a category: categories do not nest.
        if (kind == LayoutItem::Kind::Category)
            return std::nullopt;
        auto list = inCategory.find(target.categoryId);
        if (list == inCategory.end())
            return std::nullopt;
        int index = std::clamp(target.index, 0, int(list->size()));
        if (!fromTop && oldCategory == target.categoryId && oldIndex < index)
            --index;
        list->insert(index, id);
    }

    // 5. Renumber from the orders.
    QHash<QString, qint64> categoryPositions;
    QHash<QString, std::pair<QString, qint64>> channelPlaces;
    for (int i = 0; i < top.size(); ++i) {
        if (top[i].kind == LayoutItem::Kind::Category)
            categoryPositions.insert(top[i].id, i);
        else
            channelPlaces.insert(top[i].id, {QString(), i});
    }
    for (auto it = inCategory.cbegin(); it != inCategory.cend(); ++it)
        for (int i = 0; i < it->size(); ++i)
            channelPlaces.insert(it->at(i), {it.key(), i});

    // 6. Every category and every channel, in their incoming order.
    Layout result = layout;
    for (ChannelCategory& category : result.categories)
        category.position = categoryPositions.value(category.id, category.position);
    for (Channel& channel : result.channels) {
        const auto place = channelPlaces.find(channel.id);
        if (place == channelPlaces.end())
            continue; // a channel of an unknown category keeps what it had
        channel.categoryId = place->first;
        channel.position = place->second;
    }
    return result;
}

QJsonObject layoutReorderBody(const Layout& layout)
{
    QJsonArray categories;
    for (const ChannelCategory& category : layout.categories)
        categories.append(QJsonObject{{"id", category.id}, {"position", double(category.position)}});
    QJsonArray channels;
    for (const Channel& channel : layout.channels)
        channels.append(QJsonObject{{"id", channel.id},
                                    {"categoryId", channel.categoryId.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                                : QJsonValue(channel.categoryId)},
                                    {"position", double(channel.position)}});
    return {{"categories", categories}, {"channels", channels}};
}

} // namespace velmora::messaging
