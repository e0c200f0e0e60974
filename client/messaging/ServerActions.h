#pragma once

#include <QObject>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class ServersStore;
class ServerSelection;

// The code inside a pasted invite: after "invite/" (any case) up to "/", "?" or "#"; else the
// trimmed text itself.
QString inviteCodeFromInput(const QString& input);

// What the dock, the create/join dialog, the delete/leave confirmation and the members panel ask
// of the service. Dialog results come back through signals so the dialog can stay open on failure.
class ServerActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    ServerActions(core::ClientContext& client, ServersStore& store, ServerSelection& selection, QObject* parent = nullptr);
    bool busy() const { return m_busy; }

    // Creates a server with the trimmed name and appends it (it is not opened).
    Q_INVOKABLE void createServer(const QString& name);
    // Joins by code or invite link and appends the server (it is not opened).
    Q_INVOKABLE void joinServer(const QString& codeOrLink);
    // The owner deletes, anyone else leaves. From the sidebar the friends workspace follows; from
    // the dock, when the active server went away, the first remaining server opens.
    Q_INVOKABLE void deleteOrLeave(const QString& serverId, bool fromSidebar);
    // The members panel's next directory page for the active server.
    Q_INVOKABLE void loadMoreMembers();

    // The typed confirmation for deleting: the trimmed text must equal the name exactly.
    Q_INVOKABLE static bool deleteConfirmed(const QString& typed, const QString& serverName)
    {
        return typed.trimmed() == serverName;
    }
    Q_INVOKABLE static QString inviteCode(const QString& input) { return inviteCodeFromInput(input); }

Q_SIGNALS:
    void busyChanged();
    // error is empty on success.
    void createFinished(const QString& error);
    void joinFinished(const QString& error);
    void removeFinished(bool ok);

private:
    void setBusy(bool busy);

    core::ClientContext& m_client;
    ServersStore& m_store;
    ServerSelection& m_selection;
    bool m_busy = false;
};

} // namespace velmora::messaging
