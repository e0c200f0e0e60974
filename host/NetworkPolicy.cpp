/*
 * Decides which URLs the QML views may fetch, and enforces that inside the engine's network stack.
 * NetworkPolicy::allows sorts a URL first by scheme, then by loopback host, then by a suffix match
 * against the hosts of the service origins. PolicyNetworkAccessManager asks it in createRequest
 * and, on a refusal, returns a RefusedReply that fails on the next event-loop turn. The factory
 * gives each manager the engine creates its own copy of the policy.
 */
#include "NetworkPolicy.h"

#include "ServiceConfig.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPolicy, "velmora.host.policy")

namespace velmora::host {

namespace {

// Matches the host itself, or any name ending in "." followed by the domain, ignoring case. For
// the domain "svc.test", "api.svc.test" matches but "badsvc.test" does not. An origin with an
// empty host matches nothing.
bool isSameOrSubdomain(const QString& host, const QString& domain)
{
    if (domain.isEmpty())
        return false;
    return host.compare(domain, Qt::CaseInsensitive) == 0
           || host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

// A reply that fails at once, for requests the policy refuses.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setOperation(op);
        setRequest(request);
        setUrl(request.url());
        setOpenMode(QIODevice::ReadOnly);
        const QString message = QStringLiteral("refused by the content policy: %1").arg(request.url().toString());
        setError(QNetworkReply::ContentAccessDenied, message);
        // The error and finished signals are deferred to the next event-loop turn so the caller
        // can connect to the reply after createRequest returns. Emitted here, they would fire
        // before anyone listens.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT errorOccurred(QNetworkReply::ContentAccessDenied);
            setFinished(true);
            Q_EMIT finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    // The reply never has a body: reads report end of data, and bytesAvailable stays 0.
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

NetworkPolicy::NetworkPolicy(QList<QUrl> serviceOrigins, bool allowLoopback)
    : m_serviceOrigins(std::move(serviceOrigins))
    , m_allowLoopback(allowLoopback)
{
}

bool NetworkPolicy::allows(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data"))
        return true;
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https")
                     || scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
    if (!web)
        return false;
    // Loopback is tested before the secure-scheme check, so a development build accepts plain http
    // and ws to the local host. Every other host needs https or wss.
    if (m_allowLoopback && core::isLoopbackHost(url.host()))
        return true;
    if (scheme != QLatin1String("https") && scheme != QLatin1String("wss"))
        return false;
    for (const QUrl& origin : m_serviceOrigins)
        if (isSameOrSubdomain(url.host(), origin.host()))
            return true;
    return false;
}

PolicyNetworkAccessManager::PolicyNetworkAccessManager(NetworkPolicy policy, QObject* parent)
    : QNetworkAccessManager(parent)
    , m_policy(std::move(policy))
{
}

QNetworkReply* PolicyNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                         QIODevice* body)
{
    if (!m_policy.allows(request.url())) {
        qCWarning(lcPolicy) << "refused" << request.url().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return new RefusedReply(op, request, this);
    }
    return QNetworkAccessManager::createRequest(op, request, body);
}

QNetworkAccessManager* PolicyNetworkAccessManagerFactory::create(QObject* parent)
{
    return new PolicyNetworkAccessManager(m_policy, parent);
}

} // namespace velmora::host
