#pragma once

// A loopback HTTP proxy in front of the local service that holds chosen requests until the test
// releases them. A test names the requests to hold, waits until one is held, changes the client's
// state, and releases it: the answer then reaches the client exactly after the change it must
// survive, on any machine load. WebSocket upgrades pass through; on an upgraded connection the
// test can put a frame of its own into the service-to-client stream (always between two whole
// frames of the service, so the stream stays well formed).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

namespace velmora::test {

class HoldingProxy {
public:
    explicit HoldingProxy(const QString& upstreamOrigin)
        : m_upstream(upstreamOrigin)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    ~HoldingProxy()
    {
        for (const auto& link : m_links) {
            if (link->client)
                link->client->abort();
            if (link->upstream)
                link->upstream->abort();
        }
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // The next `count` requests whose request line ("GET /api/... HTTP/1.1") contains `pattern`
    // are held, with whatever follows them on the same connection.
    void holdNext(const QByteArray& pattern, int count = 1) { m_rules.push_back({pattern, count}); }

    // Request lines held so far and not yet released.
    QList<QByteArray> held() const
    {
        QList<QByteArray> lines;
        for (const auto& link : m_links)
            for (const auto& [line, request] : link->held)
                lines.append(line);
        return lines;
    }

    // Runs the event loop until `count` requests are held; false on time-out.
    bool waitForHeld(int count = 1, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (held().size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return held().size() >= count;
    }

    // Sends every held request on to the service, in the order they came.
    void releaseAll()
    {
        std::vector<std::shared_ptr<Link>> links = m_links;
        std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a->heldAt < b->heldAt; });
        for (const auto& link : links)
            release(link);
    }

    // Sends on only the request held last, to let it overtake the ones held before it.
    void releaseNewest()
    {
        std::shared_ptr<Link> newest;
        for (const auto& link : m_links)
            if (link->holding && (!newest || link->heldAt > newest->heldAt))
                newest = link;
        if (newest)
            release(newest);
    }

    // Puts one WebSocket frame into the service-to-client stream of every upgraded connection.
    void injectServerFrame(const QByteArray& frame)
    {
        for (const auto& link : m_links)
            if (link->upgraded && link->responseHeadDone && link->client)
                link->client->write(frame);
    }

    // An unmasked, final text frame as a service sends it.
    static QByteArray textFrame(const QByteArray& payload)
    {
        QByteArray frame;
        frame.append(char(0x81));
        const quint64 size = quint64(payload.size());
        if (size < 126) {
            frame.append(char(size));
        } else if (size <= 0xffff) {
            frame.append(char(126));
            frame.append(char(size >> 8)).append(char(size & 0xff));
        } else {
            frame.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xff));
        }
        return frame + payload;
    }

private:
    struct Rule {
        QByteArray pattern;
        int remaining;
    };
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray requests;  // client bytes not yet parsed into whole requests
        QByteArray responses; // service bytes after the upgrade, not yet a whole frame
        bool holding = false;
        quint64 heldAt = 0; // order in which links began holding
        bool upgraded = false;
        bool responseHeadDone = false;
        QList<std::pair<QByteArray, QByteArray>> held; // request line, whole request
    };

    void release(const std::shared_ptr<Link>& link)
    {
        if (!link->holding)
            return;
        link->holding = false;
        for (const auto& [line, request] : std::exchange(link->held, {}))
            link->upstream->write(request);
        pumpRequests(link);
    }

    void accept(QTcpSocket* client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        auto* upstream = new QTcpSocket(client);
        link->upstream = upstream;
        const QUrl target(m_upstream);
        upstream->connectToHost(QHostAddress::LocalHost, quint16(target.port()));
        m_links.push_back(link);
        std::weak_ptr<Link> weak = link;
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, weak] {
            if (auto l = weak.lock()) {
                l->requests.append(l->client->readAll());
                pumpRequests(l);
            }
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, upstream, [this, weak] {
            if (auto l = weak.lock())
                pumpResponses(l);
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, [weak] {
            if (auto l = weak.lock(); l && l->upstream)
                l->upstream->disconnectFromHost();
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, upstream, [weak] {
            if (auto l = weak.lock(); l && l->client) {
                l->client->disconnectFromHost();
                l->client->deleteLater();
            }
        });
    }

    void pumpRequests(const std::shared_ptr<Link>& link)
    {
        while (!link->holding && !link->requests.isEmpty()) {
            if (link->upgraded) {
                link->upstream->write(std::exchange(link->requests, {}));
                return;
            }
            const qsizetype headEnd = link->requests.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = link->requests.left(headEnd);
            qsizetype length = 0;
            bool upgrade = false;
            const QList<QByteArray> lines = head.split('\n');
            for (const QByteArray& line : lines) {
                const QByteArray lower = line.trimmed().toLower();
                if (lower.startsWith("content-length:"))
                    length = lower.mid(15).trimmed().toLongLong();
                if (lower.startsWith("upgrade:") && lower.contains("websocket"))
                    upgrade = true;
            }
            if (link->requests.size() < headEnd + 4 + length)
                return; // the body is still arriving
            const QByteArray request = link->requests.left(headEnd + 4 + length);
            link->requests.remove(0, request.size());
            const QByteArray requestLine = lines.value(0).trimmed();
            for (Rule& rule : m_rules)
                if (rule.remaining > 0 && requestLine.contains(rule.pattern)) {
                    --rule.remaining;
                    link->holding = true;
                    link->heldAt = ++m_holds;
                    break;
                }
            if (link->holding) {
                link->held.append({requestLine, request});
                return;
            }
            link->upstream->write(request);
            if (upgrade)
                link->upgraded = true;
        }
    }

    void pumpResponses(const std::shared_ptr<Link>& link)
    {
        const QByteArray data = link->upstream->readAll();
        if (!link->client)
            return;
        if (!link->upgraded) {
            link->client->write(data);
            return;
        }
        link->responses.append(data);
        if (!link->responseHeadDone) {
            const qsizetype headEnd = link->responses.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            link->client->write(link->responses.left(headEnd + 4));
            link->responses.remove(0, headEnd + 4);
            link->responseHeadDone = true;
        }
        // Only whole frames go on, so what the client has received always ends between frames.
        for (;;) {
            if (link->responses.size() < 2)
                return;
            const auto byte = [&](qsizetype i) { return quint8(link->responses.at(i)); };
            quint64 length = byte(1) & 0x7f;
            qsizetype header = 2;
            if (length == 126) {
                if (link->responses.size() < 4)
                    return;
                length = (quint64(byte(2)) << 8) | byte(3);
                header = 4;
            } else if (length == 127) {
                if (link->responses.size() < 10)
                    return;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | byte(i);
                header = 10;
            }
            if (byte(1) & 0x80)
                header += 4; // a masked frame (never from a service, but counted right)
            const qsizetype total = header + qsizetype(length);
            if (link->responses.size() < total)
                return;
            link->client->write(link->responses.left(total));
            link->responses.remove(0, total);
        }
    }

    QString m_upstream;
    QTcpServer m_server;
    std::vector<Rule> m_rules;
    quint64 m_holds = 0;
    std::vector<std::shared_ptr<Link>> m_links;
};

} // namespace velmora::test
