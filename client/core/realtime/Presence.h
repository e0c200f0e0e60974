#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QVariantMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::core {

class AuthStore;
class ConnectionStore;
class LocalStorage;
class Localization;
class RealtimeHandlers;
class ServiceApi;
class Session;
class ToastStore;

// Any value other than online, idle, dnd or offline reads as offline.
QString normalizePresence(const QString& value);
// The user's own displayed status: offline while the hub is down, else the preference.
QString effectivePresence(const QString& connectionStatus, const QString& preference);
bool isPresenceValue(const QString& value);

struct PresenceAppearance {
    QString labelKey;
    QString colour; // "#rrggbb"
};
PresenceAppearance presenceAppearance(const QString& status);

// The user's chosen status, kept on this device under `presencePreference`.
class PresenceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString preference READ preference NOTIFY preferenceChanged)

public:
    static inline const QString kStorageKey = QStringLiteral("presencePreference");

    explicit PresenceStore(LocalStorage& storage, QObject* parent = nullptr);

    const QString& preference() const { return m_preference; }
    // Values outside the four are ignored.
    void setPreference(const QString& value);
    // Sign-out: the key is removed and the next user starts online.
    void reset();

Q_SIGNALS:
    void preferenceChanged();

private:
    LocalStorage& m_storage;
    QString m_preference;
};

// The user's choice of status and its report to the service; the own status in member lists while
// the hub is down; the tray menu's mirror of the signed-in flag and the preference.
class Presence : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayed READ displayed NOTIFY displayedChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    struct Deps {
        PresenceStore& store;
        AuthStore& auth;
        Session& session;
        ConnectionStore& connection;
        ServiceApi& api;
        RealtimeHandlers& handlers;
        ToastStore& toasts;
        Localization& i18n;
        std::function<QFuture<int>(const QString& status)> reportStatus; // PATCH /users/me, failures ignored
    };
    Presence(Deps deps, QObject* parent = nullptr);

    // The user's choice (dock menu, tray): stored, shown, and sent (offline while the hub is down).
    Q_INVOKABLE QFuture<void> setPresence(const QString& value);
    // After every successful hub start and reconnection: the stored preference goes to the service
    // (failures are silent) and into the member lists.
    QFuture<void> syncPresence();
    // The current user's status in every member list (the hub calls this while reconnecting and
    // once the connection is gone).
    void showOwnMemberStatus(const QString& status);

    QString preference() const;
    QString displayed() const;
    // For the views: {labelKey, colour} of a status (anything unknown reads as offline), and the
    // four values in the menu's order.
    Q_INVOKABLE QVariantMap appearance(const QString& status) const;
    Q_INVOKABLE QString normalize(const QString& status) const { return normalizePresence(status); }
    bool saving() const { return m_saving; }

    // What the host's tray menu mirrors: {isAuthenticated, presencePreference}.
    QJsonObject trayMenuState() const;

Q_SIGNALS:
    void displayedChanged();
    void savingChanged();
    // The tray menu must be synchronised (signed-in flag or preference changed). The desktop layer
    // connects this to its `sync_tray_menu_state` command; the first state is trayMenuState().
    void trayMenuStateChanged(const QJsonObject& state);

private:
    // A status report waiting for its turn. Reports go to the service one at a time, in the order
    // they were made: two requests on the wire at once may arrive in either order and leave the
    // service with the earlier choice. A report made while another waits replaces it (only the
    // latest status matters) and its caller waits for the one that is sent.
    struct Report {
        QString status;
        bool userChoice = false; // a failure is shown (a report after connecting fails silently)
        std::vector<std::shared_ptr<QPromise<void>>> waiters;
    };
    QFuture<void> queueReport(const QString& status, bool userChoice);
    void sendNextReport();
    void setSaving(bool saving);

    Deps m_deps;
    bool m_saving = false;
    bool m_reportInFlight = false;
    std::optional<Report> m_nextReport;
    int m_choicesPending = 0; // user choices not yet answered
};

} // namespace velmora::core
