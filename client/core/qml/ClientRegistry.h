#pragma once

class QQmlEngine;

namespace velmora::core {

class ClientContext;

// Hands each QML engine the one client context it shows, and lets it find our compiled-in modules. The context stays owned by C++; QML never
// creates a second one.
void attachClient(QQmlEngine* engine, ClientContext* client);
ClientContext* attachedClient(QQmlEngine* engine);

} // namespace velmora::core
