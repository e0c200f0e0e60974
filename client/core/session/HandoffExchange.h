#pragma once

#include <QFuture>
#include <QObject>
#include <QSet>

namespace velmora::core {

class ClientContext;

// Takes over a session handed over from the service's web site: a one-time code, arriving with the
// launch of the client or later through a link. A code is exchanged at most once per run; a code
// whose exchange failed is forgotten, so the same code arriving again is tried again. An invite
// code that came with it waits in `pendingInvite` until it can be opened.
class HandoffExchange : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pendingInvite READ pendingInvite NOTIFY pendingInviteChanged)

public:
    explicit HandoffExchange(ClientContext& client, QObject* parent = nullptr);

    // Both codes are trimmed; empty counts as absent. Resolves to true when the session was taken
    // over. A failure is reported as a toast.
    QFuture<bool> receive(const QString& handoffCode, const QString& inviteCode);

    QString pendingInvite() const { return m_pendingInvite; }
    // Takes the pending invite (clearing it) for opening.
    QString takePendingInvite();
    // An invite that must wait for sign-in; it replaces an older one.
    void setPendingInvite(const QString& code);

Q_SIGNALS:
    void pendingInviteChanged();

private:
    ClientContext& m_client;
    QSet<QString> m_codesTried;
    QString m_pendingInvite;
};

} // namespace velmora::core
