/*
 * Carries named commands from the client to host code. invoke first checks the permission set and
 * finds the registered command. It then decodes the JSON arguments against the command's ArgSpecs
 * into a CommandArgs and runs the body. An asynchronous body returns its own future, a Worker body
 * runs on the bridge's four-thread pool through QtConcurrent, and a main-thread body runs inline
 * into a ready future. Refusals, bad arguments and HostErrors thrown by inline or async starts
 * come back as exceptional futures, never as thrown exceptions. invoke must be called on the
 * bridge's own thread.
 */
#include "CommandBridge.h"

#include "PermissionSet.h"

#include <QLoggingCategory>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcBridge, "velmora.host.bridge")

namespace velmora::host {

QHash<QString, QString> CommandArgs::stringMap(const QString& name) const
{
    QHash<QString, QString> out;
    // decode stored string maps as a QVariantMap; a name that is absent or not a map gives an
    // empty hash.
    const QVariantMap map = m_values.value(name).toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

CommandBridge::CommandBridge(QObject* parent)
    : QObject(parent)
{
    // Short blocking work runs here (transfers and dialogs do not): a few threads suffice.
    m_pool.setMaxThreadCount(4);
}

// Blocks until queued and running worker tasks end, so none runs against a bridge being destroyed.
CommandBridge::~CommandBridge() { m_pool.waitForDone(); }

void CommandBridge::registerCommand(const QString& name, QList<ArgSpec> args, Threading threading, CommandBody body)
{
    // insert replaces any earlier command of the same name; the empty asyncBody sends invoke to
    // the synchronous branches.
    m_commands.insert(name, Command{std::move(args), threading, std::move(body), {}});
}

void CommandBridge::registerAsyncCommand(const QString& name, QList<ArgSpec> args, AsyncCommandBody body)
{
    // invoke runs a non-empty asyncBody before it looks at threading, so the stored MainThread
    // value does not choose where this body runs.
    m_commands.insert(name, Command{std::move(args), Threading::MainThread, {}, std::move(body)});
}

bool CommandBridge::isGranted(const QString& command) { return PermissionSet::grants(command); }

QString CommandBridge::argumentError(const QString& command, const QString& argument, const QString& problem)
{
    return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(argument, command, problem);
}

QString CommandBridge::notAllowedError(const QString& command)
{
    return QStringLiteral("command `%1` not allowed by the permission set").arg(command);
}

QString CommandBridge::notAvailableError(const QString& command)
{
    return QStringLiteral("command `%1` is not available in this host").arg(command);
}

QString CommandBridge::missingStateError(const QString& command, const char* stateName)
{
    return QStringLiteral("state `%1` is not managed for command `%2`").arg(QLatin1String(stateName), command);
}

bool CommandBridge::decode(const QString& command, const QList<ArgSpec>& specs, const QJsonObject& args,
                           CommandArgs& out, QString& error)
{
    for (const ArgSpec& spec : specs) {
        const QJsonValue value = args.value(spec.name);
        // A missing or null optional argument is left out of out, so has() is false for it.
        if (spec.optional && (value.isUndefined() || value.isNull()))
            continue;
        // Null counts as a value only for Json arguments, where it is stored as a null QJsonValue;
        // for every other type, a required null is treated as missing.
        if (value.isUndefined() || (value.isNull() && spec.type != ArgType::Json)) {
            error = argumentError(command, spec.name, QStringLiteral("command %1 missing required key %2")
                                                          .arg(command, spec.name));
            return false;
        }
        // Returning false lets `return mistyped(...)` set the error and stop decoding at the first
        // bad argument.
        auto mistyped = [&](const char* expected) {
            error = argumentError(command, spec.name, QStringLiteral("expected %1").arg(QLatin1String(expected)));
            return false;
        };
        switch (spec.type) {
        case ArgType::Boolean:
            if (!value.isBool())
                return mistyped("a boolean");
            out.m_values.insert(spec.name, value.toBool());
            break;
        case ArgType::String:
            if (!value.isString())
                return mistyped("a string");
            out.m_values.insert(spec.name, value.toString());
            break;
        case ArgType::StringMap: {
            if (!value.isObject())
                return mistyped("an object of strings");
            QVariantMap map;
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                // One non-string value fails the whole map; entries copied so far are discarded
                // with it.
                if (!it.value().isString())
                    return mistyped("an object of strings");
                map.insert(it.key(), it.value().toString());
            }
            out.m_values.insert(spec.name, map);
            break;
        }
        case ArgType::Bytes: {
            if (!value.isArray())
                return mistyped("an array of bytes");
            const QJsonArray array = value.toArray();
            QByteArray bytes;
            bytes.reserve(array.size());
            for (const QJsonValue& item : array) {
                const double number = item.toDouble(-1);
                // Example: 255 passes, 255.5 fails the integer test, 256 fails the range, and "7"
                // fails isDouble.
                if (!item.isDouble() || number < 0 || number > 255 || number != static_cast<int>(number))
                    return mistyped("an array of bytes");
                // Values 128 to 255 become negative chars, but the byte pattern is kept.
                bytes.append(static_cast<char>(static_cast<int>(number)));
            }
            out.m_values.insert(spec.name, bytes);
            break;
        }
        case ArgType::Json:
            // Stored as a QJsonValue inside the QVariant, so json() hands back the value
            // unchanged, including null.
            out.m_values.insert(spec.name, QVariant::fromValue(value));
            break;
        }
    }
    // Keys in args that no spec declares are ignored.
    return true;
}

QFuture<QJsonValue> CommandBridge::invoke(const QString& command, const QJsonObject& args)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The permission check comes first, so an ungranted name gets the not-allowed error whether or
    // not it is registered.
    if (!PermissionSet::grants(command)) {
        qCWarning(lcBridge) << "refused command" << command;
        return QtFuture::makeExceptionalFuture<QJsonValue>(HostError(notAllowedError(command)));
    }
    const auto it = m_commands.constFind(command);
    if (it == m_commands.constEnd())
        return QtFuture::makeExceptionalFuture<QJsonValue>(HostError(notAvailableError(command)));

    CommandArgs decoded;
    QString error;
    if (!decode(command, it->args, args, decoded, error))
        return QtFuture::makeExceptionalFuture<QJsonValue>(HostError(error));

    if (it->asyncBody) {
        try {
            // Only a HostError thrown while starting is turned into a failed future; a failure
            // later in the work is carried by the returned future itself.
            return it->asyncBody(decoded);
        } catch (const HostError& failure) {
            return QtFuture::makeExceptionalFuture<QJsonValue>(failure);
        }
    }
    if (it->threading == Threading::Worker)
        return QtConcurrent::run(&m_pool, it->body, decoded);

    try {
        // The body runs to completion here, and its answer is wrapped in an already-finished
        // future.
        return QtFuture::makeReadyFuture(it->body(decoded));
    } catch (const HostError& failure) {
        return QtFuture::makeExceptionalFuture<QJsonValue>(failure);
    }
}

ListenerRemover CommandBridge::listen(const QString& event, core::HostEventHandler handler)
{
    return m_events.listen(event, std::move(handler));
}

} // namespace velmora::host
