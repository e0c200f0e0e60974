/*
 * Runs the signed-in page's start-up. enter starts four requests in parallel. Three of them hand
 * their result, or an empty value on failure, to the hooks. The server list is kept in a shared
 * holder until all four settle. Then the list is published, the realtime hook is awaited and the
 * initial server is opened. Each callback checks a generation counter that both enter and leave
 * raise, so work from an earlier entry is dropped.
 */
#include "shell/ApplicationPage.h"

#include "ClientContext.h"
#include "api/ApiFamilies.h"

#include <QLoggingCategory>
#include <QPromise>

Q_LOGGING_CATEGORY(lcPage, "velmora.page")

namespace velmora::core {

// Owned by the client context through the QObject parent.
ApplicationPage::ApplicationPage(ClientContext* client)
    : QObject(client)
    , m_client(client)
{
}

void ApplicationPage::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void ApplicationPage::enter()
{
    // A second enter before leave does nothing.
    if (std::exchange(m_entered, true))
        return;
    const int generation = ++m_generation;
    // Cleared here because leave does not reset it.
    m_serverListFailed = false;
    setLoading(true);
    ServiceApi& api = m_client->api();
    // An answer is used only if no leave or new enter came after this one, and the page is still
    // entered.
    auto current = [this, generation] { return generation == m_generation && m_entered; };

    // The three with fallbacks apply themselves as they arrive.
    QFuture<void> center = api.notifications.getCenter()
                               .then(this, [this, current](const NotificationCenter& c) {
                                   if (!current())
                                       return;
                                   QJsonObject counts;
                                   // Copies the tag counts into a JSON object so the hook receives
                                   // a single object.
                                   for (auto it = c.channelTagCounts.begin(); it != c.channelTagCounts.end(); ++it)
                                       counts.insert(it.key(), it.value());
                                   if (m_hooks.applyNotificationCenter)
                                       m_hooks.applyNotificationCenter({{QStringLiteral("notifications"), c.notifications},
                                                                        {QStringLiteral("channelTagCounts"), counts},
                                                                        {QStringLiteral("unreadCount"), c.unreadCount}});
                               })
                               .onFailed(this, [this, current] {
                                   // On failure the hook receives an empty object in place of the
                                   // centre.
                                   if (current() && m_hooks.applyNotificationCenter)
                                       m_hooks.applyNotificationCenter({});
                               });
    QFuture<void> friends = api.friends.getOverview()
                                .then(this, [this, current](const QJsonValue& overview) {
                                    if (current() && m_hooks.applyFriendsOverview)
                                        m_hooks.applyFriendsOverview(overview.toObject());
                                })
                                .onFailed(this, [this, current] {
                                    if (current() && m_hooks.applyFriendsOverview)
                                        m_hooks.applyFriendsOverview({});
                                });
    QFuture<void> conversations = api.conversations.getAll()
                                      .then(this, [this, current](const QJsonValue& list) {
                                          if (current() && m_hooks.applyConversations)
                                              m_hooks.applyConversations(list.toArray());
                                      })
                                      .onFailed(this, [this, current] {
                                          if (current() && m_hooks.applyConversations)
                                              m_hooks.applyConversations({});
                                      });
    // The server list has no fallback: without it the page stays empty and the hub is not started.
    auto servers = std::make_shared<std::optional<QJsonArray>>();
    QFuture<void> serverList = api.servers.getAll()
                                   .then(this, [servers](const QJsonValue& list) { *servers = list.toArray(); })
                                   .onFailed(this, [] {}); // any failure: the list stays unset

    // The four have their own failure handling, so this never fails.
    allOf({center, friends, conversations, serverList})
        .then(this, [this, current, servers] {
            // The returned future must be of one type on every path, so early exits return a ready
            // future.
            if (!current())
                return QtFuture::makeReadyFuture();
            if (!*servers) {
                // serverListFailed has no signal of its own; the loadingChanged emitted by
                // setLoading(false) carries it, because enter set loading to true.
                m_serverListFailed = true;
                qCWarning(lcPage) << "[app] server list could not be loaded";
                setLoading(false);
                return QtFuture::makeReadyFuture();
            }
            m_servers = **servers;
            Q_EMIT serversChanged();
            // Servers are published, and the applyServers hook runs, before realtime starts.
            setHasServers(!m_servers.isEmpty());
            if (m_hooks.applyServers)
                m_hooks.applyServers(m_servers);
            // With no startRealtime hook the ready future lets the chain continue at once.
            QFuture<void> realtime = m_hooks.startRealtime ? m_hooks.startRealtime() : QtFuture::makeReadyFuture();
            return realtime.then(this, [this, current] {
                if (!current())
                    return;
                if (m_hooks.openInitialServer)
                    m_hooks.openInitialServer(m_servers);
                // If startRealtime fails, loading still ends, but no initial server is opened.
                setLoading(false);
            }).onFailed(this, [this] { setLoading(false); });
        })
        .unwrap();
}

void ApplicationPage::setHasServers(bool hasServers)
{
    if (m_hasServers == hasServers)
        return;
    m_hasServers = hasServers;
    Q_EMIT hasServersChanged();
}

void ApplicationPage::leave()
{
    // A leave without a matching enter does nothing.
    if (!std::exchange(m_entered, false))
        return;
    // Makes every callback still pending from the last enter return without effect.
    ++m_generation;
    if (m_hooks.stopRealtime)
        m_hooks.stopRealtime();
    m_servers = {};
    Q_EMIT serversChanged();
    setHasServers(false);
    setLoading(false);
}

} // namespace velmora::core
