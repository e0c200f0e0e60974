#pragma once

#include "ClientContext.h"

#include <QQmlEngine>

namespace velmora::core {

class ClientContext;

// Hands each QML engine the one client context it shows, and lets it find our compiled-in modules. The context stays owned by C++; QML never
// creates a second one.
void attachClient(QQmlEngine* engine, ClientContext* client);
ClientContext* attachedClient(QQmlEngine* engine);

// A module object (messaging, desktop, ...) that the host installed as a direct child of the
// engine's client, handed to QML as that module's singleton. C++ keeps owning it.
template<typename Module>
Module* attachedModule(QQmlEngine* engine)
{
    ClientContext* client = attachedClient(engine);
    Q_ASSERT_X(client, "attachedModule", "the host attaches a client context before loading QML");
    auto* module = client ? client->findChild<Module*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    Q_ASSERT_X(module, "attachedModule", "the host installs every module with the client");
    if (module)
        QQmlEngine::setObjectOwnership(module, QQmlEngine::CppOwnership);
    return module;
}

} // namespace velmora::core
