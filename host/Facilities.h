#pragma once

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora::host {

class CommandBridge;
class EventHub;

// Whether a platform facility can work here, and if not, why (shown to the user where it matters,
// e.g. "push-to-talk is unsupported on this desktop").
struct FacilitySupport {
    bool supported = false;
    QString reason;
};

class Facility {
public:
    virtual ~Facility() = default;
    virtual QString name() const = 0;
    virtual FacilitySupport support() const = 0;
};

// The `velmora` URL scheme: launch URLs and URLs arriving while running. How the system hands a
// link to the program is the back end's; what the client sees is the same everywhere: the launch
// links through `deep-link:get_current`, later ones as the new-URL event.
class DeepLinkFacility : public Facility {
public:
    static constexpr QLatin1StringView kNewUrlEvent{"deep-link://new-url"};

    // The links this process was started with.
    void setLaunchUrls(const QStringList& urls) { m_current = urls; }
    // What `get_current` answers (once): the launch links, or later ones that arrived while no
    // client listened, so a link that came before the client listened is not lost.
    QStringList current() const { return m_current; }

    // Registers `deep-link:get_current` and emits later links through the bridge's events.
    void attach(CommandBridge& bridge);
    // Links arriving while running (from a later start of the program): emitted as the new-URL
    // event, or kept for get_current while no client listens. The log names only their kind.
    void deliver(const QStringList& urls);

    // "velmora://auth", "velmora://invite": the part of a link that is safe to log.
    static QString loggableForm(const QString& url);

private:
    QStringList m_current;
    EventHub* m_events = nullptr;
};
// One notification to show on the desktop.
struct DesktopNotice {
    QString title; // shown as it is; never read as markup
    QString body;  // plain text; a back end whose service reads markup escapes it
    // Handed back unchanged with every action of this notification.
    QJsonObject extra;
    // A registered action type whose actions the notification carries; empty for none.
    QString actionTypeId;
};

// A button of an action type.
struct NotificationAction {
    QString id;
    QString title;
};

// Desktop notifications with a default action (a click on the notification itself) and the
// buttons of registered action types. What the client sees is the same on every back end: the
// `notification:` commands below and one event per action taken on a notification of ours.
//   notification:is_permission_granted () -> bool
//   notification:request_permission () -> "granted" | "denied"
//   notification:register_action_types (types: [{id, actions: [{id, title}]}])
//   notification:notify (title, body?, extra?, actionTypeId?) -> the system's id
// The event's payload is {id, actionId ("default" for the notification itself), actionTypeId, extra}.
class NotificationFacility : public QObject, public Facility {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kActionEvent{"notification://action-performed"};
    static constexpr QLatin1StringView kDefaultAction{"default"};

    // Registers the commands on the bridge; actions are emitted through its events from then on.
    void attach(CommandBridge& bridge);

    // Shows a notice; the future answers the system's id of it or fails with a HostError.
    virtual QFuture<QJsonValue> show(const DesktopNotice& notice) = 0;

    QList<NotificationAction> actionsOf(const QString& actionTypeId) const { return m_actionTypes.value(actionTypeId); }

protected:
    // An action taken on one of this process's notifications.
    void actionPerformed(quint32 id, const QString& actionId, const DesktopNotice& notice);

private:
    QHash<QString, QList<NotificationAction>> m_actionTypes;
    EventHub* m_events = nullptr;
};
class ShortcutBackend;

// System-wide shortcuts with press and release (push-to-talk); the host registers none of its own.
// The platform chooses a back end at run time (none: unsupported, with the reason). The client
// sees the same everywhere:
//   global-shortcut:is_supported () -> {supported, reason}
//   global-shortcut:register (shortcuts: [accelerator])   all or nothing; fails with why
//   global-shortcut:unregister (shortcuts: [accelerator])
// and the event {shortcut, state: "Pressed" | "Released"} for every press and release of a
// registered shortcut, whichever window has the focus.
class GlobalShortcutFacility : public QObject, public Facility {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kEvent{"global-shortcut://event"};

    GlobalShortcutFacility(std::unique_ptr<ShortcutBackend> backend, QString unsupportedReason);
    ~GlobalShortcutFacility() override;

    QString name() const override { return QStringLiteral("global-shortcut"); }
    FacilitySupport support() const override;
    // What the back end says once asked (a portal without the shortcuts interface, say).
    QFuture<FacilitySupport> probe();
    // "x11", "portal" or empty.
    QString backendKind() const;

    void attach(CommandBridge& bridge);

    QFuture<void> registerShortcut(const QString& accelerator);
    void unregisterShortcut(const QString& accelerator);
    QStringList registered() const { return m_registered; }

private:
    QFuture<void> registerShortcuts(const QStringList& shortcuts);
    void registerNext(const QStringList& shortcuts, qsizetype index, std::shared_ptr<QPromise<void>> promise);
    void shortcutEvent(const QString& accelerator, bool pressed);

    std::unique_ptr<ShortcutBackend> m_backend;
    QString m_unsupportedReason;
    QStringList m_registered;
    EventHub* m_events = nullptr;
};
// Signed in-place updates.
class UpdaterFacility : public Facility {};

// The platform's back ends, created in the host's start order.
struct PlatformFacilities {
    std::unique_ptr<DeepLinkFacility> deepLinks;
    std::unique_ptr<NotificationFacility> notifications;
    std::unique_ptr<GlobalShortcutFacility> globalShortcuts;
    std::unique_ptr<UpdaterFacility> updater;

    static PlatformFacilities create();
};

// Whether this machine renders with a graphics processor. Without one the OpenGL driver is a
// software rasterizer that costs close to a hundred megabytes and more processor time than Qt
// Quick's own software renderer, which the host then uses instead.
bool hasHardwareGraphics();

} // namespace velmora::host
