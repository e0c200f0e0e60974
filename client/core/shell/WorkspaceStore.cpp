/*
 * Holds the application page's workspace choice and the friends-workspace selection, and emits the
 * single changed signal whenever any of them moves. The three selection setters all go through
 * select, which emits only on a real change.
 */
#include "shell/WorkspaceStore.h"

namespace velmora::core {

void WorkspaceStore::setActiveWorkspace(const QString& workspace)
{
    if (workspace != QLatin1String("server") && workspace != QLatin1String("friends"))
        return;
    if (m_activeWorkspace == workspace)
        return;
    m_activeWorkspace = workspace;
    Q_EMIT changed();
}

void WorkspaceStore::select(const QString& friendId, const QString& conversationId, const QVariantMap& contact)
{
    // Comparing all three fields lets a repeated selection pass without a signal.
    if (m_selectedFriendId == friendId && m_selectedConversationId == conversationId && m_selectedDirectContact == contact)
        return;
    m_selectedFriendId = friendId;
    m_selectedConversationId = conversationId;
    m_selectedDirectContact = contact;
    Q_EMIT changed();
}

void WorkspaceStore::setSelectedFriendId(const QString& id) { select(id, {}, {}); }
void WorkspaceStore::setSelectedConversationId(const QString& id) { select({}, id, {}); }
void WorkspaceStore::setSelectedDirectContact(const QVariantMap& contact) { select({}, {}, contact); }

void WorkspaceStore::updateSelectedDirectConversationId(const QString& userId, const QString& conversationId)
{
    // Ignored when no draft contact is selected or the selected one belongs to another user.
    if (m_selectedDirectContact.isEmpty() || m_selectedDirectContact.value(QStringLiteral("userId")).toString() != userId)
        return;
    QVariantMap contact = m_selectedDirectContact;
    contact.insert(QStringLiteral("conversationId"), conversationId);
    m_selectedDirectContact = contact;
    m_selectedConversationId = conversationId;
    // The friend id is cleared so only the conversation and its contact stay selected.
    m_selectedFriendId.clear();
    Q_EMIT changed();
}

void WorkspaceStore::reset()
{
    m_activeWorkspace = QStringLiteral("server");
    select({}, {}, {});
    Q_EMIT changed();
}

} // namespace velmora::core
