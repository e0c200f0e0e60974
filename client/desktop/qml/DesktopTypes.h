/*
 * Registers the desktop layer's types with QML through foreign declarations. `Desktop` is a
 * singleton whose factory returns the module attached to the engine's client. The other five names
 * let QML refer to those types, e.g. in property types, without being able to create them.
 */
#pragma once

#include "ClientContext.h"
#include "ExternalLinks.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of the desktop layer. `Desktop` is the per-engine singleton: the desktop module of the
// client attached to the engine.
struct DesktopSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::DesktopModule)
    QML_NAMED_ELEMENT(Desktop)
    QML_SINGLETON

public:
    // The QML engine calls this factory when `Desktop` is first used in that engine. It returns
    // whatever `attachedModule` finds for the engine.
    static velmora::desktop::DesktopModule* create(QQmlEngine* engine, QJSEngine*)
    {
        return velmora::core::attachedModule<velmora::desktop::DesktopModule>(engine);
    }
};

// The uncreatable types are only reached through the module's CONSTANT properties.
struct ExternalLinksForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::ExternalLinks)
    QML_NAMED_ELEMENT(ExternalLinks)
    QML_UNCREATABLE("owned by the desktop module")
};

struct PendingLinkStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::PendingLinkStore)
    QML_NAMED_ELEMENT(PendingLinkStore)
    QML_UNCREATABLE("owned by the desktop module")
};

struct DeepLinksForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::DeepLinks)
    QML_NAMED_ELEMENT(DeepLinks)
    QML_UNCREATABLE("owned by the desktop module")
};

struct StartupUpdateGateForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::StartupUpdateGate)
    QML_NAMED_ELEMENT(StartupUpdateGate)
    QML_UNCREATABLE("owned by the desktop module")
};

struct UpdateSettingsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::UpdateSettings)
    QML_NAMED_ELEMENT(UpdateSettings)
    QML_UNCREATABLE("owned by the desktop module")
};
