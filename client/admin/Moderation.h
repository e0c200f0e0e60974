#pragma once

#include "Records.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// Moderation of one server member from the client: the member context menu (what it offers and
// its instant actions: roles, server mute, clearing a time-out) and the kick, time-out and ban
// dialogs. What is offered follows the hierarchy rules; the service decides again.
class Moderation : public QObject {
    Q_OBJECT
    // The open menu: serverId, userId, x, y, source, and what it offers (see capabilities()); {}.
    Q_PROPERTY(QVariantMap menu READ menu NOTIFY menuChanged)
    // The open dialog: kind ("kick", "timeout", "ban"), serverId, userId, label, username; {}.
    Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY dialogChanged)
    // A dialog's call, a mute or a time-out clearing is in flight.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The role being saved from the menu ("" when none).
    Q_PROPERTY(QString savingRoleId READ savingRoleId NOTIFY busyChanged)

public:
    Moderation(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent = nullptr);

    // What the user may do to `userId` in `serverId`: label, username, isSelf, isBot, timedOut,
    // muted, and the flags roles (with the list `assignable`: id, name, color, checked), timeout,
    // serverMute, ban, kick, any (an item would show).
    Q_INVOKABLE QVariantMap capabilities(const QString& serverId, const QString& userId) const;

    QVariantMap menu() const;
    QVariantMap dialog() const { return m_dialog; }
    bool busy() const { return m_busy; }
    QString savingRoleId() const { return m_savingRoleId; }

    // Opens the menu at the window point (x, y) unless nothing would show in it.
    Q_INVOKABLE void openMenu(const QString& serverId, const QString& userId, qreal x, qreal y,
                              const QString& source = QStringLiteral("member-list"));
    Q_INVOKABLE void closeMenu();
    Q_INVOKABLE void toggleRole(const QString& roleId);
    Q_INVOKABLE void toggleServerMute();
    Q_INVOKABLE void clearTimeout();
    // Opens the kick, timeout or ban dialog for the menu's member (the menu closes).
    Q_INVOKABLE void openDialog(const QString& kind);
    Q_INVOKABLE void closeDialog();

    // Confirms the time-out: a preset in minutes, or (minutes 0) the local end time
    // "yyyy-MM-dd HH:mm"; answers false and shows the error when the input is not valid.
    Q_INVOKABLE bool applyTimeout(int minutes, const QString& customEnd, const QString& reason);
    Q_INVOKABLE void ban(const QString& reason);
    Q_INVOKABLE void kick();
    // The dialog's preselected custom end: now + 60 minutes, local, minute precision.
    Q_INVOKABLE static QString defaultCustomEnd();
    // Whether a time-out end lies in the future.
    static bool isTimedOut(const QString& timedOutUntil);

Q_SIGNALS:
    void menuChanged();
    void dialogChanged();
    void busyChanged();

private:
    std::optional<messaging::ServerMember> member(const QString& serverId, const QString& userId) const;
    QString currentUserId() const;
    void setBusy(bool busy);
    void refresh(const QString& serverId);
    void finishDialog(const QString& toastKey);
    void failDialog(const std::exception_ptr& failure, const QString& fallbackKey);

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QVariantMap m_menu; // serverId, userId, x, y, source
    QVariantMap m_dialog;
    bool m_busy = false;
    QString m_savingRoleId;
};

} // namespace velmora::admin
