#include "AppUpdateCommands.h"

#include "CommandBridge.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QPromise>

Q_LOGGING_CATEGORY(lcUpdater, "velmora.host.updater")

namespace velmora::host {

using updater::CheckOutcome;
using updater::DownloadProgress;
using updater::Updater;

namespace {

const QString kProgressEvent = QStringLiteral("velmora://updater-progress");

// Absent values become JSON null, so every payload carries the same five keys.
QJsonValue orNull(const std::optional<qint64>& value) { return value ? QJsonValue(double(*value)) : QJsonValue(QJsonValue::Null); }

QJsonObject progressPayload(const QString& kind, const QString& version, std::optional<qint64> contentLength = {},
                            std::optional<qint64> chunkLength = {}, std::optional<qint64> downloaded = {})
{
    return {{QStringLiteral("kind"), kind},
            {QStringLiteral("version"), version},
            {QStringLiteral("contentLength"), orNull(contentLength)},
            {QStringLiteral("chunkLength"), orNull(chunkLength)},
            {QStringLiteral("downloadedBytes"), orNull(downloaded)}};
}

// Updater::build yields either an updater or an error text; the error becomes a HostError, which
// fails the command.
Updater buildOrThrow(const CommandArgs& args, const updater::UpdaterEnvironment& environment)
{
    auto built = Updater::build(args.string(QStringLiteral("manifestUrl")), args.string(QStringLiteral("publicKey")), environment);
    if (auto* error = std::get_if<QString>(&built))
        throw HostError(*error);
    return std::get<Updater>(std::move(built));
}

QString elapsedText(qint64 ms) { return QStringLiteral("%1 ms").arg(ms); }

} // namespace

// Runs the hook, starts the program detached, and exits with code 0 whether or not the start
// worked; a failed start is only logged.
std::function<void(const QString&, const QStringList&)> restartInto(std::function<void()> beforeExit)
{
    return [beforeExit = std::move(beforeExit)](const QString& program, const QStringList& arguments) {
        if (beforeExit)
            beforeExit();
        if (!QProcess::startDetached(program, arguments))
            qCCritical(lcUpdater).noquote() << "updater could not start the new program:" << program;
        QCoreApplication::exit(0);
    };
}

void installUpdaterCommands(CommandBridge& bridge, updater::UpdaterEnvironment environment)
{
    // A missing restart gets this default, so the install path can always call it.
    if (!environment.restart)
        environment.restart = restartInto({});
    const QList<ArgSpec> args{{QStringLiteral("manifestUrl"), ArgType::String}, {QStringLiteral("publicKey"), ArgType::String}};

    bridge.registerAsyncCommand(QStringLiteral("check_for_app_update"), args, [environment](const CommandArgs& call) {
        const Updater updater = buildOrThrow(call, environment);
        // Runs on the application object's thread; a thrown HostError fails the command's future.
        return updater.check().then(QCoreApplication::instance(), [](const CheckOutcome& outcome) -> QJsonValue {
            switch (outcome.kind) {
            case CheckOutcome::Kind::TimedOut:
                qCWarning(lcUpdater).noquote() << QStringLiteral("updater check timed out: %1").arg(elapsedText(outcome.elapsedMs));
                throw HostError(QStringLiteral("Güncelleme kontrolü zaman aşımına uğradı."));
            case CheckOutcome::Kind::Failed:
                qCWarning(lcUpdater).noquote() << QStringLiteral("updater check failed: %1").arg(outcome.error);
                throw HostError(QStringLiteral("Güncelleme kontrolü yapılamadı."));
            case CheckOutcome::Kind::NoUpdate:
                return QJsonValue(QJsonValue::Null);
            case CheckOutcome::Kind::Update:
                break;
            }
            return outcome.update.toInfoJson();
        });
    });

    // Captures the bridge by reference, so the bridge must outlive any install still running.
    bridge.registerAsyncCommand(QStringLiteral("install_app_update"), args, [&bridge, environment](const CommandArgs& call) {
        const Updater updater = buildOrThrow(call, environment);
        auto promise = std::make_shared<QPromise<QJsonValue>>();
        promise->start();
        auto fail = [promise](const QString& text) {
            promise->setException(HostError(text));
            promise->finish();
        };
        EventHub* events = &bridge.events();
        // Looks up the update afresh and fails with a user message when none is available.
        updater.check().then(QCoreApplication::instance(), [=](const CheckOutcome& outcome) {
            switch (outcome.kind) {
            case CheckOutcome::Kind::TimedOut:
                qCWarning(lcUpdater).noquote()
                    << QStringLiteral("updater install lookup timed out: %1").arg(elapsedText(outcome.elapsedMs));
                return fail(QStringLiteral("Güncelleme bilgisi alınırken zaman aşımı oluştu."));
            case CheckOutcome::Kind::Failed:
                qCWarning(lcUpdater).noquote() << QStringLiteral("updater install lookup failed: %1").arg(outcome.error);
                return fail(QStringLiteral("Güncelleme bilgisi alınamadı."));
            case CheckOutcome::Kind::NoUpdate:
                return fail(QStringLiteral("Şu anda yeni bir güncelleme bulunamadı."));
            case CheckOutcome::Kind::Update:
                break;
            }
            const QString version = outcome.update.version;
            // Started reports 0 downloaded bytes and no chunk; Finished carries only kind and
            // version.
            auto progress = [events, version](const DownloadProgress& step) {
                switch (step.kind) {
                case DownloadProgress::Kind::Started:
                    events->emitEvent(kProgressEvent, progressPayload(QStringLiteral("started"), version, step.contentLength, {}, 0));
                    break;
                case DownloadProgress::Kind::Progress:
                    events->emitEvent(kProgressEvent, progressPayload(QStringLiteral("progress"), version, step.contentLength,
                                                                      step.chunkLength, step.downloadedBytes));
                    break;
                case DownloadProgress::Kind::Finished:
                    events->emitEvent(kProgressEvent, progressPayload(QStringLiteral("finished"), version));
                    break;
                }
            };
            // Sends an "error" event before failing the command, so a progress display can stop.
            auto failed = [=](const QString& reason) {
                qCWarning(lcUpdater).noquote() << QStringLiteral("updater download/install failed: %1").arg(reason);
                events->emitEvent(kProgressEvent, progressPayload(QStringLiteral("error"), version));
                fail(QStringLiteral("Güncelleme indirilemedi veya kurulamadı."));
            };
            const auto restart = updater.environment().restart;
            updater.downloadAndInstall(outcome.update, progress)
                .then(QCoreApplication::instance(),
                      [promise, restart](const QString& program) {
                          qCInfo(lcUpdater).noquote() << "updater installed the new tree; restarting into" << program;
                          // Passes this process's own arguments, without the program name.
                          restart(program, QCoreApplication::arguments().mid(1));
                          // Reached only where the restart does not end this process (tests).
                          promise->addResult(QJsonValue(QJsonValue::Null));
                          promise->finish();
                      })
                .onFailed(QCoreApplication::instance(), [failed](const updater::UpdateFailure& failure) { failed(failure.reason); })
                .onFailed(QCoreApplication::instance(), [failed] { failed(QStringLiteral("unexpected failure")); });
        });
        return promise->future();
    });
}

} // namespace velmora::host
