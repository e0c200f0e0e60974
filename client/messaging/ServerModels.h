#pragma once

#include "LayoutRules.h"
#include "ServersStore.h"

#include <QAbstractListModel>

namespace velmora::messaging {

// Text comparison of the interface language (case- and accent-insensitive, numbers by value).
using TextCollation = std::function<int(const QString& a, const QString& b)>;

// The user's servers in list order, for the server dock.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { ServerIdRole = Qt::UserRole + 1, NameRole, InitialsRole, IconUrlRole, MemberCountRole };
    Q_ENUM(Roles)

    explicit ServerListModel(ServersStore* store, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    ServersStore* m_store;
    QList<Server> m_rows;
};

// The channel tree of the active server, flattened for one list view: each top-level entry in
// order, and under a category its channels in order. Voice channels carry their participants.
class ChannelTreeModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int topLevelCount READ topLevelCount NOTIFY layoutReset)
public:
    enum Roles {
        KindRole = Qt::UserRole + 1, // "category" or "channel"
        ItemIdRole,
        NameRole,
        ChannelTypeRole,  // "text" / "voice"; empty for categories
        TopicRole,
        CategoryIdRole,   // a channel's category (empty at the top level); a category's own id
        ScopeIndexRole,   // index inside the top-level order, or inside the category's channel list
        TopLevelIndexRole, // index of the top-level entry this row belongs to
        ScopeSizeRole,    // length of the list ScopeIndexRole counts in
        ParticipantsRole, // list of {userId, displayName, avatarUrl, initial, isMuted, isSpeaking}
    };
    Q_ENUM(Roles)

    ChannelTreeModel(ServersStore* store, IdCollation collation, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int topLevelCount() const { return m_topLevelCount; }

    // Rebuilds from the store (after a language change, since ties follow the collator).
    void rebuild();

Q_SIGNALS:
    void layoutReset();

private:
    struct Row {
        bool isCategory = false;
        QString id;
        QString name;
        QString type;
        QString topic;
        QString categoryId;
        int scopeIndex = 0;
        int topLevelIndex = 0;
        int scopeSize = 0;
        QVariantList participants;
        bool operator==(const Row&) const = default;
    };
    QVariantList participantsOf(const QString& channelId) const;

    ServersStore* m_store;
    IdCollation m_collation;
    QList<Row> m_rows;
    int m_topLevelCount = 0;
};

// The active server's member directory in groups (separately displayed roles, Online, Offline),
// flattened as group headers followed by their members, limited to the rendered count.
class MemberListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int memberCount READ memberCount NOTIFY rendered)
    Q_PROPERTY(int renderedCount READ renderedCount NOTIFY rendered)
    Q_PROPERTY(bool hasNextPage READ hasNextPage NOTIFY rendered)
    Q_PROPERTY(bool loading READ loading NOTIFY rendered)
    // Everyone in the active server (its full member list once loaded, else the server record's
    // count), not only the directory pages fetched so far.
    Q_PROPERTY(int serverMemberCount READ serverMemberCount NOTIFY serverMemberCountChanged)
public:
    enum Roles {
        RowTypeRole = Qt::UserRole + 1, // "group" or "member"
        GroupKindRole,                  // "role", "online" or "offline"
        GroupTitleRole,                 // the role name for role groups
        GroupCountRole,
        UserIdRole,
        LabelRole,
        InitialRole,
        AvatarUrlRole,
        StatusRole,
        IsBotRole,
        IsMutedRole,
        ColorRole, // the highest coloured role's colour, or empty
    };
    Q_ENUM(Roles)

    static constexpr int kFirstRender = 120;
    static constexpr int kRenderStep = 80;

    MemberListModel(ServersStore* store, TextCollation collation, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int memberCount() const { return m_total; }
    int renderedCount() const { return std::min(m_limit, m_total); }
    bool hasNextPage() const { return m_hasNextPage; }
    bool loading() const { return m_loading; }
    int serverMemberCount() const;
    // "Show more people": 80 more.
    Q_INVOKABLE void renderMore();
    void rebuild();

Q_SIGNALS:
    void rendered();
    void serverMemberCountChanged();

private:
    struct Row {
        bool isGroup = false;
        QString groupKind;
        QString groupTitle;
        int groupCount = 0;
        ServerMember member;
        QString color;
        bool operator==(const Row&) const = default;
    };

    ServersStore* m_store;
    TextCollation m_collation;
    QList<Row> m_rows;
    QString m_serverId;
    int m_limit = kFirstRender;
    int m_total = 0;
    bool m_hasNextPage = false;
    bool m_loading = false;
};

} // namespace velmora::messaging
