// Peer conformance: the official LiveKit browser client (livekit-client in headless Chromium, run
// by Node) against the local media relay, with tokens minted by the local service.

#include "DevServerHarness.h"
#include "media/MediaRelay.h"

#include <QProcess>
#include <QStandardPaths>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

class TestMediaRelayPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void browserClientHearsAnotherParticipant()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            QSKIP("node is not installed (./dev deps installs it)");
        QString chromium = qEnvironmentVariable("VELMORA_CHROMIUM");
        if (chromium.isEmpty())
            chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (./dev deps installs it); the browser conformance test needs it");
        const QString modules = QStringLiteral(VELMORA_NODE_MODULES);
        QVERIFY2(QFileInfo::exists(modules + QStringLiteral("/livekit-client")) && QFileInfo::exists(modules + QStringLiteral("/puppeteer-core")),
                 "tools/npm/node_modules lacks livekit-client or puppeteer-core; run ./dev deps");

        Harness h;
        QVERIFY(h.started());
        const QString room = QStringLiteral("voice-conformance");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), modules);
        env.insert(QStringLiteral("VELMORA_CHROMIUM"), chromium);
        env.insert(QStringLiteral("VELMORA_RELAY_URL"), h.server().livekitUrl());
        env.insert(QStringLiteral("VELMORA_PUBLISHER_TOKEN"),
                   h.server().mintLivekitToken(QStringLiteral("speaker"), QStringLiteral("Speaker"), room,
                                               {QStringLiteral("microphone"), QStringLiteral("camera")}));
        env.insert(QStringLiteral("VELMORA_LISTENER_TOKEN"),
                   h.server().mintLivekitToken(QStringLiteral("listener"), QStringLiteral("Listener"), room, {}));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(node, {QStringLiteral(VELMORA_RELAY_PEER_SCRIPT)});
        // The relay runs on this thread, so the wait must keep the event loop going.
        QVERIFY(finished.wait(90000));
        const QByteArray output = process.readAll();
        if (process.exitCode() != 0)
            qWarning().noquote() << output; // the test message keeps only its start
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
        QVERIFY(output.contains("relay conformance ok"));
        QTRY_VERIFY(h.server().services().relay->participantIdentities(room).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMediaRelayPeer)
#include "tst_mediarelaypeer.moc"
