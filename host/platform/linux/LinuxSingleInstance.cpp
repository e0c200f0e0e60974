// Single instance on a local (Unix domain) socket. The socket lives in the user's runtime folder
// when there is one (readable by the user only), else in the temporary folder with user-only
// access. Who may listen is decided under a lock file, so two starts at the same moment cannot both
// become primary, and a socket left behind by a crashed primary is removed and listened on again.

#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <optional>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "velmora.host.instance")

namespace velmora::host {

namespace {

constexpr char kAccepted = 0x01;
constexpr int kProtocolVersion = 1;
// How long a later start waits for the primary's confirmation, and the primary for a peer's frame.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kLockTimeoutMs = 10000;

QByteArray frameFor(const QStringList& arguments)
{
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("version"), kProtocolVersion},
                                                      {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}})
                                .toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(json.size()), frame.data());
    return frame + json;
}

// The arguments of a complete frame body, or nothing when it is not a version-1 hand-over.
std::optional<QStringList> argumentsOf(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("version")).toInt() != kProtocolVersion || !object.value(QLatin1String("arguments")).isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue& value : object.value(QLatin1String("arguments")).toArray()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

class LocalSocketInstance final : public SingleInstance {
public:
    explicit LocalSocketInstance(QString endpoint)
        : m_endpoint(std::move(endpoint))
    {
    }

    Claim claim(const QStringList& arguments) override
    {
        const QString base = m_endpoint.startsWith(QLatin1Char('/')) ? m_endpoint : QDir::temp().filePath(m_endpoint);
        QLockFile lock(base + QStringLiteral(".lock"));
        if (!lock.tryLock(kLockTimeoutMs)) {
            m_error = QStringLiteral("the instance lock %1.lock is held by another start").arg(base);
            return Claim::Failed;
        }

        QLocalSocket socket;
        socket.connectToServer(m_endpoint);
        if (socket.waitForConnected(kConnectTimeoutMs))
            return handOver(socket, arguments);
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError) {
            m_error = QStringLiteral("the running instance did not answer: %1").arg(socket.errorString());
            return Claim::Failed;
        }
        // No socket, or one nobody listens on (its primary crashed): ours from now on.
        if (error == QLocalSocket::ConnectionRefusedError)
            qCInfo(lcInstance) << "[app] removing a stale instance socket";
        QLocalServer::removeServer(m_endpoint);
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->setMaxPendingConnections(8);
        if (!m_server->listen(m_endpoint)) {
            m_error = QStringLiteral("cannot listen on %1: %2").arg(m_endpoint, m_server->errorString());
            m_server.reset();
            return Claim::Failed;
        }
        QObject::connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* peer = m_server->nextPendingConnection())
                serve(peer);
        });
        return Claim::Primary;
    }

    QString errorString() const override { return m_error; }

private:
    Claim handOver(QLocalSocket& socket, const QStringList& arguments)
    {
        const QByteArray frame = frameFor(arguments);
        if (frame.size() - 4 > kMaxFrameBytes) {
            m_error = QStringLiteral("the arguments are too long to hand over");
            return Claim::Failed;
        }
        socket.write(frame);
        if (!socket.waitForBytesWritten(kAnswerTimeoutMs)) {
            m_error = QStringLiteral("the running instance did not take the arguments: %1").arg(socket.errorString());
            return Claim::Failed;
        }
        while (socket.bytesAvailable() < 1) {
            if (!socket.waitForReadyRead(kAnswerTimeoutMs)) {
                m_error = QStringLiteral("the running instance did not confirm the hand-over: %1").arg(socket.errorString());
                return Claim::Failed;
            }
        }
        char answer = 0;
        socket.getChar(&answer);
        if (answer != kAccepted) {
            m_error = QStringLiteral("the running instance refused the hand-over");
            return Claim::Failed;
        }
        return Claim::HandedOver;
    }

    void serve(QLocalSocket* peer)
    {
        peer->setParent(m_server.get());
        // A peer that never completes its frame is cut off.
        auto* deadline = new QTimer(peer);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, peer, [peer] { peer->abort(); });
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        deadline->start(kAnswerTimeoutMs);
        QObject::connect(peer, &QLocalSocket::readyRead, this, [this, peer = QPointer<QLocalSocket>(peer)] {
            if (!peer || peer->bytesAvailable() < 4)
                return;
            char header[4];
            peer->peek(header, 4);
            const quint32 length = qFromBigEndian<quint32>(header);
            if (length > kMaxFrameBytes) {
                qCWarning(lcInstance) << "[app] dropped an instance hand-over of" << length << "bytes";
                peer->abort();
                return;
            }
            if (peer->bytesAvailable() < 4 + qint64(length))
                return;
            peer->skip(4);
            const std::optional<QStringList> arguments = argumentsOf(peer->read(length));
            if (!arguments) {
                qCWarning(lcInstance) << "[app] dropped a malformed instance hand-over";
                peer->abort();
                return;
            }
            Q_EMIT argumentsReceived(*arguments);
            if (peer) {
                peer->write(&kAccepted, 1);
                peer->flush();
                peer->disconnectFromServer();
            }
        });
    }

    QString m_endpoint;
    QString m_error;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace

QString SingleInstance::endpointName(const QString& bundleIdentifier, const QString& dataDir)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(QByteArray::number(quint64(::getuid())));
    digest.addData(QByteArrayView("\n"));
    digest.addData(QDir::cleanPath(QDir(dataDir).absolutePath()).toUtf8());
    const QString name = bundleIdentifier + QLatin1Char('-') + QString::fromLatin1(digest.result().toHex().left(16));
    // The user's runtime folder is private to the user; the temporary folder is shared, and the
    // socket there is made user-only when it is created.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(name);
    return name;
}

std::unique_ptr<SingleInstance> SingleInstance::create(const QString& endpointName)
{
    return std::make_unique<LocalSocketInstance>(endpointName);
}

} // namespace velmora::host
