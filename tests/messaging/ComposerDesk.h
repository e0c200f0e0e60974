#pragma once

// A signed-in user with a fresh server open on its text channel and the composer on it, plus
// the files and service look-ups the composer tests need.

#include "MessagingTestSupport.h"

#include "Composer.h"
#include "MessagesStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace velmora::test {

// A signed-in user with a fresh server open on its text channel, and the module's composer on it.
struct Desk {
    Desk(devserver::testing::Harness& harness, const QString& username, core::Scheduler* clock = nullptr)
        : user(harness, username, clock)
    {
        const QJsonObject server = harness.request("POST", "/api/servers", QJsonObject{{"name", "Desk"}}, user.token()).json();
        serverId = server.value("id").toString();
        user.store().setServers({messaging::Server::fromJson(server)});
        ready = test::await(user.module->selection()->selectServer(serverId));
        channelId = user.store().activeTextChannelId();
        composer = user.module->composer();
        messages = user.module->messagesStore();
        messages->setMessages(channelId, {}, false, {});
    }

    // Sends and waits; answers whether the message went out.
    bool send()
    {
        QSignalSpy finished(composer, &messaging::Composer::sendFinished);
        composer->send();
        return (!finished.isEmpty() || finished.wait(10000)) && finished.first().first().toBool();
    }

    QString file(const QString& name, qint64 size)
    {
        QFile out(dir.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || !out.resize(size)) // sparse: cheap even at 25 MiB
            qWarning() << "cannot create" << name;
        return out.fileName();
    }

    QJsonObject newestMessage(devserver::testing::Harness& harness, const QString& channel = {})
    {
        const QJsonObject page = harness.request("GET", "/api/channels/" + (channel.isEmpty() ? channelId : channel) + "/messages?limit=1",
                                                 QByteArray(), user.token()).json();
        return page.value("messages").toArray().last().toObject();
    }

    QString lastToast() const
    {
        core::ToastStore* toasts = user.client->toasts();
        return toasts->rowCount() ? toasts->data(toasts->index(toasts->rowCount() - 1), Qt::DisplayRole).toString() : QString();
    }

    SignedIn user;
    QString serverId;
    QString channelId;
    bool ready = false;
    messaging::Composer* composer = nullptr;
    messaging::MessagesStore* messages = nullptr;
    QTemporaryDir dir;
};

} // namespace velmora::test
