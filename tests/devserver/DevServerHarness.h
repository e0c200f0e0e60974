#pragma once

// Test-side helpers for the local service: an in-process server on an ephemeral port with its own
// temporary data directory, a blocking HTTP helper and a minimal SignalR JSON-protocol peer.

#include "AuthEndpoints.h"
#include "DevServer.h"
#include "TokenService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <functional>
#include <memory>

namespace velmora::devserver::testing {

struct Answer
{
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    QString code() const { return json().value(QStringLiteral("code")).toString(); }
};

class Harness
{
public:
    // A fresh data directory, unless the config names one (a service started again on old data).
    explicit Harness(DevServerConfig config = {})
    {
        if (config.dataDir.isEmpty())
            config.dataDir = m_dir.path();
        m_config = config;
        start();
    }

    bool started() const { return m_started; }
    // Stops the service the way a crash looks to its clients (every connection dropped) and starts
    // it again on the same data and the same port, so clients find it where it was.
    bool restart()
    {
        if (m_started)
            m_config.port = quint16(QUrl(origin()).port());
        m_server.reset();
        return start();
    }
    DevServer &server() { return *m_server; }
    QString origin() const { return m_server->origin(); }

    Answer request(const QByteArray &verb, const QString &path, const QByteArray &body = {}, const QString &token = {},
                   const QByteArray &contentType = "application/json")
    {
        QNetworkRequest request(QUrl(origin() + path));
        if (!contentType.isEmpty() && !body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *reply = m_network.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        reply->deleteLater();
        return answer;
    }
    Answer request(const QByteArray &verb, const QString &path, const QJsonObject &body, const QString &token = {})
    {
        return request(verb, path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }

    static QJsonArray currentLegalDocuments(Harness &h)
    {
        QJsonArray accepted;
        for (const QJsonValue &doc : h.request("GET", QStringLiteral("/api/legal/catalog")).json().value(QStringLiteral("documents")).toArray())
            if (doc.toObject().value(QStringLiteral("requiredForRegistration")).toBool())
                accepted.append(QJsonObject{{QStringLiteral("slug"), doc.toObject().value(QStringLiteral("slug"))},
                                            {QStringLiteral("version"), doc.toObject().value(QStringLiteral("version"))}});
        return accepted;
    }

    // Registers an account and answers the token-pair answer.
    QJsonObject registerUser(const QString &username, const QString &password = QStringLiteral("password123"))
    {
        return request("POST", QStringLiteral("/api/auth/register"),
                       QJsonObject{{QStringLiteral("username"), username},
                                   {QStringLiteral("email"), username + QStringLiteral("@example.org")},
                                   {QStringLiteral("password"), password},
                                   {QStringLiteral("acceptedLegalDocuments"), currentLegalDocuments(*this)}})
            .json();
    }

    struct Account
    {
        QString id;
        QString token;
    };
    // An account made directly in the store with a signed access token: no password hashing, so
    // tests can make dozens. It cannot sign in with a password.
    Account createAccount(const QString &username, const QString &displayName = {})
    {
        Services &services = m_server->services();
        const QString id = AuthEndpoints::createUser(services, username, displayName.isEmpty() ? username : displayName,
                                                     username + QStringLiteral("@example.org"), QStringLiteral("!unusable"));
        return {id, services.tokens->issuePair(id, username).accessToken};
    }

private:
    bool start()
    {
        m_server = std::make_unique<DevServer>(m_config);
        QString error;
        m_started = m_server->start(&error);
        if (!m_started)
            qWarning() << "devserver did not start:" << error;
        return m_started;
    }

    QTemporaryDir m_dir;
    DevServerConfig m_config;
    std::unique_ptr<DevServer> m_server;
    bool m_started = false;
    QNetworkAccessManager m_network;
};

// A hub peer speaking the JSON hub protocol by hand, so tests can also send what a correct client
// never would.
class HubPeer
{
public:
    // Dropping the TCP connection outright keeps teardown from waiting on a close handshake.
    ~HubPeer() { m_socket.abort(); }

    // beforeHandshake runs once the WebSocket is open, before the hub handshake is sent.
    bool connectTo(Harness &h, const QString &token, const std::function<void()> &beforeHandshake = {})
    {
        const Answer negotiate = h.request("POST", QStringLiteral("/hubs/chat/negotiate?negotiateVersion=1"), QByteArray(""), token);
        if (negotiate.status != 200)
            return false;
        QUrl url(h.origin() + QStringLiteral("/hubs/chat"));
        url.setScheme(QStringLiteral("ws"));
        url.setQuery(QStringLiteral("id=") + negotiate.json().value(QStringLiteral("connectionToken")).toString());
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_buffer += text;
            qsizetype end;
            while ((end = m_buffer.indexOf(QChar(0x1e))) >= 0) {
                m_records.append(QJsonDocument::fromJson(m_buffer.left(end).toUtf8()).object());
                m_buffer.remove(0, end + 1);
            }
        });
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(url);
        if (!connected.wait(5000))
            return false;
        if (beforeHandshake)
            beforeHandshake();
        sendRaw(QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}\x1e"));
        // The handshake answer is an empty object.
        return waitFor([](const QJsonObject &record) { return record.isEmpty(); });
    }

