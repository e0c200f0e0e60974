/*
 * Routes links and attachment saves out of the app through the desktop host bridge, and builds the
 * desktop module. `requestExternalLink` checks for an http(s) URL and parks it in the
 * `PendingLinkStore`, where the confirmation dialog sees it. That dialog's `confirmPendingLink`
 * opens it through the bridge's `open_external_url` command and clears the store only after
 * success, with `m_opening` set while a call is in flight. `installDesktopModule` creates the
 * module, bootstraps notifications, then the tray, then deep links, registers three QML views and
 * installs a startup gate that runs the update gate.
 */
#include "ExternalLinks.h"

#include "ClientContext.h"
#include "DesktopHost.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QRegularExpression>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLinks, "velmora.desktop.links")

namespace velmora::desktop {

namespace {
const QString kHttpOnly = QStringLiteral("Yalnızca http veya https bağlantıları açılabilir.");
const QString kNoBrowser = QStringLiteral("Bağlantı açılamadı. Tarayıcı açılır pencereleri engelliyor olabilir.");

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

void PendingLinkStore::requestLinkOpen(const QVariantMap& link)
{
    // An equal link emits nothing, so asking again for the link already shown does not re-notify
    // QML.
    if (m_pendingLink == link)
        return;
    m_pendingLink = link;
    Q_EMIT pendingLinkChanged();
}

void PendingLinkStore::clearPendingLink()
{
    // Clearing an empty store emits nothing.
    if (m_pendingLink.isEmpty())
        return;
    m_pendingLink.clear();
    Q_EMIT pendingLinkChanged();
}

// The object is parented to the client, so it lives as long as the client. The store is this
// object's child.
ExternalLinks::ExternalLinks(core::ClientContext& client)
    : QObject(&client)
    , m_client(client)
    , m_store(new PendingLinkStore(this))
{
}

void ExternalLinks::requestExternalLink(const QString& url, const QString& title)
{
    // Tolerant parsing accepts loosely written input. The raw `url` string, not the parsed one, is
    // what gets stored and later opened.
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!isHttpUrl(parsed))
        return;
    static const QRegularExpression leadingWww(QStringLiteral("^www\\."), QRegularExpression::CaseInsensitiveOption);
    QString host = parsed.host();
    host.remove(leadingWww);
    const QString trimmedTitle = title.trimmed();
    // An empty title or host is stored as a null QVariant, giving the {title|null, url, host|null}
    // shape the store promises.
    m_store->requestLinkOpen({{QStringLiteral("title"), trimmedTitle.isEmpty() ? QVariant() : QVariant(trimmedTitle)},
                              {QStringLiteral("url"), url},
                              {QStringLiteral("host"), host.isEmpty() ? QVariant() : QVariant(host)}});
}

QFuture<void> ExternalLinks::openExternalLink(const QString& url)
{
    // The scheme is checked again here because this method is public. Failures come back as
    // exceptional futures carrying `HostError`; nothing is thrown to the caller.
    if (!isHttpUrl(QUrl(url, QUrl::TolerantMode)))
        return QtFuture::makeExceptionalFuture<void>(core::HostError(kHttpOnly));
    if (!isDesktopHost(m_client.bridge()))
        return QtFuture::makeExceptionalFuture<void>(core::HostError(kNoBrowser));
    return m_client.bridge()
        ->invoke(QStringLiteral("open_external_url"), {{QStringLiteral("url"), url}})
        .then([](const QJsonValue&) {});
}

void ExternalLinks::confirmPendingLink()
{
    // `m_opening` blocks a second confirm while an open is in flight; with no pending link there
    // is nothing to open.
    if (m_opening || !m_store->hasPendingLink())
        return;
    const QString url = m_store->pendingLink().value(QStringLiteral("url")).toString();
    m_opening = true;
    Q_EMIT openingChanged();
    // Both continuations use `this` as context, so they run in this object's thread and are
    // cancelled if it is destroyed.
    openExternalLink(url)
        .then(this,
              [this] {
                  m_opening = false;
                  Q_EMIT openingChanged();
                  m_store->clearPendingLink();
              })
        .onFailed(this, [this] {
            m_opening = false;
            Q_EMIT openingChanged();
            m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("externalLink.error.openFailed")));
        });
}

