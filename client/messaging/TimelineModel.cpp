/*
 * Presents one channel's messages from the store as a list model. Rows are always read from the
 * store by the current channel id, and nothing is copied. The store's signals are filtered to that
 * channel and turned into matching reset, insert, remove and change notifications while m_rowCount
 * tracks what the view was told. Every role is worked out when it is read: headers and day
 * separators from the row above, mention labels and the current user from the context callbacks,
 * so their latest values are used.
 */
#include "TimelineModel.h"

#include <QDateTime>
#include <QUrl>

namespace velmora::messaging {

namespace {
// The grouping window for startsGroup, 300 000 ms (five minutes). A gap of exactly this length
// still continues the group.
constexpr qint64 kGroupWindowMs = 300000;

// Gives the avatar letter: "?" for a blank name, else the first character upper-cased. For example
// "  ada" gives "A".
QString initialOf(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // A leading high surrogate keeps two UTF-16 units, so a character outside the basic plane is
    // not cut in half.
    return (trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? trimmed.left(2) : trimmed.left(1)).toUpper();
}

QString siteLineOf(const LinkPreview& preview)
{
    if (!preview.siteName.trimmed().isEmpty())
        return preview.siteName;
    QString host = QUrl(preview.url, QUrl::TolerantMode).host();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host.isEmpty() ? QStringLiteral("Harici bağlantı") : host;
}
} // namespace

bool startsGroup(const ChannelMessage* previous, const ChannelMessage& message)
{
    // A null previous short-circuits before it is dereferenced, so the first row always starts a
    // group.
    return !previous || previous->authorId != message.authorId
           || message.createdAtMs - previous->createdAtMs > kGroupWindowMs;
}

bool startsDay(const ChannelMessage* previous, const ChannelMessage& message)
{
    if (!previous)
        return true;
    // Both timestamps are converted to local dates, so two messages a minute apart across local
    // midnight get a separator.
    return QDateTime::fromMSecsSinceEpoch(previous->createdAtMs).date()
           != QDateTime::fromMSecsSinceEpoch(message.createdAtMs).date();
}

TimelineModel::TimelineModel(MessagesStore* store, Context context, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_context(std::move(context))
{
    // On a reset the row count is read again between begin and end, so the view sees the new count
    // only after beginResetModel.
    connect(store, &MessagesStore::listReset, this, [this](const QString& channelId) {
        if (channelId != m_channelId)
            return;
        beginResetModel();
        m_rowCount = int(rows().size());
        endResetModel();
        Q_EMIT countChanged();
    });
    connect(store, &MessagesStore::messageAppended, this, [this](const QString& channelId) {
        if (channelId != m_channelId)
            return;
        // The store has already appended, so the old m_rowCount is exactly the new last row's
        // index.
        beginInsertRows({}, m_rowCount, m_rowCount);
        ++m_rowCount;
        endInsertRows();
        Q_EMIT countChanged();
    });
    connect(store, &MessagesStore::messagesPrepended, this, [this](const QString& channelId, int added) {
        if (channelId != m_channelId)
            return;
        // The new rows take indexes 0 to added-1 and shift the old first row to index added, which
        // is refreshed below.
        beginInsertRows({}, 0, added - 1);
        m_rowCount += added;
        endInsertRows();
        // The old first row may have become a continuation of the new messages above it.
        refreshRow(added);
        Q_EMIT countChanged();
        Q_EMIT prepended(added);
    });
    connect(store, &MessagesStore::messageChanged, this, [this](const QString& channelId, int row) {
        if (channelId == m_channelId)
            refreshRow(row);
    });
    connect(store, &MessagesStore::messageRemoved, this, [this](const QString& channelId, int row) {
        if (channelId != m_channelId)
            return;
        // The count drops inside begin/end so rowCount matches the view's expectation during the
        // removal.
        beginRemoveRows({}, row, row);
        --m_rowCount;
        endRemoveRows();
        // The next row now follows another message: its header and day separator may change.
        refreshRow(row);
        Q_EMIT countChanged();
    });
    connect(store, &MessagesStore::pagingChanged, this, [this](const QString& channelId) {
        if (channelId == m_channelId)
            Q_EMIT pagingChanged();
    });
}

// Setting the same id does nothing; otherwise the whole list is replaced and all three signals
// fire.
void TimelineModel::setChannelId(const QString& channelId)
{
    if (m_channelId == channelId)
        return;
    beginResetModel();
    m_channelId = channelId;
    m_rowCount = int(rows().size());
    endResetModel();
    Q_EMIT channelIdChanged();
    Q_EMIT countChanged();
    Q_EMIT pagingChanged();
}

bool TimelineModel::hasMore() const { return m_store->hasMore(m_channelId); }

bool TimelineModel::loading() const { return m_store->isLoading(m_channelId); }

// Both ends use m_rowCount rather than the store's size, so they agree with the rows the view
// currently knows.
QString TimelineModel::firstMessageId() const { return m_rowCount > 0 ? rows().first().id : QString(); }

QString TimelineModel::lastMessageId() const { return m_rowCount > 0 ? rows().at(m_rowCount - 1).id : QString(); }

int TimelineModel::rowOf(const QString& messageId) const { return m_store->indexOf(m_channelId, messageId); }

int TimelineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

// Out-of-range rows are ignored. For example, after removing the last row, refreshRow(row) equals
// m_rowCount and does nothing.
void TimelineModel::refreshRow(int row)
{
    if (row >= 0 && row < m_rowCount) {
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at);
    }
}

// Only the two roles that depend on the mention directory are marked changed, across every row.
void TimelineModel::refreshMentions()
{
    if (m_rowCount > 0)
        Q_EMIT dataChanged(index(0), index(m_rowCount - 1), {ContentHtmlRole, ReplyRole});
}

QVariant TimelineModel::data(const QModelIndex& index, int role) const
{
    const QList<ChannelMessage>& list = rows();
    // Both bounds are checked because the store changes before the model announces it, so either
    // count can be briefly larger.
    if (!index.isValid() || index.row() >= m_rowCount || index.row() >= list.size())
        return {};
    const int row = index.row();
    const ChannelMessage& m = list.at(row);
    // The row above decides HasHeaderRole and DaySeparatorRole. Row 0 has none.
    const ChannelMessage* previous = row > 0 ? &list.at(row - 1) : nullptr;
    switch (role) {
    case MessageIdRole:
        return m.id;
    case AuthorIdRole:
        return m.authorId;
    case AuthorNameRole:
        return m.authorDisplayName;
    case AuthorAvatarUrlRole:
        return m.authorAvatarUrl;
    case AuthorInitialRole:
        return initialOf(m.authorDisplayName);
    case ContentRole:
        return m.content;
    case ContentHtmlRole: {
        // The directory is fetched on each read. With no provider, mentions are decoded against an
        // empty directory.
        const MentionDirectory directory = m_context.mentions ? m_context.mentions() : MentionDirectory{};
        return piecesToRichText(decodeForDisplay(m.content, directory), m_context.style);
    }
    case HasContentRole:
        return !m.content.trimmed().isEmpty();
    case CreatedAtRole:
        return m.createdAt;
    case EditedRole:
        return !m.editedAt.isEmpty();
    case DeletedRole:
        return m.isDeleted;
    case PinnedRole:
        return !m.pinnedAt.isEmpty();
    case HasHeaderRole:
        return startsGroup(previous, m);
    case DaySeparatorRole:
        return startsDay(previous, m);
    case IsOwnRole:
        // This is false without a provider or for an empty author id, so an empty id never matches
        // an empty current user.
        return m_context.currentUserId && !m.authorId.isEmpty() && m.authorId == m_context.currentUserId();
    case ReplyRole: {
        if (!m.replyTo)
            return QVariantMap();
        const MentionDirectory directory = m_context.mentions ? m_context.mentions() : MentionDirectory{};
        // A deleted reply target keeps its author and id but shows no preview text.
        return QVariantMap{{QStringLiteral("id"), m.replyTo->id},
                           {QStringLiteral("authorDisplayName"), m.replyTo->authorDisplayName},
                           {QStringLiteral("isDeleted"), m.replyTo->isDeleted},
                           {QStringLiteral("text"), m.replyTo->isDeleted ? QString() : replyPreview(m.replyTo->content, directory)}};
    }
    case AttachmentsRole: {
        QVariantList files;
        for (const MessageAttachment& a : m.attachments) {
            // Each attachment's JSON fields are passed through, with a formatted size added as
            // sizeText.
            QVariantMap file = a.toJson().toVariantMap();
            file.insert(QStringLiteral("sizeText"), formatFileSize(a.sizeBytes));
            files.append(file);
        }
        return files;
    }
    case LinkPreviewRole: {
        if (!m.linkPreview)
            return QVariantMap();
        const LinkPreview& p = *m.linkPreview;
        const QString siteLine = siteLineOf(p);
        // A blank title falls back to the site line, so the card always has a heading.
        return QVariantMap{{QStringLiteral("url"), p.url},
                           {QStringLiteral("siteLine"), siteLine},
                           {QStringLiteral("title"), p.title.trimmed().isEmpty() ? siteLine : p.title},
                           {QStringLiteral("description"), p.description},
                           {QStringLiteral("imageUrl"), p.imageUrl}};
    }
    case ReactionsRole:
        return m.reactions.toVariantList();
    default:
        return {};
    }
}

QHash<int, QByteArray> TimelineModel::roleNames() const
{
    // These are the names that QML delegates use to read each role.
    return {{MessageIdRole, "messageId"},         {AuthorIdRole, "authorId"},
            {AuthorNameRole, "authorName"},       {AuthorAvatarUrlRole, "authorAvatarUrl"},
            {AuthorInitialRole, "authorInitial"}, {ContentRole, "content"},
            {ContentHtmlRole, "contentHtml"},     {HasContentRole, "hasContent"},
            {CreatedAtRole, "createdAt"},         {EditedRole, "edited"},
            {DeletedRole, "deleted"},             {PinnedRole, "pinned"},
            {HasHeaderRole, "hasHeader"},         {DaySeparatorRole, "daySeparator"},
            {IsOwnRole, "isOwn"},                 {ReplyRole, "reply"},
            {AttachmentsRole, "attachments"},     {LinkPreviewRole, "linkPreview"},
            {ReactionsRole, "reactions"}};
}

} // namespace velmora::messaging
