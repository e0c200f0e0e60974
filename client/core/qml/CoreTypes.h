/*
 * Registers the core logic classes under QML names through foreign declarations, so the logic
 * library itself needs no QML code. Client is a singleton whose create() hands back the context
 * the host attached to the engine with attachClient(). Each of the other declarations is
 * registered uncreatable, so QML can use instances it is given but cannot construct them. The host
 * must therefore call attachClient() before loading any QML that imports the module.
 */
#pragma once

#include "ClientContext.h"
#include "host/WindowControls.h"
#include "session/SignInController.h"
#include "shell/ApplicationPage.h"
#include "i18n/Localization.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of the core logic types. The logic library itself links no QML; these foreign
// declarations register its classes in the Velmora.Core module.

// `Client` is the per-engine singleton: the context the host attached to this engine.
struct ClientSingleton {
    // Q_GADGET gives the struct the meta-object that the QML registration macros require; the
    // struct has no properties of its own.
    Q_GADGET
    QML_FOREIGN(velmora::core::ClientContext)
    QML_NAMED_ELEMENT(Client)
    QML_SINGLETON

public:
    // The QML engine calls this the first time the Client singleton is used in that engine, and
    // the JS engine argument is ignored. attachClient() gave the context CppOwnership, so the
    // engine does not delete the returned object when the engine is destroyed.
    static velmora::core::ClientContext* create(QQmlEngine* engine, QJSEngine*)
    {
        auto* client = velmora::core::attachedClient(engine);
        Q_ASSERT_X(client, "Client", "the host attaches a client context before loading QML");
        // In release builds the assert is compiled out, and a missing context makes this return
        // null.
        return client;
    }
};

// An uncreatable registration only names the type, so QML can use its properties, enums and
// signals in typed code. The string is the error QML reports if a document tries to instantiate
// it.
struct WindowControlsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::WindowControls)
    QML_NAMED_ELEMENT(WindowControls)
    QML_UNCREATABLE("owned by the client context")
};

struct LocalizationForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::Localization)
    QML_NAMED_ELEMENT(Localization)
    QML_UNCREATABLE("owned by the client context")
};

struct SettingsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::SettingsStore)
    QML_NAMED_ELEMENT(SettingsStore)
    QML_UNCREATABLE("owned by the client context")
};

struct ToastStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::ToastStore)
    QML_NAMED_ELEMENT(ToastStore)
    QML_UNCREATABLE("owned by the client context")
};

struct AuthStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::AuthStore)
    QML_NAMED_ELEMENT(AuthStore)
    QML_UNCREATABLE("owned by the client context")
};

struct WorkspaceStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::WorkspaceStore)
    QML_NAMED_ELEMENT(WorkspaceStore)
    QML_UNCREATABLE("owned by the client context")
};

struct SignInControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::SignInController)
    QML_NAMED_ELEMENT(SignInController)
    QML_UNCREATABLE("owned by the client context")
};

// Registered under ApplicationPageController, a QML name that differs from the C++ class name.
struct ApplicationPageForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::ApplicationPage)
    QML_NAMED_ELEMENT(ApplicationPageController)
    QML_UNCREATABLE("owned by the client context")
};

struct ConnectionStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::ConnectionStore)
    QML_NAMED_ELEMENT(ConnectionStore)
    QML_UNCREATABLE("owned by the client context")
};

// Exposed to QML as ConnectionBannerState, not under its C++ class name.
struct ConnectionBannerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::ConnectionBanner)
    QML_NAMED_ELEMENT(ConnectionBannerState)
    QML_UNCREATABLE("owned by the client context")
};

struct PresenceStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::PresenceStore)
    QML_NAMED_ELEMENT(PresenceStore)
    QML_UNCREATABLE("owned by the client context")
};

struct PresenceForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::Presence)
    QML_NAMED_ELEMENT(Presence)
    QML_UNCREATABLE("owned by the client context")
};

struct ProfileModalStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::ProfileModalStore)
    QML_NAMED_ELEMENT(ProfileModalStore)
    QML_UNCREATABLE("owned by the client context")
};

struct StartupPhaseForeign {
    Q_GADGET
    QML_FOREIGN(velmora::core::StartupPhase)
    QML_NAMED_ELEMENT(StartupPhase)
    QML_UNCREATABLE("owned by the client context")
};
