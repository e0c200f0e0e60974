/*
 * Forwards host commands and events through the bridge, with a null bridge meaning "no host".
 * Commands then resolve at once and listeners return a remover that does nothing.
 */
#include "DesktopHost.h"


namespace velmora::desktop {

bool isDesktopHost(const HostBridge* bridge) { return bridge != nullptr; }

QFuture<void> syncTrayMenuState(HostBridge* bridge, bool isAuthenticated, const QString& presencePreference)
{
    if (!isDesktopHost(bridge))
        return QtFuture::makeReadyFuture();
    // The host's JSON answer is discarded, so callers only learn when the command finished or
    // failed.
    return bridge
        ->invoke(QStringLiteral("sync_tray_menu_state"),
                 {{QStringLiteral("isAuthenticated"), isAuthenticated},
                  {QStringLiteral("presencePreference"), presencePreference}})
        .then([](const QJsonValue&) {});
}

namespace {
// Each event payload is converted with Payload::fromJson; a payload that is not an object reaches
// fromJson as an empty object.
template<typename Payload>
ListenerRemover listenFor(HostBridge* bridge, const QString& event, std::function<void(const Payload&)> handler)
{
    if (!isDesktopHost(bridge))
        return [] {};
    return bridge->listen(event, [handler = std::move(handler)](const QJsonValue& payload) {
        handler(Payload::fromJson(payload.toObject()));
    });
}
} // namespace

ListenerRemover onTrayAction(HostBridge* bridge, std::function<void(const TrayActionPayload&)> handler)
{
    return listenFor<TrayActionPayload>(bridge, kTrayActionEvent, std::move(handler));
}

ListenerRemover onUpdaterProgress(HostBridge* bridge, std::function<void(const AppUpdateProgressPayload&)> handler)
{
    return listenFor<AppUpdateProgressPayload>(bridge, kUpdaterProgressEvent, std::move(handler));
}

} // namespace velmora::desktop
