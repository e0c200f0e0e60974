#pragma once

#include "MessageText.h"
#include "MessagesStore.h"

#include <QAbstractListModel>

namespace velmora::messaging {

// Whether a message starts a new group: the first of the list, another author than the previous
// message, or created more than 300 s (strictly more than 300 000 ms) after it.
bool startsGroup(const ChannelMessage* previous, const ChannelMessage& message);
// Whether a day separator goes above the message: the first of the list, or another calendar day
// (in the local time zone) than the previous message.
bool startsDay(const ChannelMessage* previous, const ChannelMessage& message);

// One channel's timeline for the list view, following the store row by row: an append inserts
// one row, a page prepends rows, an update or a profile change refreshes rows. Grouping and day
// separators are worked out from the neighbouring row when a row is read, and the row after an
// inserted or removed one is refreshed so its header stays right.
class TimelineModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY pagingChanged)
    Q_PROPERTY(QString firstMessageId READ firstMessageId NOTIFY countChanged)
    Q_PROPERTY(QString lastMessageId READ lastMessageId NOTIFY countChanged)

public:
    enum Roles {
        MessageIdRole = Qt::UserRole + 1,
        AuthorIdRole,
        AuthorNameRole,
        AuthorAvatarUrlRole,
        AuthorInitialRole,
        ContentRole,     // stored text
        ContentHtmlRole, // escaped rich text with links and mention pills
        HasContentRole,  // content is not blank
        CreatedAtRole,
        EditedRole,
        DeletedRole,
        PinnedRole,
        HasHeaderRole,
        DaySeparatorRole,
        IsOwnRole,
        ReplyRole,       // {} or {id, authorDisplayName, text, isDeleted}
        AttachmentsRole, // [{id, fileName, contentType, sizeBytes, sizeText, isImage, url}]
        LinkPreviewRole, // {} or {url, siteLine, title, description, imageUrl}
        ReactionsRole,
    };
    Q_ENUM(Roles)

    // Who the user is and who mentions name; both may change while the model lives.
    struct Context {
        std::function<QString()> currentUserId;
        std::function<MentionDirectory()> mentions;
        RichTextStyle style;
    };

    TimelineModel(MessagesStore* store, Context context, QObject* parent = nullptr);

    QString channelId() const { return m_channelId; }
    void setChannelId(const QString& channelId);
    int count() const { return rowCount(); }
    bool hasMore() const;
    bool loading() const;
    QString firstMessageId() const;
    QString lastMessageId() const;
    Q_INVOKABLE int rowOf(const QString& messageId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Member labels or role names changed: mention labels and reply previews are read again.
    void refreshMentions();

Q_SIGNALS:
    void channelIdChanged();
    void countChanged();
    void pagingChanged();
    // Rows were put before the first one; the view keeps its visible rows in place.
    void prepended(int count);

private:
    const QList<ChannelMessage>& rows() const { return m_store->messagesFor(m_channelId); }
    void refreshRow(int row);

    MessagesStore* m_store;
    Context m_context;
    QString m_channelId;
    // The row count the view was told about. The store changes first and announces after, so
    // between begin and end of an insertion or removal the view still sees the old count.
    int m_rowCount = 0;
};

} // namespace velmora::messaging
