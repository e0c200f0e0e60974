#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

namespace velmora::host {

// What the views may load: packaged assets (qrc:), data: URLs and the configured service origins
// (and their subdomains) over https/wss. A development build also allows the loopback host on any
// port over http/https/ws/wss. Everything else is refused before a request leaves the process.
class NetworkPolicy {
public:
    NetworkPolicy(QList<QUrl> serviceOrigins, bool allowLoopback);

    bool allows(const QUrl& url) const;

private:
    QList<QUrl> m_serviceOrigins;
    bool m_allowLoopback;
};

// A network access manager that applies the policy: refused requests fail with
// ContentAccessDenied and never reach the network.
class PolicyNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    PolicyNetworkAccessManager(NetworkPolicy policy, QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* body) override;

private:
    NetworkPolicy m_policy;
};

class PolicyNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit PolicyNetworkAccessManagerFactory(NetworkPolicy policy) : m_policy(std::move(policy)) {}
    QNetworkAccessManager* create(QObject* parent) override;

private:
    NetworkPolicy m_policy;
};

} // namespace velmora::host
