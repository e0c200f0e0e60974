/*
 * Holds the signed-in user and the authenticated flag, emitting userChanged or
 * isAuthenticatedChanged only when the held value actually changes.
 */
#include "session/AuthStore.h"

namespace velmora::core {

void AuthStore::setSignedIn(const User& user)
{
    // Compared before the assignment, so signing in the same user again emits no userChanged,
    // while isAuthenticated can still flip.
    const bool userChanges = m_user != user;
    m_user = user;
    if (userChanges)
        Q_EMIT userChanged();
    if (!m_authenticated) {
        m_authenticated = true;
        Q_EMIT isAuthenticatedChanged();
    }
}

void AuthStore::mergeUser(const QJsonObject& partial)
{
    if (!m_user)
        return;
    // Keys in `partial` overwrite those of the current user's JSON. The result is rebuilt through
    // User::fromJson and compared, so a partial carrying only current values emits nothing.
    QJsonObject merged = m_user->toJson();
    for (auto it = partial.begin(); it != partial.end(); ++it)
        merged.insert(it.key(), it.value());
    const User next = User::fromJson(merged);
    if (next == *m_user)
        return;
    m_user = next;
    Q_EMIT userChanged();
}

void AuthStore::setSignedOut()
{
    if (m_user) {
        m_user.reset();
        Q_EMIT userChanged();
    }
    if (m_authenticated) {
        m_authenticated = false;
        Q_EMIT isAuthenticatedChanged();
    }
}

} // namespace velmora::core
