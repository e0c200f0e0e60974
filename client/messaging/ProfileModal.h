#pragma once

#include <QFuture>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class FriendsWorkspace;
class ServersStore;

// What the profile modal shows for the user the profile store holds: the summary and the private
// note (loaded together; a summary that cannot be loaded closes the modal), the server context
// (nickname, roles, header colour, join time) when opened in a server, and the note's saving (one
// save at a time, on leaving the field and before closing).
class ProfileModal : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QVariantMap summary READ summary NOTIFY loadingChanged)
    // {nickname, joinedAt, roles: [{id, name, colour}], headerColour}; {} outside a server.
    Q_PROPERTY(QVariantMap serverContext READ serverContext NOTIFY serverContextChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(bool noteSaving READ noteSaving NOTIFY noteChanged)
    Q_PROPERTY(bool messageOpening READ messageOpening NOTIFY messageOpeningChanged)

public:
    static constexpr int kNoteMaxLength = 512;
    static inline const QString kDefaultHeaderColour = QStringLiteral("#5865f2");

    ProfileModal(core::ClientContext& client, ServersStore& servers, FriendsWorkspace& friends, QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    QVariantMap summary() const { return m_summary; }
    QVariantMap serverContext() const;
    QString note() const { return m_savedNote; }
    bool noteSaving() const { return m_noteSaving; }
    bool messageOpening() const { return m_messageOpening; }

    // Saves the note when it differs from the last saved text (trimmed); waits for a save that runs.
    Q_INVOKABLE QFuture<void> saveNote(const QString& text);
    // Saves the field first, then closes, unless another profile was opened meanwhile.
    Q_INVOKABLE void close(const QString& text);
    // The direct conversation with the shown user (existing, or a draft the first message creates)
    // in the friends workspace; the modal closes.
    Q_INVOKABLE void sendMessage();
    Q_INVOKABLE void addFriend();

Q_SIGNALS:
    void loadingChanged();
    void serverContextChanged();
    void noteChanged();
    void messageOpeningChanged();

private:
    void load();
    QFuture<void> runSave(const QString& trimmed);

    core::ClientContext& m_client;
    ServersStore& m_servers;
    FriendsWorkspace& m_friends;
    bool m_loading = false;
    QVariantMap m_summary;
    QString m_savedNote;
    bool m_noteSaving = false;
    bool m_messageOpening = false;
    int m_loadGeneration = 0;
    QFuture<void> m_saving; // the save that runs, if any
};

} // namespace velmora::messaging
