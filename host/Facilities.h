#pragma once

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
    // What `get_current` answers: the latest links, the launch ones until others arrive, so a link
    // that came before the client listened is not lost.
    QStringList current() const { return m_current; }

    // Registers `deep-link:get_current` and emits later links through the bridge's events.
    void attach(CommandBridge& bridge);
    // Links arriving while running (from a later start of the program): kept as the current ones
    // and emitted as the new-URL event. The log names only their kind, never codes.
    void deliver(const QStringList& urls);

    // "velmora://auth", "velmora://invite": the part of a link that is safe to log.
    static QString loggableForm(const QString& url);

private:
    QStringList m_current;
    EventHub* m_events = nullptr;
};
// Desktop notifications with a default action.
class NotificationFacility : public Facility {};
// System-wide shortcuts with press and release (push-to-talk); the host registers none of its own.
class GlobalShortcutFacility : public Facility {};
// Signed in-place updates.
class UpdaterFacility : public Facility {};

// The platform's back ends, created in the host's start order.
struct PlatformFacilities {
    std::unique_ptr<DeepLinkFacility> deepLinks;
    std::unique_ptr<NotificationFacility> notifications;
    std::unique_ptr<GlobalShortcutFacility> globalShortcuts;
    std::unique_ptr<UpdaterFacility> updater;
    // Whether a tray icon is there to bring a hidden window back. The tray's start-up hook sets it
    // once the icon is built; without it, closing the window quits the program.
    bool trayAvailable = false;

    static PlatformFacilities create();
};

} // namespace velmora::host
