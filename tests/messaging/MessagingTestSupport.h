#pragma once

// A signed-in client with the messaging module against the in-process local service, and the
// service-side steps the tests need (invites, joins) done over plain HTTP.

#include "../devserver/DevServerHarness.h"
#include "ExternalLinks.h"
#include "MessagingModule.h"
#include "Await.h"
#include "TestClient.h"
#include "session/Session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QElapsedTimer>

namespace velmora::test {


struct SignedIn {
    // A test that moves time itself passes its scheduler; one that reaches the service through a
    // proxy passes the proxy's origin; a client inside a host passes the host's bridge (it then
    // gets its desktop layer too).
    SignedIn(devserver::testing::Harness& harness, const QString& username, core::Scheduler* scheduler = nullptr,
             const QString& origin = {}, core::HostBridge* bridge = nullptr)
        : client(core::ServiceConfig{QUrl(origin.isEmpty() ? harness.origin() : origin),
                                     QUrl(origin.isEmpty() ? harness.origin() : origin)},
                 bridge)
    {
        if (scheduler) {
            client.environment.scheduler = scheduler;
            client.restart();
        }
        const QJsonObject answer = harness.registerUser(username);
        pair = *core::TokenPair::fromJson(answer);
        client->i18n()->setPreference(QStringLiteral("en"));
        if (bridge)
            desktop::installDesktopModule(*client);
        module = messaging::installModule(*client);
        client->session().setAuth(pair);
        realtimeStarted = startRealtime();
    }

    // Starts the hub. Once connected the client reports its status; waiting for that answer keeps
    // a test from tearing the client down with the report still in flight.
    bool startRealtime()
    {
        bool statusReported = false;
        const QMetaObject::Connection watch = QObject::connect(
            client->apiClient().network(), &QNetworkAccessManager::finished, client.client.get(),
            [&statusReported](QNetworkReply* reply) {
                if (reply->url().path() == QLatin1String("/api/users/me"))
                    statusReported = true;
            });
        const bool started = await(client->realtime().startSignalR());
        QDeadlineTimer deadline(10000);
        while (!statusReported && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QObject::disconnect(watch);
        return started && statusReported
               && client->connection()->status() == core::ConnectionStore::kConnected;
    }
    QString token() const { return client->session().storedAccessToken(); }
    QString userId() const { return pair.user.id; }
    messaging::ServersStore& store() const { return *module->store(); }

    TestClient client;
    core::TokenPair pair;
    bool realtimeStarted = false;
    messaging::MessagingModule* module = nullptr;
};

// The owner makes a permanent invite and `joiner` takes it; answers the code.
inline QString inviteAndJoin(devserver::testing::Harness& harness, const QString& serverId, const QString& ownerToken,
                             const QString& joinerToken)
{
    const QString code = harness
                             .request("POST", QStringLiteral("/api/servers/%1/invites").arg(serverId),
                                      QJsonObject{{"expiresInHours", QJsonValue::Null}, {"isUnlimited", true}}, ownerToken)
                             .json()
                             .value("code")
                             .toString();
    if (!joinerToken.isEmpty())
        harness.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), joinerToken);
    return code;
}

// `user` learns the server as the service shows it to them and opens it; answers whether the
// selection finished.
inline bool openServer(devserver::testing::Harness& harness, SignedIn& user, const QString& serverId)
{
    user.store().setServers({messaging::Server::fromJson(
        harness.request("GET", QStringLiteral("/api/servers/%1").arg(serverId), QByteArray(), user.token()).json())});
    return await(user.module->selection()->selectServer(serverId));
}

// The active server's tree as one line: "Category[channel,channel] channel ...", by names.
inline QString describeTree(const messaging::ChannelTreeModel& tree)
{
    QStringList parts;
    QStringList children;
    QString category;
    auto flush = [&] {
        if (!category.isNull())
            parts.append(category + "[" + children.join(',') + "]");
        category = QString();
        children.clear();
    };
    for (int i = 0; i < tree.rowCount(); ++i) {
        const QModelIndex index = tree.index(i);
        const QString name = tree.data(index, messaging::ChannelTreeModel::NameRole).toString();
        if (tree.data(index, messaging::ChannelTreeModel::KindRole).toString() == QLatin1String("category")) {
            flush();
            category = name;
        } else if (!tree.data(index, messaging::ChannelTreeModel::CategoryIdRole).toString().isEmpty()) {
            children.append(name);
        } else {
            flush();
            parts.append(name);
        }
    }
    flush();
    return parts.join(' ');
}

} // namespace velmora::test
