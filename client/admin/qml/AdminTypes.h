/*
 * Registers the administration module's C++ types with QML through foreign gadget wrappers, so the
 * wrapped classes carry no QML macros themselves. Admin is a singleton whose instance comes from
 * the module attached to the engine. The other six names are uncreatable: QML can use them as
 * property and argument types but cannot build them.
 */
#pragma once

#include "AdminModule.h"
#include "ClientContext.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of the administration types. `Admin` is the per-engine singleton: the administration
// module of the client attached to the engine.
struct AdminSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::admin::AdminModule)
    QML_NAMED_ELEMENT(Admin)
    QML_SINGLETON

public:
    // QML calls this for the singleton of each engine. It returns what attachedModule gives for
    // that engine instead of constructing a module, and the JS engine argument is unused.
    static velmora::admin::AdminModule* create(QQmlEngine* engine, QJSEngine*)
    {
        return velmora::core::attachedModule<velmora::admin::AdminModule>(engine);
    }
};

struct ModerationForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::Moderation)
    QML_NAMED_ELEMENT(Moderation)
    QML_UNCREATABLE("owned by the administration module")
};

struct ModerationRecordsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::ModerationRecords)
    QML_NAMED_ELEMENT(ModerationRecords)
    QML_UNCREATABLE("owned by the administration module")
};

struct RolesEditorForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::RolesEditor)
    QML_NAMED_ELEMENT(RolesEditor)
    QML_UNCREATABLE("owned by the administration module")
};

struct OverrideEditorForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::OverrideEditor)
    QML_NAMED_ELEMENT(OverrideEditor)
    QML_UNCREATABLE("owned by the administration module")
};

// This type is exposed as MemberPopoutModel, and PermissionsTab below as PermissionSurfacePicker,
// so QML code must use those names rather than the C++ class names.
struct MemberPopoutForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::MemberPopout)
    QML_NAMED_ELEMENT(MemberPopoutModel)
    QML_UNCREATABLE("owned by the administration module")
};

struct PermissionsTabForeign {
    Q_GADGET
    QML_FOREIGN(velmora::admin::PermissionsTab)
    QML_NAMED_ELEMENT(PermissionSurfacePicker)
    QML_UNCREATABLE("owned by the administration module")
};
