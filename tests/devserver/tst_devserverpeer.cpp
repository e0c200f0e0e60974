// Peer conformance: the official SignalR JavaScript client (run by Node) against the local service.

#include "Database.h"
#include "DevServerHarness.h"

#include <QProcess>
#include <QStandardPaths>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

class TestDevServerPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Drives a real Node process running the peer script against the harness's service. The script
    // gets its tokens and ids through environment variables, and success needs a clean exit plus
    // the "conformance ok" marker in its output.
    void officialClientTalksToTheHub()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        // A missing Node binary skips the test instead of failing it, but a missing client package
        // under the modules directory fails it outright.
        if (node.isEmpty())
            QSKIP("node is not installed (./dev deps installs it)");
        const QString modules = QStringLiteral(VELMORA_NODE_MODULES);
        QVERIFY2(QFileInfo::exists(modules + QStringLiteral("/@microsoft/signalr")),
                 "tools/npm/node_modules lacks @microsoft/signalr; run ./dev deps");

        Harness h;
        QVERIFY(h.started());
        // Two accounts are needed: the sender creates the server and the conversation, and the
        // listener must be able to see traffic in both.
        const QJsonObject listener = h.registerUser(QStringLiteral("listener"));
        const QJsonObject sender = h.registerUser(QStringLiteral("sender"));
        const QString senderToken = sender.value(QStringLiteral("accessToken")).toString();
        const QString serverId = h.request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Peer")}}, senderToken)
                                     .json().value(QStringLiteral("id")).toString();
        QString channelId;
        // If the new server lists several text channels, the last one wins; if it has none, an
        // empty channelId reaches the script.
        for (const QJsonValue &c : h.request("GET", QStringLiteral("/api/servers/%1/channels").arg(serverId), QByteArray(), senderToken).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                channelId = c.toObject().value(QStringLiteral("id")).toString();
        // Writes the membership row straight into the database, so the listener joins the sender's
        // server without going through any HTTP endpoint.
        h.server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                          {serverId, listener.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(),
                                           QStringLiteral("2025-01-01T00:00:00.000Z")});

        const QString conversationId =
            h.request("POST", QStringLiteral("/api/conversations/direct/%1").arg(listener.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()),
                      QByteArray(""), senderToken)
                .json().value(QStringLiteral("id")).toString();
        QVERIFY(!conversationId.isEmpty());

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // NODE_PATH lets the script resolve the client package from the test's modules directory
        // rather than from its own location.
        env.insert(QStringLiteral("NODE_PATH"), modules);
        env.insert(QStringLiteral("VELMORA_ORIGIN"), h.origin());
        env.insert(QStringLiteral("VELMORA_LISTENER_TOKEN"), listener.value(QStringLiteral("accessToken")).toString());
        env.insert(QStringLiteral("VELMORA_SENDER_TOKEN"), senderToken);
        env.insert(QStringLiteral("VELMORA_CHANNEL_ID"), channelId);
        env.insert(QStringLiteral("VELMORA_CONVERSATION_ID"), conversationId);
        process.setProcessEnvironment(env);
        // Merging stderr into stdout means readAll below also captures the script's errors, so
        // they appear in the failure message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The spy is attached before start, so a process that exits quickly cannot be missed.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(node, {QStringLiteral(VELMORA_PEER_SCRIPT)});
        // The service runs on this thread, so the wait must keep the event loop going.
        QVERIFY(finished.wait(30000));
        const QByteArray output = process.readAll();
        // A crash or a non-zero exit both fail here, with the full script output as the message.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
        QVERIFY(output.contains("conformance ok"));
    }
};

// The guiless main supplies the core event loop that the spy's wait keeps spinning.
QTEST_GUILESS_MAIN(TestDevServerPeer)
#include "tst_devserverpeer.moc"
