#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// The Invites tab of one server's settings. With CreateInvites: new 24-hour invites, and with
// ManageInvites as well permanent ones. With ManageInvites: the server's invite history (loaded
// when the tab opens and when that right or the server changes) and deleting invites. Copying a
// link or a code marks that button "Copied" for two seconds.
class ServerInvites : public QObject {
    Q_OBJECT
    // The history in the service's order; each invite as the service sends it plus `link`,
    // `hasUseLimit` and `lifetime` (the remaining-life text as of this reading; it does not tick).
    Q_PROPERTY(QVariantList invites READ invites NOTIFY invitesChanged)
    // The invite created here last, else the first of the history ({} when neither).
    Q_PROPERTY(QVariantMap latest READ latest NOTIFY invitesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY invitesChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY busyChanged)
    Q_PROPERTY(QString deletingId READ deletingId NOTIFY busyChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY rightsChanged)
    Q_PROPERTY(bool canManage READ canManage NOTIFY rightsChanged)
    // Offered only with both rights; off again for every server.
    Q_PROPERTY(bool permanent READ permanent WRITE setPermanent NOTIFY rightsChanged)
    // "{inviteId}:link" or "{inviteId}:code" while that button shows "Copied", else "".
    Q_PROPERTY(QString copied READ copied NOTIFY copiedChanged)

public:
    ServerInvites(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent = nullptr);

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& serverId);
    QVariantList invites() const;
    QVariantMap latest() const;
    bool loading() const { return m_loading; }
    bool creating() const { return m_creating; }
    QString deletingId() const { return m_deletingId; }
    bool canCreate() const;
    bool canManage() const;
    bool permanent() const { return m_permanent && canCreate() && canManage(); }
    void setPermanent(bool permanent);
    QString copied() const { return m_copied; }

    // Loads the history when the user may manage invites (the tab calls it when it opens).
    Q_INVOKABLE void load();
    Q_INVOKABLE void create();
    Q_INVOKABLE void remove(const QString& inviteId);
    // The invite's link or code for the clipboard (the view puts it there), with the mark.
    Q_INVOKABLE QString copy(const QString& inviteId, const QString& kind);

Q_SIGNALS:
    void invitesChanged();
    void busyChanged();
    void rightsChanged();
    void copiedChanged();

private:
    QVariantMap decorate(const QJsonObject& invite) const;
    QJsonObject findInvite(const QString& inviteId) const;

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QString m_serverId;
    QJsonArray m_invites;
    QJsonObject m_latest;
    bool m_loading = false;
    bool m_creating = false;
    QString m_deletingId;
    bool m_permanent = false;
    bool m_managed = false; // the manage right as of the last load, to load again when it changes
    bool m_shown = false;   // the tab asked for the list at least once for this server
    QString m_copied;
    QTimer m_copiedTimer;
    quint64 m_generation = 0;
};

} // namespace velmora::admin
