/*
 * Validates and stores the user's chosen status, derives the status others see, and reports it to
 * the service. PresenceStore keeps the preference in local storage. Presence reads it together
 * with the connection status and the auth state, and forwards their changes as displayedChanged
 * and trayMenuStateChanged. setPresence and syncPresence both go through queueReport, which keeps
 * at most one report on the wire and one waiting; newer calls overwrite the waiting one.
 * sendNextReport sends the waiting report once the previous request settles.
 */
#include "realtime/Presence.h"

#include "api/ApiFamilies.h"
#include "i18n/Localization.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeHandlers.h"
#include "session/AuthStore.h"
#include "session/Session.h"
#include "shell/ToastStore.h"
#include "storage/LocalStorage.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

namespace velmora::core {

namespace {
const QString kOnline = QStringLiteral("online");
const QString kOffline = QStringLiteral("offline");
} // namespace

bool isPresenceValue(const QString& value)
{
    return value == kOnline || value == QLatin1String("idle") || value == QLatin1String("dnd") || value == kOffline;
}

QString normalizePresence(const QString& value) { return isPresenceValue(value) ? value : kOffline; }

QString effectivePresence(const QString& connectionStatus, const QString& preference)
{
    if (connectionStatus == ConnectionStore::kDisconnected || connectionStatus == ConnectionStore::kError)
        return kOffline;
    return preference;
}

PresenceAppearance presenceAppearance(const QString& status)
{
    if (status == kOnline)
        return {QStringLiteral("presence.online"), QStringLiteral("#7bd3ff")};
    if (status == QLatin1String("idle"))
        return {QStringLiteral("presence.idle"), QStringLiteral("#f6c760")};
    if (status == QLatin1String("dnd"))
        return {QStringLiteral("presence.dnd"), QStringLiteral("#ff8f8f")};
    return {QStringLiteral("presence.offline"), QStringLiteral("#8e97ab")};
}

PresenceStore::PresenceStore(LocalStorage& storage, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
{
    // A missing or unknown stored value falls back to online.
    const QString stored = storage.getItem(kStorageKey).value_or(QString());
    m_preference = isPresenceValue(stored) ? stored : kOnline;
}

void PresenceStore::setPreference(const QString& value)
{
    if (!isPresenceValue(value))
        return;
    // The value is written even when it equals the current preference. preferenceChanged fires
    // only on a real change.
    m_storage.setItem(kStorageKey, value);
    if (m_preference == value)
        return;
    m_preference = value;
    Q_EMIT preferenceChanged();
}

void PresenceStore::reset()
{
    // The key is removed even when the preference is already online.
    m_storage.removeItem(kStorageKey);
    if (m_preference == kOnline)
        return;
    m_preference = kOnline;
    Q_EMIT preferenceChanged();
}

Presence::Presence(Deps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // The tray state is pushed on each change of the preference or of the signed-in flag. The
    // displayed status depends on the preference and on the connection status, so both feed
    // displayedChanged.
    auto trayChanged = [this] { Q_EMIT trayMenuStateChanged(trayMenuState()); };
    connect(&m_deps.store, &PresenceStore::preferenceChanged, this, trayChanged);
    connect(&m_deps.auth, &AuthStore::isAuthenticatedChanged, this, trayChanged);
    connect(&m_deps.store, &PresenceStore::preferenceChanged, this, &Presence::displayedChanged);
    connect(&m_deps.connection, &ConnectionStore::statusChanged, this, &Presence::displayedChanged);
}

QString Presence::preference() const { return m_deps.store.preference(); }

QString Presence::displayed() const
{
    return effectivePresence(m_deps.connection.status(), m_deps.store.preference());
}

QVariantMap Presence::appearance(const QString& status) const
{
    const PresenceAppearance look = presenceAppearance(normalizePresence(status));
    return {{QStringLiteral("labelKey"), look.labelKey}, {QStringLiteral("colour"), look.colour}};
}

QJsonObject Presence::trayMenuState() const
{
    return {{QStringLiteral("isAuthenticated"), m_deps.auth.isAuthenticated()},
            {QStringLiteral("presencePreference"), m_deps.store.preference()}};
}

void Presence::showOwnMemberStatus(const QString& status)
{
    // Without a signed-in user there is no id to put in the event, so nothing is shown.
    if (!m_deps.auth.user())
        return;
    // Member lists apply it exactly as a status change the hub reports for the user.
    m_deps.handlers.dispatch(QStringLiteral("PresenceChanged"),
                             {{QStringLiteral("userId"), m_deps.auth.user()->id}, {QStringLiteral("status"), status}});
}

void Presence::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

QFuture<void> Presence::setPresence(const QString& value)
{
    if (!isPresenceValue(value))
        return QtFuture::makeReadyFuture();
    m_deps.store.setPreference(value);
    if (!m_deps.auth.user())
        return QtFuture::makeReadyFuture();
    // Example: choosing idle while the connection status is disconnected publishes and shows
    // offline, while idle is what gets stored.
    const QString published = effectivePresence(m_deps.connection.status(), value);
    m_deps.session.updateUser({{QStringLiteral("status"), published}});
    showOwnMemberStatus(published);
    // The counter keeps saving on until the last overlapping choice is answered. For example, two
    // quick choices take it to 2, and only the second answer brings it back to 0.
    ++m_choicesPending;
    setSaving(true);
    return queueReport(published, true).then(this, [this] {
        if (--m_choicesPending == 0)
            setSaving(false);
    });
}

QFuture<void> Presence::syncPresence()
{
    const QString preference = m_deps.store.preference();
    // The member lists get the preference only after the report settles, whether or not it
    // succeeded. This report is not a user choice, so a failure shows no toast.
    return queueReport(preference, false).then(this, [this, preference] { showOwnMemberStatus(preference); });
}

QFuture<void> Presence::queueReport(const QString& status, bool userChoice)
{
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    // A report that is already waiting is reused. This call overwrites its status and kind and
    // keeps its waiters, so earlier callers resolve when this latest status is sent.
    if (!m_nextReport)
        m_nextReport = Report{};
    m_nextReport->status = status;
    m_nextReport->userChoice = userChoice;
    m_nextReport->waiters.push_back(waiter);
    sendNextReport();
    return waiter->future();
}

void Presence::sendNextReport()
{
    if (m_reportInFlight || !m_nextReport)
        return;
    // The waiting report moves into a shared pointer so the completion lambdas can hold it after
    // m_nextReport is cleared for later callers.
    auto report = std::make_shared<Report>(std::move(*m_nextReport));
    m_nextReport.reset();
    m_reportInFlight = true;
    // done always clears the in-flight flag, finishes every waiter and then sends any report
    // queued in the meantime. Only a failed user choice produces the log line and the toast.
    auto done = [this, report](bool failed) {
        m_reportInFlight = false;
        if (failed && report->userChoice) {
            qCInfo(lcRealtime) << "[signalr] status update refused by the service";
            m_deps.toasts.error(m_deps.i18n.translate(QStringLiteral("presence.error.updateFailed")));
        }
        for (const auto& waiter : report->waiters)
            waiter->finish();
        sendNextReport();
    };
    QFuture<void> sent;
    // User choices go through the API client, so their failures reach onFailed. Other reports use
    // reportStatus and drop its int result. With neither available, the report completes at once.
    if (report->userChoice)
        sent = m_deps.api.users.updateMe({{QStringLiteral("status"), report->status}}).then([](const QJsonValue&) {});
    else if (m_deps.reportStatus)
        sent = m_deps.reportStatus(report->status).then([](int) {}); // failures are silent
    else
        sent = QtFuture::makeReadyFuture();
    // A cancelled request counts as not failed, so no toast is shown and the waiters still finish.
    sent.then(this, [done] { done(false); })
        .onCanceled(this, [done] { done(false); })
        .onFailed(this, [done] { done(true); });
}

} // namespace velmora::core
