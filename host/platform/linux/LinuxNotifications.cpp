/*
 * Shows desktop notifications over D-Bus without blocking. show first fetches the service's
 * capabilities, which are cached after the first good answer. sendNotify then builds a Notify call
 * whose buttons and body escaping depend on those capabilities. Each step is answered through a
 * shared QPromise that the D-Bus reply completes on this object's thread. Returned ids stay in
 * m_shown with their notice until the service reports them closed, so ActionInvoked signals for
 * other programs' notifications are ignored and ours go to actionPerformed.
 */
#include "LinuxNotifications.h"

#include "BuildConfig.h"
#include "CommandBridge.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPromise>

Q_LOGGING_CATEGORY(lcDesktopNotifications, "velmora.host.notifications")

namespace velmora::host {

namespace {

// Calls a method without blocking; `done` runs on this thread with the reply (or the error).
void callAsync(QDBusConnection& bus, const QDBusMessage& call, QObject* context,
               std::function<void(const QDBusMessage&)> done)
{
    // The watcher is parented to context, so if context is destroyed before the reply comes, done
    // never runs.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         // deleteLater rather than delete because the watcher is still emitting;
                         // reading its reply right after stays valid.
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

} // namespace

LinuxNotifications::LinuxNotifications(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    // Without a bus no signals are subscribed; show then fails at once and support reports no
    // session bus.
    if (!m_bus.isConnected())
        return;
    const QString service(kService), path(kPath), interface(kInterface);
    // The string slot signatures must match the service's signal arguments exactly, or nothing is
    // delivered.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

FacilitySupport LinuxNotifications::support() const
{
    if (!m_bus.isConnected())
        return {false, QStringLiteral("no session bus")};
    QDBusConnectionInterface* bus = m_bus.interface();
    // Unlike show, this check waits synchronously for the bus's answer.
    if (bus && bus->isServiceRegistered(QString(kService)).value())
        return {true, {}};
    // A service the bus starts on the first call counts as there.
    const QDBusMessage activatable = m_bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    // The reply's first argument is the list of names the bus can start on demand.
    if (activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
        && activatable.arguments().first().toStringList().contains(QString(kService)))
        return {true, {}};
    return {false, QStringLiteral("no org.freedesktop.Notifications service on the session bus")};
}

QString LinuxNotifications::escapeBodyMarkup(const QString& text)
{
    QString out;
    // The escaped text may still grow past this when entities are added.
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

QFuture<QStringList> LinuxNotifications::capabilities()
{
    // Filled only after a successful reply.
    if (m_capabilities)
        return QtFuture::makeReadyFuture(*m_capabilities);
    // Shared so the promise lives on inside the reply callback after this returns.
    auto promise = std::make_shared<QPromise<QStringList>>();
    promise->start();
    QFuture<QStringList> future = promise->future();
    callAsync(m_bus,
              QDBusMessage::createMethodCall(QString(kService), QString(kPath), QString(kInterface),
                                             QStringLiteral("GetCapabilities")),
              this, [this, promise](const QDBusMessage& reply) {
                  QStringList caps;
                  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                      caps = reply.arguments().first().toStringList();
                      // A failed answer leaves the cache empty, so the next call asks again.
                      m_capabilities = caps;
                  }
                  // Without an answer: plain text without buttons, which every service shows.
                  promise->addResult(caps);
                  promise->finish();
              });
    return future;
}

QFuture<QJsonValue> LinuxNotifications::show(const DesktopNotice& notice)
{
    auto promise = std::make_shared<QPromise<QJsonValue>>();
    promise->start();
    QFuture<QJsonValue> future = promise->future();
    if (!m_bus.isConnected()) {
        promise->setException(HostError(QStringLiteral("Desktop notifications are unavailable: no session bus.")));
        promise->finish();
        return future;
    }
    capabilities().then(this, [this, notice, promise](const QStringList& caps) { sendNotify(notice, caps, promise); });
    return future;
}

void LinuxNotifications::sendNotify(const DesktopNotice& notice, const QStringList& caps,
                                    std::shared_ptr<QPromise<QJsonValue>> promise)
{
    QStringList actions;
    // Buttons are sent only when the service advertises "actions".
    if (caps.contains(QLatin1String("actions"))) {
        const QList<NotificationAction> buttons = actionsOf(notice.actionTypeId);
        // The notification itself opens like the first button; without buttons it still opens.
        actions << QString(kDefaultAction) << (buttons.isEmpty() ? QString() : buttons.first().title);
        for (const NotificationAction& button : buttons)
            actions << button.id << button.title;
    }
    // Escaped only when the service reads markup; otherwise the text goes as it is.
    const QString body = caps.contains(QLatin1String("body-markup")) ? escapeBodyMarkup(notice.body) : notice.body;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), core::BuildConfig::bundleIdentifier()}};
    QDBusMessage call = QDBusMessage::createMethodCall(QString(kService), QString(kPath), QString(kInterface),
                                                       QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, no
    // icon, summary, body, actions, hints, and an expire timeout of -1 to leave it to the server.
    call << core::BuildConfig::productName() << uint(0) << QString() << notice.title << body << actions << hints << int(-1);
    callAsync(m_bus, call, this, [this, notice, promise](const QDBusMessage& reply) {
        // Error replies and empty replies both fail the promise, with "no answer" when there is no
        // error text.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(lcDesktopNotifications).noquote() << "[notifications] not shown:" << reply.errorMessage();
            promise->setException(HostError(QStringLiteral("The notification could not be shown: %1")
                                                .arg(reply.errorMessage().isEmpty() ? QStringLiteral("no answer")
                                                                                    : reply.errorMessage())));
        } else {
            // The id goes out as a JSON number (a double), which holds every uint exactly.
            const uint id = reply.arguments().first().toUInt();
            m_shown.insert(id, notice);
            promise->addResult(QJsonValue(double(id)));
        }
        promise->finish();
    });
}

void LinuxNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    // The signal reaches every program on the bus: only our own notifications count.
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend())
        return;
    actionPerformed(id, actionKey, *it);
}

void LinuxNotifications::onNotificationClosed(uint id, uint)
{
    // Removed whatever the close reason, so later action signals for this id are ignored.
    m_shown.remove(id);
}

} // namespace velmora::host
