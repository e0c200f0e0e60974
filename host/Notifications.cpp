/*
 * Registers the desktop notification commands on the command bridge and turns presses on
 * notification buttons into client events. attach stores the bridge's event hub, and no action
 * event can be sent before that. The permission queries answer from the facility's support check.
 * register_action_types checks button sets and stores them by type id. notify checks the requested
 * type against those stored sets before it hands the notice to show.
 */
#include "CommandBridge.h"
#include "Facilities.h"

#include <QJsonArray>

namespace velmora::host {

void NotificationFacility::attach(CommandBridge& bridge)
{
    m_events = &bridge.events();
    // There is no per-application permission on the desktop: notifications are allowed wherever a
    // notification service is there to show them.
    bridge.registerCommand(QStringLiteral("notification:is_permission_granted"), {}, Threading::MainThread,
                           [this](const CommandArgs&) -> QJsonValue { return support().supported; });
    bridge.registerCommand(QStringLiteral("notification:request_permission"), {}, Threading::MainThread,
                           [this](const CommandArgs&) -> QJsonValue {
                               // request_permission never prompts; it answers "granted" or
                               // "denied" from the same support check.
                               return support().supported ? QStringLiteral("granted") : QStringLiteral("denied");
                           });
    bridge.registerCommand(
        QStringLiteral("notification:register_action_types"), {{QStringLiteral("types"), ArgType::Json}},
        Threading::MainThread, [this](const CommandArgs& args) -> QJsonValue {
            const QString command = QStringLiteral("notification:register_action_types");
            const FacilitySupport support = this->support();
            // When notifications are unavailable, registration fails outright, and the message
            // carries the reason from the support check.
            if (!support.supported)
                throw HostError(QStringLiteral("Desktop notifications are unavailable: %1.").arg(support.reason));
            const QJsonValue types = args.json(QStringLiteral("types"));
            if (!types.isArray())
                throw HostError(CommandBridge::argumentError(command, QStringLiteral("types"), QStringLiteral("expected a list")));
            // Types are parsed into a local map and merged only after every one has passed its
            // checks, so a bad entry anywhere leaves earlier registrations untouched. A type id
            // seen again, in this call or a later one, replaces its earlier actions.
            QHash<QString, QList<NotificationAction>> parsed;
            for (const QJsonValue& type : types.toArray()) {
                // A type whose id is missing or is not a string reads as empty and is refused. A
                // missing or non-array actions member gives an empty action list, which is
                // accepted.
                const QString typeId = type[QLatin1String("id")].toString();
                if (typeId.isEmpty())
                    throw HostError(CommandBridge::argumentError(command, QStringLiteral("types"),
                                                                 QStringLiteral("every action type needs an id")));
                QList<NotificationAction> actions;
                for (const QJsonValue& action : type[QLatin1String("actions")].toArray()) {
                    const QString id = action[QLatin1String("id")].toString();
                    // "default" is the notification itself, never a button.
                    if (id.isEmpty() || id == kDefaultAction)
                        throw HostError(CommandBridge::argumentError(command, QStringLiteral("types"),
                                                                     QStringLiteral("an action needs an id other than \"default\"")));
                    // A missing title becomes an empty string.
                    actions.append({id, action[QLatin1String("title")].toString()});
                }
                parsed.insert(typeId, actions);
            }
            for (auto it = parsed.begin(); it != parsed.end(); ++it)
                m_actionTypes.insert(it.key(), it.value());
            return QJsonValue(QJsonValue::Null);
        });
    bridge.registerAsyncCommand(QStringLiteral("notification:notify"),
                                {{QStringLiteral("title"), ArgType::String},
                                 {QStringLiteral("body"), ArgType::String, true},
                                 {QStringLiteral("extra"), ArgType::Json, true},
                                 {QStringLiteral("actionTypeId"), ArgType::String, true}},
                                [this](const CommandArgs& args) {
                                    DesktopNotice notice;
                                    notice.title = args.string(QStringLiteral("title"));
                                    notice.body = args.string(QStringLiteral("body"));
                                    notice.extra = args.json(QStringLiteral("extra")).toObject();
                                    notice.actionTypeId = args.string(QStringLiteral("actionTypeId"));
                                    // An empty actionTypeId means a notice without buttons. A
                                    // non-empty one must name a type registered earlier through
                                    // register_action_types.
                                    if (!notice.actionTypeId.isEmpty() && !m_actionTypes.contains(notice.actionTypeId))
                                        throw HostError(CommandBridge::argumentError(
                                            QStringLiteral("notification:notify"), QStringLiteral("actionTypeId"),
                                            QStringLiteral("no action type `%1` is registered").arg(notice.actionTypeId)));
                                    return show(notice);
                                });
}

// Does nothing until attach has stored an event hub. The payload carries the notice id, the
// pressed action id, and the notice's type id and extra object, so the client can route the press.
// The quint32 id is sent as a double, which holds every such value exactly.
void NotificationFacility::actionPerformed(quint32 id, const QString& actionId, const DesktopNotice& notice)
{
    if (!m_events)
        return;
    m_events->emitEvent(QString(kActionEvent), QJsonObject{{QStringLiteral("id"), double(id)},
                                                           {QStringLiteral("actionId"), actionId},
                                                           {QStringLiteral("actionTypeId"), notice.actionTypeId},
                                                           {QStringLiteral("extra"), notice.extra}});
}

} // namespace velmora::host