QFuture<SaveResult> ExternalLinks::saveAttachment(const QString& url, const QString& fileName)
{
    if (!isDesktopHost(m_client.bridge()))
        return QtFuture::makeExceptionalFuture<SaveResult>(core::HostError(kNoBrowser));
    return m_client.bridge()
        ->invoke(QStringLiteral("download_attachment_to_path"),
                 {{QStringLiteral("url"), url}, {QStringLiteral("fileName"), fileName}})
        .then([](const QJsonValue& answer) {
            // A string answer is the saved path. Any other answer, such as null, counts as
            // cancelled, not as an error; bridge failures propagate as exceptional futures.
            if (answer.isString())
                return SaveResult{true, false, answer.toString()};
            return SaveResult{false, true, {}};
        });
}

DesktopModule::DesktopModule(core::ClientContext& client)
    : QObject(&client)
    , m_client(client)
    , m_links(new ExternalLinks(client))
    , m_notifications(new DesktopNotifications(client, this))
    , m_deepLinks(new DeepLinks(client, this))
    , m_updateGate(new StartupUpdateGate(client))
    , m_updates(new UpdateSettings(client))
{
    setObjectName(QStringLiteral("desktopModule"));
}

DesktopModule::~DesktopModule()
{
    // Detaches the tray action listener so it cannot call into a destroyed module.
    if (m_removeTrayListener)
        m_removeTrayListener();
}

void DesktopModule::connectTray()
{
    core::HostBridge* bridge = m_client.bridge();
    // With no bridge there is no tray. `m_removeTrayListener` being set also marks the tray as
    // connected, so a second call does nothing.
    if (!bridge || m_removeTrayListener)
        return;
    auto sync = [bridge, this](const QJsonObject& state) {
        syncTrayMenuState(bridge, state.value(QLatin1String("isAuthenticated")).toBool(),
                          state.value(QLatin1String("presencePreference")).toString())
            .onFailed(this, [] { qCWarning(lcLinks) << "[app] tray menu sync failed"; });
    };
    // The signal is connected before the first manual sync, so the tray starts from the current
    // state and then follows every change.
    connect(m_client.presence(), &core::Presence::trayMenuStateChanged, this, sync);
    sync(m_client.presence()->trayMenuState());
    m_removeTrayListener = onTrayAction(bridge, [this](const TrayActionPayload& action) {
        // Only these four presence values are accepted; any other value, and any action while
        // signed out, is ignored.
        static const QStringList presences{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd"),
                                           QStringLiteral("offline")};
        if (action.kind == QLatin1String("logout")) {
            if (m_client.auth()->isAuthenticated())
                m_client.logout();
        } else if (action.kind == QLatin1String("setPresence") && action.presence && presences.contains(*action.presence)) {
            if (m_client.auth()->isAuthenticated())
                m_client.presence()->setPresence(*action.presence);
        }
    });
}

// Bootstrap order is notifications, then tray, then deep links, all before the views and the
// startup gate are registered.
DesktopModule* installDesktopModule(core::ClientContext& client)
{
    auto* module = new DesktopModule(client);
    module->notifications()->bootstrap();
    module->connectTray();
    module->deepLinks()->bootstrap();
    client.setView(QStringLiteral("linkDialog"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Desktop/qml/ExternalLinkDialog.qml")));
    client.setView(QStringLiteral("updateScreen"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Desktop/qml/StartupUpdateScreen.qml")));
    client.setView(QStringLiteral("settingsUpdates"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Desktop/qml/UpdatesBlock.qml")));
    // The gate pointer is captured by value, so the startup gate does not depend on the module
    // pointer returned here.
    client.setStartupGate([gate = module->updateGate()] { gate->run(); });
    return module;
}

} // namespace velmora::desktop
