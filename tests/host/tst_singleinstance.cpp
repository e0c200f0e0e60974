// One program per user and data folder: a later start hands its arguments to the running one over
// the local socket and exits 0; the running one shows its window and passes the links on; a socket
// left by a crashed instance does not block the next start; malformed peers are dropped; links are
// logged without their codes.

#include "SingleInstance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora::host;

namespace {

// A later start runs its blocking claim on another thread while this one serves the primary.
SingleInstance::Claim claimFromAnotherThread(const QString& endpoint, const QStringList& arguments)
{
    QFuture<SingleInstance::Claim> claim = QtConcurrent::run([endpoint, arguments] {
        return SingleInstance::create(endpoint)->claim(arguments);
    });
    while (!claim.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return claim.result();
}

QByteArray frame(const QByteArray& body, quint32 declaredLength)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(declaredLength, out.data());
    return out + body;
}

// The JSON of the first stdout line "instance <event> {...}" among what the process printed,
// waiting for it to appear; nothing when the process ends or a minute passes without it.
std::optional<QJsonObject> waitForInstanceEvent(QProcess& process, QByteArray& seen, const QByteArray& event)
{
    const QByteArray prefix = "instance " + event + ' ';
    QDeadlineTimer deadline(60000);
    for (;;) {
        seen += process.readAllStandardOutput();
        for (const QByteArray& line : seen.split('\n'))
            if (line.startsWith(prefix))
                return QJsonDocument::fromJson(line.mid(prefix.size())).object();
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return std::nullopt;
        process.waitForReadyRead(1000);
    }
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handOver_data();
    void handOver();
    void staleSocketOfACrashedInstanceIsTakenOver();
    void malformedPeersAreDropped_data();
    void malformedPeersAreDropped();
    void laterStartOfTheProgramHandsOverAndExits();

private:
    QTemporaryDir m_dir;
};

void TestSingleInstance::handOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("plain start") << QStringList{} << QStringList{};
    QTest::newRow("invite link") << QStringList{"velmora://invite/abc"} << QStringList{"velmora://invite/abc"};
    QTest::newRow("options, other URLs and two links")
        << QStringList{"--data-dir", "/tmp/x", "https://example.org/", "velmora://auth?code=c1&invite=i1", "VELMORA://INVITE//abc"}
        << QStringList{"velmora://auth?code=c1&invite=i1", "VELMORA://INVITE//abc"};
    QTest::newRow("text that is not a link") << QStringList{"velmora invite abc", "velmora"} << QStringList{};
}

void TestSingleInstance::handOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, links);
    const QString endpoint = m_dir.filePath(QStringLiteral("handover-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    std::unique_ptr<SingleInstance> primary = SingleInstance::create(endpoint);
    QCOMPARE(primary->claim({}), SingleInstance::Claim::Primary);
    QSignalSpy received(primary.get(), &SingleInstance::argumentsReceived);

    QCOMPARE(claimFromAnotherThread(endpoint, arguments), SingleInstance::Claim::HandedOver);
    // Confirmed only once the primary took the arguments.
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toStringList(), arguments);
    QCOMPARE(SingleInstance::linksIn(arguments), links);

    // The primary keeps listening for the next start.
    QCOMPARE(claimFromAnotherThread(endpoint, {"velmora://invite/next"}), SingleInstance::Claim::HandedOver);
    QCOMPARE(received.size(), 2);
}

void TestSingleInstance::staleSocketOfACrashedInstanceIsTakenOver()
{
    // What a crashed primary leaves: a socket file nobody listens on.
    const QString endpoint = m_dir.filePath(QStringLiteral("stale"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = endpoint.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(endpoint));

    std::unique_ptr<SingleInstance> primary = SingleInstance::create(endpoint);
    QCOMPARE(primary->claim({}), SingleInstance::Claim::Primary);
    QSignalSpy received(primary.get(), &SingleInstance::argumentsReceived);
    QCOMPARE(claimFromAnotherThread(endpoint, {"velmora://invite/abc"}), SingleInstance::Claim::HandedOver);
    QCOMPARE(received.size(), 1);
}

void TestSingleInstance::malformedPeersAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = R"({"version":1,"arguments":["velmora://invite/abc"]})";
    QTest::newRow("length over the limit") << frame(good, quint32(SingleInstance::kMaxFrameBytes + 1));
    QTest::newRow("not JSON") << frame("velmora://invite/abc", 20);
    QTest::newRow("another version") << frame(R"({"version":2,"arguments":[]})", 28);
    QTest::newRow("argument not a string") << frame(R"({"version":1,"arguments":[1]})", 29);
    QTest::newRow("arguments missing") << frame(R"({"version":1})", 13);
}

