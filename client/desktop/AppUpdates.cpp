/*
 * Wraps the host bridge's update commands and drives two users of them. StartupUpdateGate runs one
 * check at start-up and moves the shared StartupPhase through checking, downloading, error or
 * idle. UpdateSettings backs the settings page with manual check and install actions that report
 * through toasts. Both go through checkForAppUpdate and installAppUpdate, which refuse to call the
 * bridge when the client has no updater. The gate also listens to updater progress events and
 * turns each one into a new phase record.
 */
#include "AppUpdates.h"

#include "ClientContext.h"
#include "DesktopHost.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcUpdates, "velmora.desktop.updates")

namespace velmora::desktop {

namespace {
const QString kNotConfigured = QStringLiteral("Updater yapılandırılmadı.");

// Both commands receive the same manifest URL and public key, taken from the client.
QJsonObject updaterArgs(const core::ClientContext& client)
{
    return {{QStringLiteral("manifestUrl"), client.updateManifestUrl()},
            {QStringLiteral("publicKey"), client.updaterPublicKey()}};
}
} // namespace

QFuture<std::optional<AppUpdateInfo>> checkForAppUpdate(core::ClientContext& client)
{
    // Without an updater the future fails at once with a host error carrying the not-configured
    // message, so callers handle it on their usual failure path.
    if (!client.updaterAvailable())
        return QtFuture::makeExceptionalFuture<std::optional<AppUpdateInfo>>(core::HostError(kNotConfigured));
    return client.bridge()
        ->invoke(QStringLiteral("check_for_app_update"), updaterArgs(client))
        .then([](const QJsonValue& answer) {
            // Any non-object answer, such as null, means no update is available.
            return answer.isObject() ? std::optional<AppUpdateInfo>(AppUpdateInfo::fromJson(answer.toObject())) : std::nullopt;
        });
}

QFuture<void> installAppUpdate(core::ClientContext& client)
{
    if (!client.updaterAvailable())
        return QtFuture::makeExceptionalFuture<void>(core::HostError(kNotConfigured));
    // The command's answer is discarded; callers only learn whether it finished or failed.
    return client.bridge()->invoke(QStringLiteral("install_app_update"), updaterArgs(client)).then([](const QJsonValue&) {});
}

QString formatTransferSize(double bytes)
{
    // Zero, negative and non-finite sizes all read as 0 B.
    if (!std::isfinite(bytes) || bytes <= 0)
        return QStringLiteral("0 B");
    static const char* units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    // Example: 1536 bytes divides once to 1.5 and prints 1.5 KB, while 500 prints 500 B with no
    // decimals. Division stops at GB, so larger sizes stay in GB.
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    return QString::number(bytes, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// ---- start-up gate ----------------------------------------------------------------------------

StartupUpdateGate::StartupUpdateGate(core::ClientContext& client)
    : QObject(&client)
    , m_client(client)
{
}

StartupUpdateGate::~StartupUpdateGate()
{
    // Drops the progress subscription so the bridge no longer calls applyProgress on this gate.
    if (m_unlisten)
        m_unlisten();
}

void StartupUpdateGate::run()
{
    using Record = core::StartupPhase::Record;
    core::StartupPhase& phase = *m_client.startupPhase();
    auto text = [this](const char* key) { return m_client.i18n()->translate(QLatin1String(key)); };
    // The earlier attempt's subscription and answers are void from here on.
    const int attempt = ++m_attempt;
    if (m_unlisten)
        std::exchange(m_unlisten, {})();
    if (!m_client.updaterAvailable()) {
        // The default record is phase idle, which lets the user through.
        phase.set(Record{});
        return;
    }
    m_unlisten = onUpdaterProgress(m_client.bridge(), [this](const AppUpdateProgressPayload& payload) { applyProgress(payload); });
    phase.set({QStringLiteral("checking"), {}, text("app.updater.startupChecking"), std::nullopt, 0, std::nullopt});

    // Shared by the failure handler and the check continuation. It is false while checking and
    // true once installation has begun, so one handler can tell a failed check from a failed
    // install.
    auto installing = std::make_shared<bool>(false);
    auto failed = [this, attempt, installing](const std::exception_ptr& error) {
        if (attempt != m_attempt)
            return;
        if (!*installing) {
            // A check that failed or timed out lets the user in.
            qCInfo(lcUpdates) << "[app] start-up update check failed; continuing without updating";
            m_client.startupPhase()->set(Record{});
            return;
        }
        // Keeps the version and byte counts already shown and only swaps in the error phase and
        // message.
        Record record = m_client.startupPhase()->record();
        record.phase = QStringLiteral("error");
        record.detail = m_client.errorText(error, QStringLiteral("app.updater.downloadFailed"));
        m_client.startupPhase()->set(record);
    };
    // Passing this as the context object keeps the continuations from running once the gate is
    // destroyed.
    checkForAppUpdate(m_client)
        .then(this,
              [this, attempt, installing, failed, text](const std::optional<AppUpdateInfo>& update) {
                  if (attempt != m_attempt)
                      return;
                  if (!update) {
                      // No update, so the gate opens straight away.
                      m_client.startupPhase()->set(Record{});
                      return;
                  }
                  *installing = true;
                  const QString notes = update->notes.value_or(QString()).trimmed();
                  m_client.startupPhase()->set({QStringLiteral("downloading"), update->version,
                                                notes.isEmpty() ? text("app.updater.updateFound") : notes, 0.0, 0,
                                                std::nullopt});
                  // On success nothing is set here; the phase shown is whatever the progress
                  // events last produced.
                  installAppUpdate(m_client).onFailed(this, [failed] { failed(std::current_exception()); });
              })
        .onFailed(this, [failed] { failed(std::current_exception()); });
}

void StartupUpdateGate::applyProgress(const AppUpdateProgressPayload& payload)
{
    using Record = core::StartupPhase::Record;
    core::StartupPhase& phase = *m_client.startupPhase();
    Record record = phase.record();
    auto text = [this](const QString& key, const QVariantMap& params = {}) { return m_client.i18n()->translate(key, params); };
    // started replaces the whole record, so byte counts and progress left from an earlier download
    // are reset.
    if (payload.kind == QLatin1String("started")) {
        record = {QStringLiteral("downloading"), payload.version.value_or(QString()), text(QStringLiteral("app.updater.downloading")),
                  0.0, 0, payload.contentLength};
    } else if (payload.kind == QLatin1String("progress")) {
        if (payload.downloadedBytes)
            record.downloadedBytes = *payload.downloadedBytes;
        if (payload.contentLength)
            record.totalBytes = payload.contentLength;
        // Example: 524288 of 2097152 bytes gives progress 0.25, with downloaded 512.0 KB and total
        // 2.0 MB. With no known total the progress becomes null and only the downloaded size is
        // shown.
        const qint64 total = record.totalBytes.value_or(0);
        if (total > 0) {
            // Capped at 1 in case more bytes arrive than were announced.
            record.progress = std::min(1.0, double(record.downloadedBytes) / double(total));
            record.detail = text(QStringLiteral("app.updater.downloadProgressWithTotal"),
                                 {{QStringLiteral("downloaded"), formatTransferSize(double(record.downloadedBytes))},
                                  {QStringLiteral("total"), formatTransferSize(double(total))}});
        } else {
            record.progress.reset();
            record.detail = text(QStringLiteral("app.updater.downloadProgress"),
                                 {{QStringLiteral("downloaded"), formatTransferSize(double(record.downloadedBytes))}});
        }
        if (payload.version)
            record.version = *payload.version;
    } else if (payload.kind == QLatin1String("finished")) {
        record.phase = QStringLiteral("downloading");
        record.progress = 1.0;
        record.detail = text(QStringLiteral("app.updater.finishing"));
    } else {
        return; // "error" and anything else: the command's own failure tells the gate
    }
    phase.set(record);
}

// ---- settings block ------------------------------------------------------------------------------

UpdateSettings::UpdateSettings(core::ClientContext& client)
    : QObject(&client)
    , m_client(client)
{
}

QString UpdateSettings::summaryOf(const core::ClientContext& client, const AppUpdateInfo& info)
{
    QStringList parts;
    if (info.pubDate && !info.pubDate->trimmed().isEmpty()) {
        // A valid ISO date is shown in the locale's date format; text that fails to parse is shown
        // untrimmed, as received.
        const QDateTime date = QDateTime::fromString(info.pubDate->trimmed(), Qt::ISODateWithMs);
        const QString shown = date.isValid() ? client.i18n()->formatDate(date) : *info.pubDate;
        parts << client.i18n()->translate(QStringLiteral("settings.updates.publishedAt"), QVariantMap{{QStringLiteral("value"), shown}});
    }
    const QString notes = info.notes.value_or(QString()).trimmed();
    if (!notes.isEmpty())
        parts << notes;
    // With neither a date nor notes, a translated fallback summary is used.
    if (parts.isEmpty())
        return client.i18n()->translate(QStringLiteral("settings.updates.fallbackSummary"));
    return parts.join(QLatin1Char(' '));
}

QVariantMap UpdateSettings::availableUpdate() const
{
    // An empty map tells the page that no update is on offer.
    if (!m_update)
        return {};
    return {{QStringLiteral("version"), m_update->version}, {QStringLiteral("summary"), summaryOf(m_client, *m_update)}};
}

void UpdateSettings::check()
{
    // One operation at a time: while a check or install is running, this call does nothing.
    if (m_checking || m_installing)
        return;
    auto t = [this](const QString& key, const QVariantMap& params = {}) { return m_client.i18n()->translate(key, params); };
    if (!m_client.updaterAvailable()) {
        m_client.toasts()->info(t(QStringLiteral("settings.toast.updaterUnavailable")));
        return;
    }
    m_checking = true;
    Q_EMIT busyChanged();
    checkForAppUpdate(m_client)
        .then(this,
              [this, t](const std::optional<AppUpdateInfo>& update) {
                  m_checking = false;
                  Q_EMIT busyChanged();
                  // A result of no update clears any earlier offer, which leaves install nothing
                  // to act on.
                  m_update = update;
                  Q_EMIT availableUpdateChanged();
                  if (update)
                      m_client.toasts()->info(t(QStringLiteral("settings.toast.updateReady"), {{QStringLiteral("version"), update->version}}));
                  else
                      m_client.toasts()->success(t(QStringLiteral("settings.toast.updateAlreadyCurrent")));
              })
        .onFailed(this, [this] {
            m_checking = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.updateCheckFailed"));
        });
}

void UpdateSettings::install()
{
    // Installing needs an update found by an earlier check.
    if (m_checking || m_installing || !m_update)
        return;
    m_installing = true;
    Q_EMIT busyChanged();
    m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("settings.toast.updateInstallStarting"),
                                                       QVariantMap{{QStringLiteral("version"), m_update->version}}));
    installAppUpdate(m_client)
        .then(this,
              [this] {
                  // Only the busy flag is reset on success; the found update stays offered.
                  m_installing = false;
                  Q_EMIT busyChanged();
              })
        .onFailed(this, [this] {
            m_installing = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("settings.toast.updateInstallFailed"));
        });
}

} // namespace velmora::desktop
