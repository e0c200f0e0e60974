#pragma once

#include "host/HostBridge.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmora::core {
class ClientContext;
class HandoffExchange;
} // namespace velmora::core

namespace velmora::desktop {

// What a link into the app asks for. Both empty: the link asked for nothing we know.
struct LinkTarget {
    QString handoffCode;
    QString inviteCode;

    bool isEmpty() const { return handoffCode.isEmpty() && inviteCode.isEmpty(); }
    bool operator==(const LinkTarget&) const = default;
};

// The two link forms of the `velmora` scheme (scheme and host in any letter case, values trimmed,
// an empty value counts as absent):
//   velmora://auth?code=HANDOFF[&invite=CODE]   a session handed over by the web site (either alone)
//   velmora://invite/CODE                       an invite; all leading slashes of the path dropped
// Anything else yields an empty target; `refusal`, when given, says why (for the log; it never
// contains the codes themselves).
LinkTarget parseLink(const QString& url, QString* refusal = nullptr);

// The target of the first link in the list that yields one.
LinkTarget firstLinkTarget(const QStringList& urls);

// Links into the app, at start (the launch links the host kept) and while running (the host's
// new-link event, fed by later starts of the program): a handoff code signs the user in (and its
// invite is opened afterwards); an invite is opened at once when signed in, else it waits, one at
// a time, the newest winning, until the user is signed in.
class DeepLinks : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pendingInvite READ pendingInvite NOTIFY pendingInviteChanged)

public:
    static constexpr QLatin1StringView kNewUrlEvent{"deep-link://new-url"};

    explicit DeepLinks(core::ClientContext& client, QObject* parent = nullptr);
    ~DeepLinks() override;

    // Once per client, inside the host only: listen for new links, then read the launch links.
    void bootstrap();

    // Acts on the first link of the list that asks for something; malformed ones are logged.
    void handleLinks(const QStringList& urls);
    void handleTarget(const LinkTarget& target);

    // Who opens an invite (the server layer, which joins and shows the server). Without one,
    // invites keep waiting.
    void setInviteOpener(std::function<void(const QString& code)> opener);

    QString pendingInvite() const;
    core::HandoffExchange& handoff() const { return *m_handoff; }

Q_SIGNALS:
    void pendingInviteChanged();

private:
    void openPendingWhenSignedIn();

    core::ClientContext& m_client;
    core::HandoffExchange* m_handoff;
    std::function<void(const QString&)> m_opener;
    core::ListenerRemover m_removeListener;
    bool m_bootstrapped = false;
};

} // namespace velmora::desktop
