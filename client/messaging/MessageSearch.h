#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QVariantList>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class MessagesStore;
class ServersStore;
class TimelineController;

// One found or pinned message as the panels show it.
struct FoundMessage {
    QJsonObject message;
    QString excerpt;
};

// Reads a search answer leniently: an object with `messages` (cursor: beforeMessageId), a bare
// list (no cursor), or an object with the first list of results/messages/items and the first
// text of nextCursor/beforeMessageId/cursor. Items are result objects holding `message` (and an
// optional excerpt) or bare messages; items without a string id are dropped.
struct SearchPage {
    QList<FoundMessage> results;
    QString cursor;
    static SearchPage fromJson(const QJsonValue& answer);
};

// A bare list of messages, or an object with a messages or items list; anything else is empty.
QList<QJsonObject> pinnedMessagesFromJson(const QJsonValue& answer);

// The text shown for a message in a panel: the trimmed content, cut to limit - 3 characters and
// "..." when longer than limit; else "{count} attachment message"; else "No content available".
// translate(key, params) gives the two texts.
QString messageExcerpt(const QJsonObject& message, int limit,
                       const std::function<QString(const QString&, const QVariantMap&)>& translate);

// The search panel of the open text channel: the query (active from 3 characters), the author
// filter, the result pages and jumping to a result. Every change of query or filter starts a
// new request at once; an answer to an older request is dropped. Changing channels empties it.
class MessageSearch : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString authorId READ authorId WRITE setAuthorId NOTIFY queryChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY queryChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY queryChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY resultsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY resultsChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY resultsChanged)
    Q_PROPERTY(QString error READ error NOTIFY resultsChanged)

public:
    static constexpr int kMinQueryLength = 3;
    static constexpr int kExcerptLimit = 180;

    MessageSearch(core::ClientContext& client, MessagesStore& store, ServersStore& servers, TimelineController& timeline,
                  QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QString authorId() const { return m_authorId; }
    void setAuthorId(const QString& authorId);
    bool isOpen() const { return !m_query.trimmed().isEmpty() || !m_authorId.isEmpty(); }
    bool isActive() const { return m_query.trimmed().size() >= kMinQueryLength; }
    QVariantList results() const;
    bool hasMore() const { return !m_cursor.isEmpty(); }
    bool loading() const { return m_loading; }
    bool loadingMore() const { return m_loadingMore; }
    QString error() const { return m_error; }

    Q_INVOKABLE void loadMore();
    // Empties the query and the filter (closes the panel).
    Q_INVOKABLE void clear();
    // Queues a jump to the result in the open channel and closes the panel.
    Q_INVOKABLE void openResult(const QString& messageId);
    // "All users" and the server's members by display name (locale order): id and label.
    Q_INVOKABLE QVariantList authorOptions() const;

Q_SIGNALS:
    void queryChanged();
    void resultsChanged();

private:
    void run();
    QString translate(const QString& key, const QVariantMap& params = {}) const;

    core::ClientContext& m_client;
    MessagesStore& m_store;
    ServersStore& m_servers;
    TimelineController& m_timeline;
    QString m_query;
    QString m_authorId;
    QList<FoundMessage> m_results;
    QString m_cursor;
    bool m_loading = false;
    bool m_loadingMore = false;
    QString m_error;
    quint64 m_generation = 0;
};

// The pins panel of the open text channel: open or closed, the pinned messages (loaded when it
// opens and again after every pin or unpin), jumping to one. Late answers of superseded requests
// are dropped; changing channels closes it.
class PinsPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY messagesChanged)
    Q_PROPERTY(QString error READ error NOTIFY messagesChanged)

public:
    static constexpr int kExcerptLimit = 160;

    PinsPanel(core::ClientContext& client, MessagesStore& store, TimelineController& timeline, QObject* parent = nullptr);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    QVariantList messages() const;
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }

    Q_INVOKABLE void toggle() { setOpen(!m_open); }
    Q_INVOKABLE void reload();
    Q_INVOKABLE void openMessage(const QString& messageId);
    // Removes a pin from the panel (for those who may manage messages).
    Q_INVOKABLE void unpin(const QString& messageId);

Q_SIGNALS:
    void openChanged();
    void messagesChanged();

private:
    QString translate(const QString& key, const QVariantMap& params = {}) const;

    core::ClientContext& m_client;
    MessagesStore& m_store;
    TimelineController& m_timeline;
    bool m_open = false;
    QList<FoundMessage> m_messages;
    bool m_loading = false;
    QString m_error;
    quint64 m_generation = 0;
};

} // namespace velmora::messaging
