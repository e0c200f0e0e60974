#pragma once

#include "session/User.h"

#include <QObject>

namespace velmora::core {

// Who is signed in. Setters given the value already held emit nothing.
class AuthStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY userChanged)

public:
    using QObject::QObject;

    bool isAuthenticated() const { return m_authenticated; }
    const std::optional<User>& user() const { return m_user; }
    QVariantMap userMap() const { return m_user ? m_user->toVariantMap() : QVariantMap(); }

    void setSignedIn(const User& user);
    // Merges the given fields into the current user; nothing when signed out.
    void mergeUser(const QJsonObject& partial);
    void setSignedOut();

Q_SIGNALS:
    void isAuthenticatedChanged();
    void userChanged();

private:
    std::optional<User> m_user;
    bool m_authenticated = false;
};

} // namespace velmora::core
