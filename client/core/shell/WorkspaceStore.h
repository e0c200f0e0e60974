#pragma once

#include <QObject>
#include <QVariantMap>

namespace velmora::core {

// Which workspace the application page shows and what is selected in the friends workspace. Not
// persisted; reset at sign-out. Selecting a friend, a conversation or a draft contact clears the
// other two.
class WorkspaceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeWorkspace READ activeWorkspace WRITE setActiveWorkspace NOTIFY changed)
    Q_PROPERTY(QString selectedFriendId READ selectedFriendId WRITE setSelectedFriendId NOTIFY changed)
    Q_PROPERTY(QString selectedConversationId READ selectedConversationId WRITE setSelectedConversationId NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedDirectContact READ selectedDirectContact WRITE setSelectedDirectContact NOTIFY changed)

public:
    using QObject::QObject;

    QString activeWorkspace() const { return m_activeWorkspace; }
    QString selectedFriendId() const { return m_selectedFriendId; }
    QString selectedConversationId() const { return m_selectedConversationId; }
    QVariantMap selectedDirectContact() const { return m_selectedDirectContact; }

    // "server" or "friends"; anything else is ignored.
    void setActiveWorkspace(const QString& workspace);
    void setSelectedFriendId(const QString& id);
    void setSelectedConversationId(const QString& id);
    void setSelectedDirectContact(const QVariantMap& contact);
    // When the selected draft contact is this user, the conversation becomes the selection and is
    // written into the draft contact.
    Q_INVOKABLE void updateSelectedDirectConversationId(const QString& userId, const QString& conversationId);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();

private:
    void select(const QString& friendId, const QString& conversationId, const QVariantMap& contact);

    QString m_activeWorkspace = QStringLiteral("server");
    QString m_selectedFriendId;
    QString m_selectedConversationId;
    QVariantMap m_selectedDirectContact;
};

} // namespace velmora::core
