#pragma once

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QVariantList>

#include <functional>

namespace velmora::core {

class ClientContext;

// The signed-in page's bootstrap: the server list, the notification centre, the friends overview
// and the conversations load in parallel; each but the server list has its own empty fallback.
// Then the realtime hub starts and the first server opens. Until the bootstrap ends, success or
// not, the page shows its loading card. Answers that arrive after the page was left are dropped.
class ApplicationPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool serverListFailed READ serverListFailed NOTIFY loadingChanged)
    Q_PROPERTY(QVariantList servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(bool hasServers READ hasServers NOTIFY hasServersChanged)

public:
    explicit ApplicationPage(ClientContext* client);

    bool loading() const { return m_loading; }
    bool serverListFailed() const { return m_serverListFailed; }
    QVariantList servers() const { return m_servers.toVariantList(); }
    const QJsonArray& serverList() const { return m_servers; }
    // Whether the user belongs to any server: from the bootstrap's list until the servers store
    // reports it (created, joined, left or removed servers).
    bool hasServers() const { return m_hasServers; }
    void setHasServers(bool hasServers);

    // The empty state's "Add server": the module that owns servers opens its dialog.
    Q_INVOKABLE void requestAddServer() { Q_EMIT addServerRequested(); }

    // Later layers take part in the bootstrap through these: applying the friends overview and
    // conversations to their stores, starting the hub (awaited), and opening the first server.
    struct Hooks {
        std::function<void(const QJsonObject& overview)> applyFriendsOverview;
        std::function<void(const QJsonArray& conversations)> applyConversations;
        std::function<void(const QJsonObject& center)> applyNotificationCenter;
        std::function<void(const QJsonArray& servers)> applyServers;
        std::function<QFuture<void>()> startRealtime;
        std::function<void()> stopRealtime;
        std::function<void(const QJsonArray& servers)> openInitialServer;
    };
    Hooks& hooks() { return m_hooks; }

    // Runs when the page appears (signed in) and ends when it goes away (signed out).
    Q_INVOKABLE void enter();
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void loadingChanged();
    void serversChanged();
    void hasServersChanged();
    void addServerRequested();

private:
    void setLoading(bool loading);

    ClientContext* m_client;
    Hooks m_hooks;
    bool m_loading = false;
    bool m_serverListFailed = false;
    bool m_entered = false;
    bool m_hasServers = false;
    QJsonArray m_servers;
    int m_generation = 0;
};

} // namespace velmora::core
