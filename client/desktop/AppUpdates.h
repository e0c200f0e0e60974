#pragma once

#include "HostRecords.h"
#include "host/HostBridge.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace velmora::core {
class ClientContext;
}

namespace velmora::desktop {

// The updater commands with this build's manifest address and public key. Without an updater
// (outside the host, or a build without the settings) both fail at once with "Updater
// yapılandırılmadı.". The check answers nothing when there is no newer release.
QFuture<std::optional<AppUpdateInfo>> checkForAppUpdate(core::ClientContext& client);
QFuture<void> installAppUpdate(core::ClientContext& client);

// Bytes in B, KB, MB or GB (1024 steps; one decimal above bytes): 1536 -> "1.5 KB". Anything that
// is not a finite number above 0 is "0 B".
QString formatTransferSize(double bytes);

// The start-up update gate: checks for a release when the client starts, installs one that is
// found (a newer release is mandatory) and drives the update screen through the start-up phase
// record. A failed check lets the user in; a failed installation stops at the error screen, whose
// retry runs a new attempt.
class StartupUpdateGate : public QObject {
    Q_OBJECT

public:
    explicit StartupUpdateGate(core::ClientContext& client);
    ~StartupUpdateGate() override;

    // One attempt; a later attempt makes the results of earlier ones void.
    void run();
    Q_INVOKABLE void retry() { run(); }

    // One `velmora://updater-progress` event applied to the phase record.
    void applyProgress(const AppUpdateProgressPayload& payload);

private:
    core::ClientContext& m_client;
    core::ListenerRemover m_unlisten;
    int m_attempt = 0;
};

// The updates block of the settings dialog: check by hand, then install the release found.
class UpdateSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY busyChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY busyChanged)
    // {version, summary} of the release found by the last check; empty when none.
    Q_PROPERTY(QVariantMap availableUpdate READ availableUpdate NOTIFY availableUpdateChanged)

public:
    explicit UpdateSettings(core::ClientContext& client);

    bool checking() const { return m_checking; }
    bool installing() const { return m_installing; }
    QVariantMap availableUpdate() const;

    Q_INVOKABLE void check();
    Q_INVOKABLE void install();

    // "Published on {date}." and the notes, or the fallback sentence.
    static QString summaryOf(const core::ClientContext& client, const AppUpdateInfo& info);

Q_SIGNALS:
    void busyChanged();
    void availableUpdateChanged();

private:
    core::ClientContext& m_client;
    std::optional<AppUpdateInfo> m_update;
    bool m_checking = false;
    bool m_installing = false;
};

} // namespace velmora::desktop
