#include "qml/ClientRegistry.h"

#include "ClientContext.h"

#include <QQmlEngine>

namespace velmora::core {

namespace {
constexpr const char* kClientProperty = "velmoraClient";
}

void attachClient(QQmlEngine* engine, ClientContext* client)
{
    Q_ASSERT(engine && client);
    // Our modules are compiled in under :/qt/qml, which Qt 6.4 does not search by default.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlEngine::setObjectOwnership(client, QQmlEngine::CppOwnership);
    engine->setProperty(kClientProperty, QVariant::fromValue(static_cast<QObject*>(client)));
}

ClientContext* attachedClient(QQmlEngine* engine)
{
    return qobject_cast<ClientContext*>(engine->property(kClientProperty).value<QObject*>());
}

} // namespace velmora::core
