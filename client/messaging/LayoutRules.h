#pragma once

#include "Records.h"

#include <QJsonObject>

#include <functional>
#include <optional>

namespace velmora::messaging {

// Ties between equal positions are broken by id with the interface language's collator; the
// caller hands it in so that these rules stay pure.
using IdCollation = std::function<int(const QString& a, const QString& b)>;

struct Layout {
    QList<ChannelCategory> categories;
    QList<Channel> channels;
    bool operator==(const Layout&) const = default;
};

// One entry of the top-level order: a category, or a channel without category.
struct LayoutItem {
    enum class Kind { Category, Channel };
    Kind kind = Kind::Channel;
    QString id;
    qint64 position = 0;
    bool operator==(const LayoutItem&) const = default;
};

// A slot the dragged item can be dropped into: an index into the top-level order, or into the
// channel list of one category.
struct DropTarget {
    enum class Scope { TopLevel, Category };
    Scope scope = Scope::TopLevel;
    QString categoryId;
    int index = 0;

    static DropTarget topLevel(int index) { return {Scope::TopLevel, {}, index}; }
    static DropTarget inCategory(const QString& categoryId, int index) { return {Scope::Category, categoryId, index}; }
};

// Categories and channels share one position sequence at the top level; channels of a category
// have their own. Both are sorted by position, then id.
QList<LayoutItem> topLevelOrder(const Layout& layout, const IdCollation& collation);
QList<ChannelCategory> orderedCategories(const QList<ChannelCategory>& categories, const IdCollation& collation);
QList<Channel> channelsOfCategory(const Layout& layout, const QString& categoryId, const IdCollation& collation);

// Moves a category or channel to a drop slot and renumbers every position (0..n-1 at the top
// level and in each category). Answers nothing when the move is impossible: unknown item, unknown
// target category, or a category dropped inside a category.
std::optional<Layout> computeLayoutMove(const Layout& layout, LayoutItem::Kind kind, const QString& id,
                                        const DropTarget& target, const IdCollation& collation);

// The body of the layout save: every category as {id, position}, every channel as
// {id, categoryId, position}.
QJsonObject layoutReorderBody(const Layout& layout);

// Where a freshly created item starts before it is moved into place: after everything else.
inline constexpr qint64 kAppendPosition = 9007199254740991LL; // 2^53 - 1

} // namespace velmora::messaging
