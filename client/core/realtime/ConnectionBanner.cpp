/*
 * Derives the banner's texts and button state from the connection store's status and emits
 * changed() on every status change. The busy flag covers the gap between pressing the button and
 * the status reaching connecting. reconnect() sets the flag, and it is cleared when the restart
 * future finishes or the status changes to anything other than connecting.
 */
#include "realtime/ConnectionBanner.h"

#include "realtime/ConnectionStore.h"

namespace velmora::core {

ConnectionBanner::ConnectionBanner(ConnectionStore& connection, std::function<QFuture<void>()> restart, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
    , m_restart(std::move(restart))
{
    // Clearing busy here emits changed() as well, so one status change can emit it twice.
    connect(&m_connection, &ConnectionStore::statusChanged, this, [this] {
        if (!connecting())
            setBusy(false);
        Q_EMIT changed();
    });
}

bool ConnectionBanner::connecting() const { return m_connection.status() == ConnectionStore::kConnecting; }

bool ConnectionBanner::shown() const { return m_connection.status() != ConnectionStore::kConnected; }

QString ConnectionBanner::state() const
{
    if (!shown())
        return {};
    return connecting() ? QStringLiteral("is-connecting") : QStringLiteral("is-disconnected");
}

QString ConnectionBanner::titleKey() const
{
    return connecting() ? QStringLiteral("connection.reconnectingTitle") : QStringLiteral("connection.disconnectedTitle");
}

QString ConnectionBanner::bodyKey() const
{
    return connecting() ? QStringLiteral("connection.reconnectingBody") : QStringLiteral("connection.disconnectedBody");
}

QString ConnectionBanner::note() const { return connecting() ? QStringLiteral("sync") : QStringLiteral("offline"); }

QString ConnectionBanner::buttonKey() const
{
    // Example: while disconnected with a restart running, the button shows connection.connecting
    // and buttonEnabled() is false.
    return connecting() || m_busy ? QStringLiteral("connection.connecting") : QStringLiteral("connection.reconnect");
}

bool ConnectionBanner::buttonEnabled() const { return !connecting() && !m_busy; }

void ConnectionBanner::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void ConnectionBanner::reconnect()
{
    // A press while busy or connecting is dropped, so only one restart runs at a time. Without a
    // restart function the button does nothing.
    if (!buttonEnabled() || !m_restart)
        return;
    setBusy(true);
    // Because this is the context, the continuation is dropped if the banner is destroyed before
    // the restart ends.
    m_restart().then(this, [this] { setBusy(false); });
}

} // namespace velmora::core
