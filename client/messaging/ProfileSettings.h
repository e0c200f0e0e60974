#pragma once

#include <QObject>
#include <QString>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class FriendsWorkspace;
class ServersStore;

// The settings dialog's profile and server sections: the picture (checked, uploaded through an
// upload session and the presigned form, then completed), its removal, the display name, the
// direct-message privacy switch, removing blocks, and the own mention preference of the active
// server (shown at once, undone when the service refuses).
class ProfileSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool avatarBusy READ avatarBusy NOTIFY busyChanged)
    Q_PROPERTY(bool savingName READ savingName NOTIFY busyChanged)
    Q_PROPERTY(bool savingDirectMessages READ savingDirectMessages NOTIFY busyChanged)
    Q_PROPERTY(QString unblockingUserId READ unblockingUserId NOTIFY busyChanged)
    // The own member record of the active server: whether it is loaded and its preference.
    Q_PROPERTY(bool mentionsAvailable READ mentionsAvailable NOTIFY mentionsChanged)
    Q_PROPERTY(bool mentionsEnabled READ mentionsEnabled NOTIFY mentionsChanged)

public:
    static constexpr qint64 kAvatarMaxBytes = 8 * 1024 * 1024;
    static constexpr int kDisplayNameMaxLength = 64;

    ProfileSettings(core::ClientContext& client, ServersStore& servers, FriendsWorkspace& friends, QObject* parent = nullptr);

    bool avatarBusy() const { return m_avatarBusy; }
    bool savingName() const { return m_savingName; }
    bool savingDirectMessages() const { return m_savingDirectMessages; }
    QString unblockingUserId() const { return m_unblocking; }
    bool mentionsAvailable() const;
    bool mentionsEnabled() const;

    // The type and size a picture must have; empty when it may be uploaded, else the refusal's text.
    QString avatarRefusal(const QString& filePath) const;

    // A local file path or file URL. Refused with its text (and nothing sent) when the file is no
    // PNG, JPEG or WebP picture or is larger than the limit.
    Q_INVOKABLE void uploadAvatar(const QString& file);
    Q_INVOKABLE void removeAvatar();
    // Blank names are not sent.
    Q_INVOKABLE void saveDisplayName(const QString& name);
    Q_INVOKABLE void toggleDirectMessages();
    Q_INVOKABLE void unblock(const QString& userId);
    Q_INVOKABLE void toggleServerMentions();

Q_SIGNALS:
    void busyChanged();
    void mentionsChanged();

private:
    void setAvatarBusy(bool busy);
    void applyUser(const QJsonObject& user);

    core::ClientContext& m_client;
    ServersStore& m_servers;
    FriendsWorkspace& m_friends;
    bool m_avatarBusy = false;
    bool m_savingName = false;
    bool m_savingDirectMessages = false;
    QString m_unblocking;
};

} // namespace velmora::messaging