void TestSingleInstance::malformedPeersAreDropped()
{
    QFETCH(QByteArray, bytes);
    const QString endpoint = m_dir.filePath(QStringLiteral("malformed-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    std::unique_ptr<SingleInstance> primary = SingleInstance::create(endpoint);
    QCOMPARE(primary->claim({}), SingleInstance::Claim::Primary);
    QSignalSpy received(primary.get(), &SingleInstance::argumentsReceived);

    QLocalSocket peer;
    peer.connectToServer(endpoint);
    QVERIFY(peer.waitForConnected(5000));
    QSignalSpy closed(&peer, &QLocalSocket::disconnected);
    peer.write(bytes);
    QVERIFY(closed.wait(15000));
    QCOMPARE(peer.readAll(), QByteArray()); // no confirmation
    QCOMPARE(received.size(), 0);

    // A well-formed hand-over still gets through afterwards.
    QCOMPARE(claimFromAnotherThread(endpoint, {"velmora://invite/abc"}), SingleInstance::Claim::HandedOver);
    QCOMPARE(received.size(), 1);
}

void TestSingleInstance::laterStartOfTheProgramHandsOverAndExits()
{
    // The real program, isolated by its own data folder and runtime folder.
    QTemporaryDir data, runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    auto start = [&](QProcess& process, const QStringList& extra) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(VELMORA_EXECUTABLE),
                      QStringList{"--data-dir", data.path(), "--print-instance-events"} + extra);
        return process.waitForStarted(30000);
    };
    auto stop = [](QProcess& process) {
        process.kill();
        process.waitForFinished(30000);
    };

    QProcess first;
    QByteArray firstOut;
    QVERIFY(start(first, {}));
    QVERIFY2(waitForInstanceEvent(first, firstOut, "primary"), first.readAllStandardError().constData());

    // A later start with an invite link: it ends at once with 0, the first shows its window and has the link.
    QProcess second;
    QVERIFY(start(second, {"velmora://invite/abc"}));
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!second.readAllStandardOutput().contains("instance primary"));
    const std::optional<QJsonObject> activated = waitForInstanceEvent(first, firstOut, "activated");
    QVERIFY(activated);
    QCOMPARE(activated->value("links").toArray(), QJsonArray{"velmora://invite/abc"});
    QCOMPARE(activated->value("windowVisible").toBool(), true);

    // A handoff link: handed over as well, and its code never reaches the log.
    QProcess third;
    QVERIFY(start(third, {"velmora://auth?code=SECRET-HANDOFF-77"}));
    QVERIFY(third.waitForFinished(60000));
    QCOMPARE(third.exitCode(), 0);
    firstOut.clear();
    const std::optional<QJsonObject> handoff = waitForInstanceEvent(first, firstOut, "activated");
    QVERIFY(handoff);
    QCOMPARE(handoff->value("links").toArray(), QJsonArray{"velmora://auth?code=SECRET-HANDOFF-77"});

    // A crash leaves the socket behind; the next start takes it over and listens again.
    stop(first);
    const QByteArray firstLog = first.readAllStandardError();
    QVERIFY2(firstLog.contains("deep link received: velmora://invite"), firstLog.constData());
    QVERIFY(firstLog.contains("deep link received: velmora://auth"));
    QVERIFY(!firstLog.contains("SECRET-HANDOFF-77"));
    QVERIFY(!firstLog.contains("invite/abc"));
    QProcess restarted;
    QByteArray restartedOut;
    QVERIFY(start(restarted, {}));
    QVERIFY2(waitForInstanceEvent(restarted, restartedOut, "primary"), restarted.readAllStandardError().constData());
    stop(restarted);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
