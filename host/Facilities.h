#pragma once

#include <QString>

#include <memory>

namespace velmora::host {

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

// The `velmora` URL scheme: launch URLs and URLs arriving while running.
class DeepLinkFacility : public Facility {};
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

    static PlatformFacilities create();
};

} // namespace velmora::host
