#pragma once

#include "EventHub.h"
#include "host/HostBridge.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QThreadPool>
#include <QVariantMap>

#include <any>
#include <functional>
#include <typeindex>
#include <unordered_map>

namespace velmora::host {

using core::HostError;

enum class ArgType {
    Boolean,
    String,
    StringMap, // object of string to string
    Bytes,     // array of integers 0 to 255
    Json,      // any JSON value, the body checks it
};

struct ArgSpec {
    QString name;
    ArgType type;
    bool optional = false; // may be missing or null; the body asks CommandArgs::has()
};

// Where a command body runs: inline on the main thread (it answers at once), or on the bridge's
// blocking pool (the answer arrives when the task ends). Commands that wait on the network or on
// the user are asynchronous instead (registerAsyncCommand): started on the main thread, they hold
// no thread while they wait.
enum class Threading { MainThread, Worker };

// Arguments after decoding: every declared argument is present with its declared type.
class CommandArgs {
public:
    bool has(const QString& name) const { return m_values.contains(name); }
    bool boolean(const QString& name) const { return m_values.value(name).toBool(); }
    QString string(const QString& name) const { return m_values.value(name).toString(); }
    QHash<QString, QString> stringMap(const QString& name) const;
    QByteArray bytes(const QString& name) const { return m_values.value(name).toByteArray(); }
    QJsonValue json(const QString& name) const { return m_values.value(name).toJsonValue(); }

private:
    friend class CommandBridge;
    QVariantMap m_values;
};

using CommandBody = std::function<QJsonValue(const CommandArgs&)>;
using AsyncCommandBody = std::function<QFuture<QJsonValue>(const CommandArgs&)>;

// The host's side of the command bridge: commands by exact name, each with its argument shapes and
// threading; a permission set that decides which commands the client may call at all; the host
// events; and the shared host state that some commands need.
class CommandBridge : public QObject, public core::HostBridge {
    Q_OBJECT

public:
    explicit CommandBridge(QObject* parent = nullptr);
    ~CommandBridge() override;

    // Registers (or replaces) the body of a command. Registering does not grant it: only names in
    // the permission set can be called by the client.
    void registerCommand(const QString& name, QList<ArgSpec> args, Threading threading, CommandBody body);
    // A body that starts its work on the main thread and answers through the future it returns
    // (network transfers, dialogs). A HostError thrown while starting fails the call.
    void registerAsyncCommand(const QString& name, QList<ArgSpec> args, AsyncCommandBody body);

    QFuture<QJsonValue> invoke(const QString& command, const QJsonObject& args) override;
    ListenerRemover listen(const QString& event, core::HostEventHandler handler) override;

    EventHub& events() { return m_events; }

    // Shared host state (the tray menu state, say). The bridge does not own it.
    template<typename T>
    void manage(T* state) { m_states[std::type_index(typeid(T))] = state; }
    template<typename T>
    T* state() const
    {
        const auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::any_cast<T*>(it->second);
    }

    static bool isGranted(const QString& command);

    // The bridge's own error texts.
    static QString argumentError(const QString& command, const QString& argument, const QString& problem);
    static QString notAllowedError(const QString& command);
    static QString notAvailableError(const QString& command);
    static QString missingStateError(const QString& command, const char* stateName);

    // Blocking work only (file writes, starting the opener program): nothing on this pool waits
    // for the network or for the main thread, so waiting for it at exit always ends.
    QThreadPool& blockingPool() { return m_pool; }
    // Waits for running blocking work (tests and shutdown).
    void waitForWorkers() { m_pool.waitForDone(); }

private:
    struct Command {
        QList<ArgSpec> args;
        Threading threading;
        CommandBody body;
        AsyncCommandBody asyncBody;
    };

    static bool decode(const QString& command, const QList<ArgSpec>& specs, const QJsonObject& args,
                       CommandArgs& out, QString& error);

    QHash<QString, Command> m_commands;
    EventHub m_events;
    QThreadPool m_pool;
    std::unordered_map<std::type_index, std::any> m_states;
};

} // namespace velmora::host
