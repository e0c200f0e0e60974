/*
 * Three list models that copy rows out of ServersStore for list views: the user's servers, the
 * active server's channel tree flattened into one list, and the active server's member directory
 * flattened into group headers and members. Each model keeps its own row list, rebuilds it from
 * the store when a store signal concerns what it shows, and compares the new rows with the old
 * ones so that a model reset happens only on a real change. Voice participant changes update a
 * single channel row through dataChanged instead of a reset. The member model shows at most
 * m_limit members, which renderMore raises step by step.
 */
#include "ServerModels.h"

#include <algorithm>

namespace velmora::messaging {

ServerListModel::ServerListModel(ServersStore* store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    // The constructor fills the rows directly; no view can be attached yet, so no reset is needed.
    m_rows = store->servers();
    connect(store, &ServersStore::serversChanged, this, [this] {
        // A signal that leaves the list as it was causes no reset, so attached views keep their
        // delegates and scroll position.
        if (m_rows == m_store->servers())
            return;
        beginResetModel();
        m_rows = m_store->servers();
        endResetModel();
    });
}

int ServerListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const
{
    // Rejects rows out of range and child indexes, so at() below stays within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Server& s = m_rows.at(index.row());
    switch (role) {
    case ServerIdRole: return s.id;
    // DisplayRole and NameRole both answer the server name.
    case Qt::DisplayRole:
    case NameRole: return s.name;
    case InitialsRole: return serverInitials(s.name);
    case IconUrlRole: return s.iconUrl;
    case MemberCountRole: return s.memberCount;
    default: return {};
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    return {{ServerIdRole, "serverId"}, {NameRole, "name"}, {InitialsRole, "initials"},
            {IconUrlRole, "iconUrl"}, {MemberCountRole, "memberCount"}};
}

ChannelTreeModel::ChannelTreeModel(ServersStore* store, IdCollation collation, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_collation(std::move(collation))
{
    connect(store, &ServersStore::activeServerChanged, this, &ChannelTreeModel::rebuild);
    // Structure changes of servers other than the active one are ignored.
    connect(store, &ServersStore::structureChanged, this, [this](const QString& serverId) {
        if (serverId == m_store->activeServerId())
            rebuild();
    });
    // Updates only the participants of the matching non-category row and signals just that row; if
    // they are unchanged the handler returns without any signal.
    connect(store, &ServersStore::voiceChanged, this, [this](const QString& channelId) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].id != channelId || m_rows[i].isCategory)
                continue;
            QVariantList participants = participantsOf(channelId);
            if (participants == m_rows[i].participants)
                return;
            m_rows[i].participants = participants;
            Q_EMIT dataChanged(index(i), index(i), {ParticipantsRole});
        }
    });
    rebuild();
}

QVariantList ChannelTreeModel::participantsOf(const QString& channelId) const
{
    // Example: A speaking but muted, B speaking, C silent, D speaking gives B, D, A, C.
    QList<VoiceParticipant> participants = m_store->voiceParticipants(channelId);
    // Those speaking with an open microphone first; otherwise the incoming order stays.
    std::stable_partition(participants.begin(), participants.end(),
                          [](const VoiceParticipant& p) { return p.isSpeaking && !p.isMuted; });
    QVariantList list;
    for (const VoiceParticipant& p : participants)
        list.append(QVariantMap{{"userId", p.userId},
                                {"displayName", p.displayName},
                                {"avatarUrl", p.avatarUrl},
                                {"initial", p.displayName.left(1).toUpper()},
                                {"isMuted", p.isMuted},
                                {"isSpeaking", p.isSpeaking}});
    return list;
}

void ChannelTreeModel::rebuild()
{
    // Rows follow topLevelOrder; a category contributes a header row followed by its children.
    // Example: top = [general, category Voice with a and b] gives general (scope 0, top 0, size
    // 2), Voice (scope 1, top 1, size 2), a (scope 0, top 1, size 2), b (scope 1, top 1, size 2).
    const QString serverId = m_store->activeServerId();
    const Layout layout{m_store->categories(serverId), m_store->channels(serverId)};
    const QList<LayoutItem> top = topLevelOrder(layout, m_collation);
    QList<Row> rows;
    for (int i = 0; i < top.size(); ++i) {
        const LayoutItem& item = top[i];
        if (item.kind == LayoutItem::Kind::Category) {
            QString name;
            // If no category matches the id the header name stays empty; with several matches the
            // last one wins.
            for (const ChannelCategory& c : layout.categories)
                if (c.id == item.id)
                    name = c.name;
            // A category row carries its own id as categoryId and takes its scope from the
            // top-level order.
            rows.append({true, item.id, name, {}, {}, item.id, i, i, int(top.size()), {}});
            const QList<Channel> children = channelsOfCategory(layout, item.id, m_collation);
            for (int j = 0; j < children.size(); ++j) {
                const Channel& c = children[j];
                rows.append({false, c.id, c.name, c.type, c.topic, item.id, j, i, int(children.size()),
                             c.isVoice() ? participantsOf(c.id) : QVariantList()});
            }
        } else {
            // A top-level channel id missing from the channel list produces no row.
            for (const Channel& c : layout.channels)
                if (c.id == item.id)
                    rows.append({false, c.id, c.name, c.type, c.topic, {}, i, i, int(top.size()),
                                 c.isVoice() ? participantsOf(c.id) : QVariantList()});
        }
    }
    // Both the rows and the top-level count must match to skip the reset; otherwise views reset
    // and topLevelCount is notified through layoutReset.
    if (rows == m_rows && m_topLevelCount == top.size())
        return;
    beginResetModel();
    m_rows = rows;
    m_topLevelCount = int(top.size());
    endResetModel();
    Q_EMIT layoutReset();
}

int ChannelTreeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChannelTreeModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case KindRole: return r.isCategory ? QStringLiteral("category") : QStringLiteral("channel");
    case ItemIdRole: return r.id;
    case Qt::DisplayRole:
    case NameRole: return r.name;
    case ChannelTypeRole: return r.type;
    case TopicRole: return r.topic;
    case CategoryIdRole: return r.categoryId;
    case ScopeIndexRole: return r.scopeIndex;
    case TopLevelIndexRole: return r.topLevelIndex;
    case ScopeSizeRole: return r.scopeSize;
    case ParticipantsRole: return r.participants;
    default: return {};
    }
}

QHash<int, QByteArray> ChannelTreeModel::roleNames() const
{
    return {{KindRole, "kind"}, {ItemIdRole, "itemId"}, {NameRole, "name"}, {ChannelTypeRole, "channelType"},
            {TopicRole, "topic"}, {CategoryIdRole, "categoryId"}, {ScopeIndexRole, "scopeIndex"},
            {TopLevelIndexRole, "topLevelIndex"}, {ScopeSizeRole, "scopeSize"}, {ParticipantsRole, "participants"}};
}

MemberListModel::MemberListModel(ServersStore* store, TextCollation collation, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_collation(std::move(collation))
{
    // activeServerChanged both rebuilds the rows and notifies serverMemberCount.
    connect(store, &ServersStore::activeServerChanged, this, &MemberListModel::rebuild);
    auto ifActive = [this](const QString& serverId) {
        if (serverId == m_store->activeServerId())
            rebuild();
    };
    connect(store, &ServersStore::directoryChanged, this, ifActive);
    connect(store, &ServersStore::rolesChanged, this, ifActive);
    // serverMemberCount depends on the server record and the full member list, so those signals
    // notify it without a rebuild.
    connect(store, &ServersStore::activeServerChanged, this, &MemberListModel::serverMemberCountChanged);
    connect(store, &ServersStore::serversChanged, this, &MemberListModel::serverMemberCountChanged);
    connect(store, &ServersStore::membersChanged, this, [this](const QString& serverId) {
        if (serverId == m_store->activeServerId())
            Q_EMIT serverMemberCountChanged();
    });
    rebuild();
}

int MemberListModel::serverMemberCount() const
{
    const QString serverId = m_store->activeServerId();
    // The full member list, once the store has it, wins over the server record's count; a server
    // unknown to the store gives 0.
    if (m_store->hasMembers(serverId))
        return int(m_store->members(serverId).size());
    const Server* server = m_store->server(serverId);
    return server ? server->memberCount : 0;
}

void MemberListModel::renderMore()
{
    // Does nothing once every directory member fits. Example with 300 members: the limit goes 120,
    // 200, 280, 360, then stops; renderedCount clamps it to 300.
    if (m_limit >= m_total)
        return;
    m_limit += kRenderStep;
    rebuild();
}

void MemberListModel::rebuild()
{
    const QString serverId = m_store->activeServerId();
    const QList<ServerMember> directory = m_store->memberDirectory(serverId);
    const DirectoryState state = m_store->memberDirectoryState(serverId);
    // Switching servers starts again from the first render.
    if (serverId != m_serverId) {
        m_serverId = serverId;
        m_limit = kFirstRender;
    } else if (directory.size() < m_total) {
        // A shrinking directory lowers the rendered count, never below the first render.
        m_limit = std::max<int>(kFirstRender, std::min<int>(m_limit, int(directory.size())));
    }

    QHash<QString, Role> roles;
    // System default roles take part in no grouping, colouring or ranking.
    for (const Role& role : m_store->roles(serverId))
        if (!role.isSystemDefault)
            roles.insert(role.id, role);
    auto higher = [this](const Role& a, const Role& b) {
        // A higher position ranks first; equal positions fall back to the name in collation order.
        return a.position != b.position ? a.position > b.position : m_collation(a.name, b.name) < 0;
    };
    // The member's roles, highest first.
    auto rolesOf = [&](const ServerMember& m) {
        QList<Role> list;
        for (const QString& id : m.roleIds)
            if (roles.contains(id))
                list.append(roles.value(id));
        std::sort(list.begin(), list.end(), higher);
        return list;
    };

    struct Group {
        QString kind;
        Role role;
        QList<ServerMember> members;
    };
    QList<Group> roleGroups;
    Group online{QStringLiteral("online"), {}, {}};
    Group offline{QStringLiteral("offline"), {}, {}};
    QHash<QString, QString> colors;
    QHash<QString, int> topPositions;
    for (const ServerMember& m : directory) {
        const QList<Role> own = rolesOf(m);
        // The member's highest role position, or 0 without roles; it orders the offline group.
        topPositions.insert(m.userId, own.isEmpty() ? 0 : own.first().position);
        // The colour comes from the highest role that has one.
        for (const Role& r : own)
            if (!r.colorHex.isEmpty()) {
                colors.insert(m.userId, r.colorHex);
                break;
            }
        // Offline members always land in the offline group, whatever their roles.
        if (m.status == QLatin1String("offline")) {
            offline.members.append(m);
            continue;
        }
        // An online member goes under the highest of their roles shown separately, or into the
        // online group when none is.
        auto separate = std::find_if(own.begin(), own.end(), [](const Role& r) { return r.displaySeparately; });
        if (separate == own.end()) {
            online.members.append(m);
            continue;
        }
        auto group = std::find_if(roleGroups.begin(), roleGroups.end(), [&](const Group& g) { return g.role.id == separate->id; });
        if (group == roleGroups.end())
            roleGroups.append({QStringLiteral("role"), *separate, {m}});
        else
            group->members.append(m);
    }
    // Role groups follow role rank; members inside each group follow their labels in collation
    // order.
    std::sort(roleGroups.begin(), roleGroups.end(), [&](const Group& a, const Group& b) { return higher(a.role, b.role); });
    auto byLabel = [this](const ServerMember& a, const ServerMember& b) { return m_collation(a.label(), b.label()) < 0; };
    for (Group& g : roleGroups)
        std::stable_sort(g.members.begin(), g.members.end(), byLabel);
    std::stable_sort(online.members.begin(), online.members.end(), byLabel);
    // Offline members are ordered by their highest role position first, then by label.
    std::stable_sort(offline.members.begin(), offline.members.end(), [&](const ServerMember& a, const ServerMember& b) {
        const int pa = topPositions.value(a.userId), pb = topPositions.value(b.userId);
        return pa != pb ? pa > pb : byLabel(a, b);
    });
    // Final order: role groups, then online, then offline.
    roleGroups.append(online);
    roleGroups.append(offline);

    QList<Row> rows;
    // The budget counts member rows only. Example: limit 120, a role group of 100 and 50 online
    // gives the role header with 100 members, the online header with 20 members, and no offline
    // rows; the online header still reports 50.
    int budget = std::min(m_limit, int(directory.size()));
    for (const Group& g : std::as_const(roleGroups)) {
        // Empty groups get no header, and once the budget is spent no further group appears.
        if (g.members.isEmpty() || budget <= 0)
            continue;
        rows.append({true, g.kind, g.role.name, int(g.members.size()), {}, {}});
        for (const ServerMember& m : g.members) {
            if (budget-- <= 0)
                break;
            rows.append({false, g.kind, g.role.name, 0, m, colors.value(m.userId)});
        }
    }

    // Computed before the fields are overwritten; the count, hasNextPage and loading properties
    // notify through rendered, so a change in them alone still emits it.
    const bool countsChanged = m_total != directory.size() || m_hasNextPage != !state.nextCursor.isEmpty()
                               || m_loading != state.loading;
    m_total = int(directory.size());
    m_hasNextPage = !state.nextCursor.isEmpty();
    m_loading = state.loading;
    // The model resets only when the rows differ.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        Q_EMIT rendered();
    } else if (countsChanged) {
        Q_EMIT rendered();
    }
}

int MemberListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case RowTypeRole: return r.isGroup ? QStringLiteral("group") : QStringLiteral("member");
    case GroupKindRole: return r.groupKind;
    case GroupTitleRole: return r.groupTitle;
    case GroupCountRole: return r.groupCount;
    case UserIdRole: return r.member.userId;
    case Qt::DisplayRole:
    case LabelRole: return r.member.label();
    // The first character of the label, upper-cased.
    case InitialRole: return r.member.label().left(1).toUpper();
    case AvatarUrlRole: return r.member.avatarUrl;
    case StatusRole: return r.member.status;
    case IsBotRole: return r.member.isBot;
    case IsMutedRole: return r.member.isMuted;
    case ColorRole: return r.color;
    default: return {};
    }
}

QHash<int, QByteArray> MemberListModel::roleNames() const
{
    return {{RowTypeRole, "rowType"}, {GroupKindRole, "groupKind"}, {GroupTitleRole, "groupTitle"},
            {GroupCountRole, "groupCount"}, {UserIdRole, "userId"}, {LabelRole, "label"},
            {InitialRole, "initial"}, {AvatarUrlRole, "avatarUrl"}, {StatusRole, "status"},
            {IsBotRole, "isBot"}, {IsMutedRole, "isMuted"}, {ColorRole, "color"}};
}

} // namespace velmora::messaging
