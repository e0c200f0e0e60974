#pragma once

#include "DeepLinks.h"
#include "AppUpdates.h"
#include "DesktopNotifications.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>

namespace velmora::core {
class ClientContext;
}

namespace velmora::desktop {

// The link waiting for the user's confirmation before it leaves the app. One at a time; a new
// request replaces the old. Not persisted.
class PendingLinkStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap pendingLink READ pendingLink NOTIFY pendingLinkChanged)
    Q_PROPERTY(bool hasPendingLink READ hasPendingLink NOTIFY pendingLinkChanged)

public:
    using QObject::QObject;

    // {title (string or null), url, host (string or null)}, empty when none.
    QVariantMap pendingLink() const { return m_pendingLink; }
    bool hasPendingLink() const { return !m_pendingLink.isEmpty(); }
    void requestLinkOpen(const QVariantMap& link);
    Q_INVOKABLE void clearPendingLink();

Q_SIGNALS:
    void pendingLinkChanged();

private:
    QVariantMap m_pendingLink;
};

// What a save of an attachment ended in.
struct SaveResult {
    bool saved = false;
    bool cancelled = false;
    QString path; // empty when the host gave none
};

// Links leave the app only through the confirmation dialog, and only http(s) links at all;
// attachments are saved through the host's save dialog.
class ExternalLinks : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::desktop::PendingLinkStore* store READ store CONSTANT)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

public:
    explicit ExternalLinks(core::ClientContext& client);

    PendingLinkStore* store() const { return m_store; }
    bool opening() const { return m_opening; }

    // Puts an http(s) link in front of the user; any other URL is ignored silently.
    Q_INVOKABLE void requestExternalLink(const QString& url, const QString& title = {});
    // Opens a confirmed link; fails with the host's reason (or our own text outside the host).
    QFuture<void> openExternalLink(const QString& url);
    // The dialog's confirm button: open, clear on success, toast and keep the dialog on failure.
    Q_INVOKABLE void confirmPendingLink();

    // Saves an attachment from a (fresh) access URL under a proposed name.
    QFuture<SaveResult> saveAttachment(const QString& url, const QString& fileName);

Q_SIGNALS:
    void openingChanged();

private:
    core::ClientContext& m_client;
    PendingLinkStore* m_store;
    bool m_opening = false;
};

// The client's desktop layer, one per client; QML reaches it as the `Desktop` singleton.
class DesktopModule : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::desktop::ExternalLinks* links READ links CONSTANT)
    Q_PROPERTY(velmora::desktop::DesktopNotifications* notifications READ notifications CONSTANT)
    Q_PROPERTY(velmora::desktop::DeepLinks* deepLinks READ deepLinks CONSTANT)
    Q_PROPERTY(velmora::desktop::StartupUpdateGate* updateGate READ updateGate CONSTANT)
    Q_PROPERTY(velmora::desktop::UpdateSettings* updates READ updates CONSTANT)

public:
    explicit DesktopModule(core::ClientContext& client);
    ~DesktopModule() override;
    ExternalLinks* links() const { return m_links; }
    DesktopNotifications* notifications() const { return m_notifications; }
    DeepLinks* deepLinks() const { return m_deepLinks; }

    // The tray menu follows the signed-in flag and the presence preference; its choices come back
    // as sign-out or a presence choice, exactly as made in the window.
    void connectTray();

    StartupUpdateGate* updateGate() const { return m_updateGate; }
    UpdateSettings* updates() const { return m_updates; }

    Q_INVOKABLE QString formatTransferSize(double bytes) const { return desktop::formatTransferSize(bytes); }

private:
    core::ClientContext& m_client;
    ExternalLinks* m_links;
    DesktopNotifications* m_notifications;
    DeepLinks* m_deepLinks;
    core::ListenerRemover m_removeTrayListener;
    StartupUpdateGate* m_updateGate;
    UpdateSettings* m_updates;
};

// Creates the desktop layer of a client and puts its views into the shell.
DesktopModule* installDesktopModule(core::ClientContext& client);

} // namespace velmora::desktop
