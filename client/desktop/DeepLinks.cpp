#include "DeepLinks.h"

#include "ClientContext.h"
#include "session/HandoffExchange.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcLinkTargets, "velmora.desktop.deeplinks")

namespace velmora::desktop {

LinkTarget parseLink(const QString& url, QString* refusal)
{
    // Every refusal path goes through here, so the reason is set and an empty target is returned
    // in one step.
    auto refuse = [refusal](const char* why) {
        if (refusal)
            *refusal = QLatin1String(why);
        return LinkTarget{};
    };
    const QString text = url.trimmed();
    if (text.isEmpty())
        return refuse("empty link");
    // StrictMode makes malformed percent-encoding or stray characters fail isValid() instead of
    // being repaired.
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return refuse("malformed link");
    if (parsed.scheme().compare(QLatin1String("velmora"), Qt::CaseInsensitive) != 0)
        return refuse("not a velmora link");
    const QString host = parsed.host().toLower();
    LinkTarget target;
    if (host == QLatin1String("auth")) {
        const QUrlQuery query(parsed);
        // Values are percent-decoded before trimming, so "code=%20ab" yields "ab".
        target.handoffCode = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
        target.inviteCode = query.queryItemValue(QStringLiteral("invite"), QUrl::FullyDecoded).trimmed();
        // Either query item alone is enough; only a link carrying neither is refused.
        if (target.isEmpty())
            return refuse("sign-in link without a code");
    } else if (host == QLatin1String("invite")) {
        QString path = parsed.path(QUrl::FullyDecoded);
        qsizetype start = 0;
        while (start < path.size() && path.at(start) == QLatin1Char('/'))
            ++start;
        target.inviteCode = path.mid(start).trimmed();
        if (target.isEmpty())
            return refuse("invite link without a code");
    } else {
        return refuse("unknown link kind");
    }
    // Codes go into request paths: letters, digits, "-" and "_" only (every code the service
    // makes), so a link cannot steer a request elsewhere.
    static const QRegularExpression codeShape(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // Only the invite code is shape-checked here; for example, "ab/c" or a 65-character code is
    // refused.
    if (!target.inviteCode.isEmpty() && !codeShape.match(target.inviteCode).hasMatch())
        return refuse("invite code with characters no invite has");
    // Cleared on success, so a reused string never carries a reason from an earlier call.
    if (refusal)
        refusal->clear();
    return target;
}

// Refused links are skipped without a reason; an empty list or an all-refused list gives an empty
// target.
LinkTarget firstLinkTarget(const QStringList& urls)
{
    for (const QString& url : urls) {
        const LinkTarget target = parseLink(url);
        if (!target.isEmpty())
            return target;
    }
    return {};
}

DeepLinks::DeepLinks(core::ClientContext& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_handoff(new core::HandoffExchange(client, this))
{
    connect(m_handoff, &core::HandoffExchange::pendingInviteChanged, this, &DeepLinks::pendingInviteChanged);
    connect(m_handoff, &core::HandoffExchange::pendingInviteChanged, this, &DeepLinks::openPendingWhenSignedIn);
    // Signing in later opens an invite that was parked while signed out.
    connect(client.auth(), &core::AuthStore::isAuthenticatedChanged, this, &DeepLinks::openPendingWhenSignedIn);
}

DeepLinks::~DeepLinks()
{
    // Unhooks the host listener, whose callback captures this, before the object goes away.
    if (m_removeListener)
        m_removeListener();
}

void DeepLinks::bootstrap()
{
    core::HostBridge* bridge = m_client.bridge();
    if (m_bootstrapped || !bridge)
        return;
    // Set before the listen attempt, so a failed registration is not retried by a later call.
    m_bootstrapped = true;
    try {
        // The listener is registered before the launch links are requested, so a new-link event
        // that arrives while they are being read still reaches handleLinks.
        m_removeListener = bridge->listen(QString(kNewUrlEvent), [this](const QJsonValue& payload) {
            QStringList urls;
            for (const QJsonValue& url : payload.toArray())
                urls.append(url.toString());
            handleLinks(urls);
        });
    } catch (...) {
        qCWarning(lcLinkTargets) << "[app] deep link bootstrap failed: the listener could not be registered";
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("app.updater.deepLinkFailed")));
        return;
    }
    // The answer is read as an array of strings; a non-array answer gives an empty list and does
    // nothing.
    bridge->invoke(QStringLiteral("deep-link:get_current"), {})
        .then(this,
              [this](const QJsonValue& current) {
                  QStringList urls;
                  for (const QJsonValue& url : current.toArray())
                      urls.append(url.toString());
                  handleLinks(urls);
              })
        .onCanceled(this, [] {})
        .onFailed(this, [this] {
            QString reason;
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const core::HostError& error) {
                reason = error.message();
            } catch (...) {
                reason = QStringLiteral("unknown failure");
            }
            qCWarning(lcLinkTargets).noquote() << "[app] deep link bootstrap failed:" << reason;
            m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("app.updater.deepLinkFailed")));
        });
}

// Stops at the first link that yields a target, so later links in the same batch are ignored; each
// refused link before it is logged with its reason only.
void DeepLinks::handleLinks(const QStringList& urls)
{
    for (const QString& url : urls) {
        QString refusal;
        const LinkTarget target = parseLink(url, &refusal);
        if (!target.isEmpty()) {
            handleTarget(target);
            return;
        }
        qCInfo(lcLinkTargets).noquote() << "[app] link ignored:" << refusal;
    }
}

void DeepLinks::handleTarget(const LinkTarget& target)
{
    // A handoff code takes precedence; the invite travels with it instead of being opened here.
    if (!target.handoffCode.isEmpty()) {
        // A successful exchange signs in and leaves the invite pending, which opens it.
        m_handoff->receive(target.handoffCode, target.inviteCode);
        return;
    }
    if (target.inviteCode.isEmpty())
        return;
    // The invite opens immediately only when the user is signed in and an opener exists; otherwise
    // it becomes the pending invite.
    if (m_client.auth()->isAuthenticated() && m_opener)
        m_opener(target.inviteCode);
    else
        m_handoff->setPendingInvite(target.inviteCode);
}

void DeepLinks::setInviteOpener(std::function<void(const QString&)> opener)
{
    m_opener = std::move(opener);
    // Installing an opener flushes an invite that was already waiting for a signed-in user.
    openPendingWhenSignedIn();
}

QString DeepLinks::pendingInvite() const { return m_handoff->pendingInvite(); }

void DeepLinks::openPendingWhenSignedIn()
{
    if (!m_opener || !m_client.auth()->isAuthenticated() || m_handoff->pendingInvite().isEmpty())
        return;
    // takePendingInvite consumes the invite, so the opener runs once for it even if more signals
    // fire.
    m_opener(m_handoff->takePendingInvite());
}

} // namespace velmora::desktop
