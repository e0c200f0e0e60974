#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace velmora::core {

// Whose profile the profile modal shows: none, or a user with the server in whose context it was
// opened (empty outside a server). Reset at sign-out.
class ProfileModalStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY profileChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY profileChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY profileChanged)
    // Grows by one with every openProfile, so a close that waited for a save can tell whether
    // another profile was opened meanwhile.
    Q_PROPERTY(int generation READ generation NOTIFY profileChanged)

public:
    using QObject::QObject;

    bool isOpen() const { return !m_userId.isEmpty(); }
    const QString& userId() const { return m_userId; }
    const QString& serverId() const { return m_serverId; }
    int generation() const { return m_generation; }

    // A blank user id opens nothing.
    Q_INVOKABLE void openProfile(const QString& userId, const QString& serverId = {});
    Q_INVOKABLE void closeProfile();
    // The signed-in user's own profile, in the active server's context while the server
    // workspace is shown (the messaging module answers which server that is).
    Q_INVOKABLE void openOwnProfile();
    void reset() { closeProfile(); }

    void setOwnProfileTarget(std::function<std::pair<QString, QString>()> target) { m_ownTarget = std::move(target); }

Q_SIGNALS:
    void profileChanged();

private:
    QString m_userId;
    QString m_serverId;
    int m_generation = 0;
    std::function<std::pair<QString, QString>()> m_ownTarget;
};

} // namespace velmora::core
