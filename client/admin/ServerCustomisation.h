#pragma once

#include "ServerPictures.h"

#include <QObject>
#include <QVariantMap>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// The General tab of one server's settings: the name, the icon and the banner (checked, cut and
// scaled, sent through their upload sessions and completed) and their removal. Each answer is the
// server record, stored at once; the structure is then reloaded, and the service's ServerUpdated
// does the same for every other member.
class ServerCustomisation : public QObject {
    Q_OBJECT
    // The server whose settings are open: its record (with `initials`), plus `isOwner`.
    Q_PROPERTY(QVariantMap server READ server NOTIFY serverChanged)
    Q_PROPERTY(bool canManage READ canManage NOTIFY serverChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY busyChanged)
    Q_PROPERTY(bool iconBusy READ iconBusy NOTIFY busyChanged)
    Q_PROPERTY(bool backgroundBusy READ backgroundBusy NOTIFY busyChanged)

public:
    static constexpr int kNameMaxLength = 100;

    ServerCustomisation(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent = nullptr);

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& serverId);
    QVariantMap server() const;
    bool canManage() const;
    bool saving() const { return m_saving; }
    bool iconBusy() const { return m_iconBusy; }
    bool backgroundBusy() const { return m_backgroundBusy; }

    // Saves the trimmed name (blank names are not sent); nameSaved() follows success.
    Q_INVOKABLE void saveName(const QString& name);
    // `file`: a local path or file: URL. A file that is no PNG, JPEG or WebP picture is refused
    // with its text and nothing is sent.
    Q_INVOKABLE void uploadIcon(const QString& file);
    Q_INVOKABLE void uploadBackground(const QString& file);
    Q_INVOKABLE void removeIcon();
    Q_INVOKABLE void removeBackground();

Q_SIGNALS:
    void serverChanged();
    void busyChanged();
    void nameSaved();

private:
    enum class Picture { Icon, Background };
    void uploadPicture(const QString& file, Picture picture);
    void removePicture(Picture picture);
    bool& busyFlag(Picture picture) { return picture == Picture::Icon ? m_iconBusy : m_backgroundBusy; }
    void setBusy(bool& flag, bool busy);
    // Stores the server record a call answered and reloads the server's structure.
    void applyServer(const QString& serverId, const QJsonValue& answer);
    QString text(const QString& key) const;

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QString m_serverId;
    bool m_saving = false;
    bool m_iconBusy = false;
    bool m_backgroundBusy = false;
};

} // namespace velmora::admin
