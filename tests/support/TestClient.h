#pragma once

#include "ClientContext.h"
#include "storage/SessionStorage.h"

#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace velmora::test {

// A client context for tests: its own local storage folder, session map and credential-store
// entries (a unique service name), so clients never share state with each other or with a real
// installation.
struct TestClient {
    explicit TestClient(core::ServiceConfig service = {}, core::HostBridge* bridge = nullptr)
    {
        environment.service = std::move(service);
        environment.bridge = bridge;
        environment.localStoragePath = dir.filePath(QStringLiteral("local-storage.json"));
        environment.sessionStorage = &sessionStorage;
        environment.credentialService = QStringLiteral("com.kivo.velmora.test-") + QUuid::createUuid().toString(QUuid::Id128);
        client = std::make_unique<core::ClientContext>(environment);
    }

    // A new context over the same storage: what a restart of the client process sees.
    void restart()
    {
        client.reset();
        client = std::make_unique<core::ClientContext>(environment);
    }

    core::ClientContext* operator->() const { return client.get(); }
    core::ClientContext& operator*() const { return *client; }

    QTemporaryDir dir;
    core::SessionStorage sessionStorage;
    core::ClientEnvironment environment;
    std::unique_ptr<core::ClientContext> client;
};

} // namespace velmora::test