    void sendRaw(const QByteArray &data) { m_socket.sendTextMessage(QString::fromUtf8(data)); }

    QString invoke(const QString &target, const QJsonArray &arguments)
    {
        const QString id = QString::number(++m_nextId);
        sendRaw(QJsonDocument(QJsonObject{{QStringLiteral("type"), 1},
                                          {QStringLiteral("invocationId"), id},
                                          {QStringLiteral("target"), target},
                                          {QStringLiteral("arguments"), arguments}})
                    .toJson(QJsonDocument::Compact)
                + '\x1e');
        return id;
    }

    // Invokes and waits for the completion; answers it (empty object on time-out).
    QJsonObject call(const QString &target, const QJsonArray &arguments = {})
    {
        const QString id = invoke(target, arguments);
        QJsonObject completion;
        waitFor([&](const QJsonObject &record) {
            if (record.value(QStringLiteral("type")).toInt() == 3 && record.value(QStringLiteral("invocationId")).toString() == id) {
                completion = record;
                return true;
            }
            return false;
        });
        return completion;
    }

    template<typename Predicate>
    bool waitFor(Predicate predicate, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (qsizetype i = m_seen; i < m_records.size(); ++i)
                if (predicate(m_records.at(i))) {
                    m_seen = i + 1;
                    return true;
                }
            if (deadline.hasExpired())
                return false;
            QSignalSpy more(&m_socket, &QWebSocket::textMessageReceived);
            more.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    // The first server event with this target whose first argument satisfies the predicate.
    template<typename Predicate>
    QJsonObject waitForEvent(const QString &target, Predicate predicate, int timeoutMs = 5000)
    {
        QJsonObject found;
        waitFor([&](const QJsonObject &record) {
            if (record.value(QStringLiteral("type")).toInt() == 1 && record.value(QStringLiteral("target")).toString() == target
                && predicate(record.value(QStringLiteral("arguments")).toArray().at(0).toObject())) {
                found = record.value(QStringLiteral("arguments")).toArray().at(0).toObject();
                return true;
            }
            return false;
        }, timeoutMs);
        return found;
    }

    bool hasEvent(const QString &target, const QString &field, const QString &value) const
    {
        for (const QJsonObject &record : m_records)
            if (record.value(QStringLiteral("target")).toString() == target
                && record.value(QStringLiteral("arguments")).toArray().at(0).toObject().value(field).toString() == value)
                return true;
        return false;
    }

    QWebSocket &socket() { return m_socket; }
    const QList<QJsonObject> &records() const { return m_records; }

private:
    QWebSocket m_socket;
    QString m_buffer;
    QList<QJsonObject> m_records;
    qsizetype m_seen = 0;
    int m_nextId = 0;
};

} // namespace velmora::devserver::testing
