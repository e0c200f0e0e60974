#pragma once

#include "InboxModule.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of unread state and notifications. `Inbox` is the per-engine singleton: the inbox of
// the client attached to the engine.
struct InboxSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::InboxModule)
    QML_NAMED_ELEMENT(Inbox)
    QML_SINGLETON

public:
    static velmora::messaging::InboxModule* create(QQmlEngine* engine, QJSEngine*)
    {
        return velmora::core::attachedModule<velmora::messaging::InboxModule>(engine);
    }
};

struct UnreadStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::UnreadStore)
    QML_NAMED_ELEMENT(UnreadStore)
    QML_UNCREATABLE("owned by the inbox")
};

struct UnreadTrackerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::UnreadTracker)
    QML_NAMED_ELEMENT(UnreadTracker)
    QML_UNCREATABLE("owned by the inbox")
};

struct NotificationsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::NotificationsStore)
    QML_NAMED_ELEMENT(NotificationsStore)
    QML_UNCREATABLE("owned by the inbox")
};

struct NotificationCentreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::NotificationCentre)
    QML_NAMED_ELEMENT(NotificationCentre)
    QML_UNCREATABLE("owned by the inbox")
};
