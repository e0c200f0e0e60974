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
    static velmora::desktop::DesktopModule* create(QQmlEngine* engine, QJSEngine*)
    {
        auto* client = velmora::core::attachedClient(engine);
        auto* module = client ? client->findChild<velmora::desktop::DesktopModule*>() : nullptr;
        Q_ASSERT_X(module, "Desktop", "the host installs the desktop module before loading QML");
        QQmlEngine::setObjectOwnership(module, QQmlEngine::CppOwnership);
        return module;
    }
};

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
