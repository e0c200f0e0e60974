/*
 * Registers the host's command handlers on a CommandBridge: tray menu sync, the updater commands,
 * attachment download and upload, opening external links, main-window queries and actions, and
 * application constants with an event relay. Each handler is a lambda holding what it needs,
 * usually the bridge by reference, so the bridge must outlive every registration. Synchronous
 * commands name their thread (the main thread or a worker). Transfers are registered as async
 * commands that return a future, finished in `.then` to a JSON answer. Commands that only act
 * answer null.
 */
#include "HostCommands.h"

#include "BuildConfig.h"
#include "CommandBridge.h"
#include "MainWindow.h"
#include "Transfers.h"
#include "TrayMenuState.h"
#include "api/UploadToStorage.h"
#include "updater/AppUpdateCommands.h"

#include <QJsonObject>

namespace velmora::host {

namespace {

// Progress events for one upload: at every whole percent and at the end, never more often, so a
// large file over a fast link does not flood the client.
TransferProgress progressEvents(EventHub& events, const QString& uploadId)
{
    // Held through a shared pointer so every copy of the returned callback shares one last-sent
    // percent; it starts at -1 so the first call always emits.
    auto lastPercent = std::make_shared<int>(-1);
    return [&events, uploadId, lastPercent](qint64 sent, qint64 total) {
        // Integer percent of bytes sent. For example, 512 of 1024 gives 50, and a later call at
        // 515 of 1024 gives 50 again and is skipped.
        const int percent = int(sent * 100 / total);
        // The final call, where sent equals total, always emits, even when its percent matches the
        // last one.
        if (percent == *lastPercent && sent != total)
            return;
        *lastPercent = percent;
        // The events hub is captured by reference, so it must outlive the upload that holds this
        // callback.
        events.emitEvent(QString(core::kUploadProgressEvent),
                         QJsonObject{{QStringLiteral("uploadId"), uploadId},
                                     {QStringLiteral("sentBytes"), double(sent)},
                                     {QStringLiteral("totalBytes"), double(total)}});
    };
}

} // namespace

// With a default-built environment, no blocking pool is set, so the overload below falls back to
// the bridge's own pool.
void installOwnCommands(CommandBridge& bridge) { installOwnCommands(bridge, TransferEnvironment{}); }

void installOwnCommands(CommandBridge& bridge, const TransferEnvironment& transfers)
{
    // Runs on the main thread because it changes the tray state held by the bridge.
    bridge.registerCommand(
        QStringLiteral("sync_tray_menu_state"),
        {{QStringLiteral("isAuthenticated"), ArgType::Boolean}, {QStringLiteral("presencePreference"), ArgType::String}},
        Threading::MainThread, [&bridge](const CommandArgs& args) -> QJsonValue {
            // The shared tray state is registered by the tray's start-up hook; without it the call fails.
            TrayMenuState* state = bridge.state<TrayMenuState>();
            // The state pointer is null until the tray registers its state with the bridge, and
            // again after the host clears it at shutdown.
            if (!state)
                throw HostError(CommandBridge::missingStateError(QStringLiteral("sync_tray_menu_state"), "TrayMenuState"));
            // A refused sync becomes a HostError for the client instead of a silent success.
            if (!state->sync(args.boolean(QStringLiteral("isAuthenticated")), args.string(QStringLiteral("presencePreference"))))
                throw HostError(QStringLiteral("Tray menüsü güncellenemedi."));
            return QJsonValue(QJsonValue::Null);
        });

    // The updater: each call builds its own updater from its arguments.
    installUpdaterCommands(bridge);

    // Attachment transfer and external links. Transfers are asynchronous: any number can wait on
    // the network at once without holding a thread.
    TransferEnvironment environment = transfers;
    // The download command's copy of the environment gets the bridge's pool when the caller gave
    // none. That copy is captured by value, so the pointer must outlive the bridge's
    // registrations.
    if (!environment.blockingPool)
        environment.blockingPool = &bridge.blockingPool();
    bridge.registerAsyncCommand(
        QStringLiteral("download_attachment_to_path"),
        {{QStringLiteral("url"), ArgType::String}, {QStringLiteral("fileName"), ArgType::String}},
        [environment](const CommandArgs& args) {
            return downloadAttachmentToPath(environment, args.string(QStringLiteral("url")), args.string(QStringLiteral("fileName")))
                .then([](const std::optional<QString>& path) { return path ? QJsonValue(*path) : QJsonValue(QJsonValue::Null); });
        });
    // The file goes as `filePath` (read from disk as it is sent) or as `fileBytes`; with an
    // `uploadId` the host reports the upload's progress as events carrying that id.
    bridge.registerAsyncCommand(
        QStringLiteral("upload_presigned_post"),
        {{QStringLiteral("url"), ArgType::String},
         {QStringLiteral("fields"), ArgType::StringMap},
         {QStringLiteral("fileName"), ArgType::String},
         {QStringLiteral("filePath"), ArgType::String, true},
         {QStringLiteral("fileBytes"), ArgType::Bytes, true},
         {QStringLiteral("uploadId"), ArgType::String, true}},
        [&bridge](const CommandArgs& args) {
            const QString command = QStringLiteral("upload_presigned_post");
            // Equal answers cover both wrong cases: both arguments given, or neither.
            if (args.has(QStringLiteral("filePath")) == args.has(QStringLiteral("fileBytes")))
                throw HostError(CommandBridge::argumentError(command, QStringLiteral("filePath"),
                                                             QStringLiteral("give exactly one of filePath and fileBytes")));
            TransferProgress progress;
            // Without an uploadId the progress callback stays empty.
            if (args.has(QStringLiteral("uploadId")))
                progress = progressEvents(bridge.events(), args.string(QStringLiteral("uploadId")));
            return uploadPresignedPost(args.string(QStringLiteral("url")), args.stringMap(QStringLiteral("fields")),
                                       args.string(QStringLiteral("fileName")),
                                       {args.string(QStringLiteral("filePath")), args.bytes(QStringLiteral("fileBytes"))},
                                       std::move(progress))
                .then([] { return QJsonValue(QJsonValue::Null); });
        });
    // Uses the transfers argument exactly as passed in, not the copy that had a pool filled in.
    bridge.registerCommand(QStringLiteral("open_external_url"), {{QStringLiteral("url"), ArgType::String}},
                           Threading::Worker, [transfers](const CommandArgs& args) -> QJsonValue {
                               openExternalUrl(transfers, args.string(QStringLiteral("url")));
                               return QJsonValue(QJsonValue::Null);
                           });
}

void installWindowCommands(CommandBridge& bridge, MainWindow& window)
{
    // Registers a main-thread command with no arguments whose answer is whatever the body returns.
    auto query = [&bridge](const char* name, std::function<QJsonValue()> body) {
        bridge.registerCommand(QLatin1String(name), {}, Threading::MainThread,
                               [body = std::move(body)](const CommandArgs&) { return body(); });
    };
    // Like the query helper, but the body only acts and the command answers a null QJsonValue.
    auto action = [&bridge](const char* name, std::function<void()> body) {
        bridge.registerCommand(QLatin1String(name), {}, Threading::MainThread, [body = std::move(body)](const CommandArgs&) {
            body();
            return QJsonValue();
        });
    };
    MainWindow* w = &window;
    // Window states form a bit set, so each query tests a single flag; a window can be, for
    // example, maximized and minimized at once.
    query("window:is_maximized", [w] { return bool(w->windowStates() & Qt::WindowMaximized); });
    query("window:is_minimized", [w] { return bool(w->windowStates() & Qt::WindowMinimized); });
    query("window:is_fullscreen", [w] { return bool(w->windowStates() & Qt::WindowFullScreen); });
    query("window:is_visible", [w] { return w->isVisible(); });
    query("window:is_focused", [w] { return w->isActive(); });
    // Always answers false, whatever the window's frame.
    query("window:is_decorated", [] { return false; });
    query("window:title", [w] { return w->title(); });
    query("window:scale_factor", [w] { return w->devicePixelRatio(); });
    query("window:inner_size", [w] {
        return QJsonObject{{QStringLiteral("width"), w->width()}, {QStringLiteral("height"), w->height()}};
    });
    action("window:minimize", [w] { w->showMinimized(); });
    // Clears only the minimized bit, so a window that was maximized before being minimized comes
    // back maximized.
    action("window:unminimize", [w] {
        if (w->windowStates() & Qt::WindowMinimized)
            w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    });
    action("window:toggle_maximize", [w] { w->toggleMaximize(); });
    // Both command names do the same thing.
    action("window:internal_toggle_maximize", [w] { w->toggleMaximize(); });
    action("window:start_dragging", [w] { w->startSystemMove(); });
    action("window:close", [w] { w->close(); });
    action("window:show", [w] { w->show(); });
    action("window:set_focus", [w] { w->requestActivate(); });
    // In Qt an alert time of zero keeps the alert up until the window becomes active.
    action("window:request_user_attention", [w] { w->alert(0); });
}

void installShellCommands(CommandBridge& bridge)
{
    // The value is computed once, when the command is registered, and the same value answers every
    // call.
    auto constant = [&bridge](const char* name, QJsonValue value) {
        bridge.registerCommand(QLatin1String(name), {}, Threading::MainThread,
                               [value](const CommandArgs&) { return value; });
    };
    constant("app:name", core::BuildConfig::productName());
    constant("app:version", core::BuildConfig::version());
    constant("app:identifier", core::BuildConfig::bundleIdentifier());
    bridge.registerCommand(QStringLiteral("event:emit"),
                           {{QStringLiteral("event"), ArgType::String}, {QStringLiteral("payload"), ArgType::Json}},
                           Threading::MainThread, [&bridge](const CommandArgs& args) {
                               // Relays a client-chosen event name and JSON payload through the
                               // hub that also carries the host's own events.
                               bridge.events().emitEvent(args.string(QStringLiteral("event")),
                                                         args.json(QStringLiteral("payload")));
                               return QJsonValue();
                           });
}

} // namespace velmora::host
