/*
 * Decides whether a notice becomes a desktop notification and routes clicks on it back into the
 * app. show() refreshes the window state and gives up unless the user is away. It then secures
 * permission, builds the text and click record, and asks the host to notify, emitting delivered
 * with the outcome. bootstrap() tracks focus events and registers the "open" action type; only
 * once that succeeds does it listen for action events. Those events pass through readClickRecord
 * and bringToFront before the click handler runs. The window flags are shared optional state in
 * which an unknown value counts as "present".
 */
#include "DesktopNotifications.h"

#include "ClientContext.h"
#include "DesktopHost.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcDesktopDelivery, "velmora.desktop.notifications")

namespace velmora::desktop {

namespace {

// The limit includes the ellipsis: the body is cut to 179 code units before the ellipsis is added.
constexpr qsizetype kMaxBodyLength = 180;
const QString kFallbackBody = QStringLiteral("Yeni bildirim");
const QString kOpenTitle = QStringLiteral("Aç");

// Returns the trimmed first value that is not blank, or an empty string when all are blank.
QString firstNonBlank(std::initializer_list<QString> values)
{
    for (const QString& value : values)
        if (!value.trimmed().isEmpty())
            return value.trimmed();
    return {};
}

// Empty ids become JSON null, so the click record never carries "" as an id.
QJsonValue textOrNull(const QString& value) { return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value); }

// A yes/no question to the host; a failed or odd answer is "cannot tell".
QFuture<std::optional<bool>> ask(core::HostBridge* bridge, const QString& command, QObject* context)
{
    return bridge->invoke(command, {})
        .then(context,
              [](const QJsonValue& answer) { return answer.isBool() ? std::optional<bool>(answer.toBool()) : std::nullopt; })
        .onFailed(context, [] { return std::optional<bool>(); });
}

// A host command whose answer and failure do not matter.
QFuture<void> step(core::HostBridge* bridge, const QString& command, QObject* context)
{
    // The failure is swallowed, so the next step of a chain still runs.
    return bridge->invoke(command, {}).then(context, [](const QJsonValue&) {}).onFailed(context, [] {});
}

} // namespace

// Title example: actor "K" with server "Dev" and no conversation gives "K · Dev". Without an
// actor, the title is just the context, falling back to "Velmora".
DesktopNoticeText composeNoticeText(const DesktopNotice& notice)
{
    QString context = firstNonBlank({notice.conversationName, notice.serverName});
    if (context.isEmpty())
        context = QStringLiteral("Velmora");
    const QString actor = notice.actorDisplayName.trimmed();
    DesktopNoticeText text;
    text.title = actor.isEmpty() ? context : actor + QStringLiteral(" · ") + context;

    QString prefix;
    // A channel name wins over a conversation name for the prefix, for example "#general: hi".
    if (!notice.channelName.trimmed().isEmpty())
        prefix = QLatin1Char('#') + notice.channelName + QStringLiteral(": ");
    else if (!notice.conversationName.trimmed().isEmpty())
        prefix = notice.conversationName + QStringLiteral(": ");
    QString body = firstNonBlank({notice.body, notice.title});
    if (body.isEmpty())
        body = kFallbackBody;
    // simplified() collapses newlines and runs of spaces, so multi-line messages fit one line.
    body = (prefix + body).simplified();
    if (body.isEmpty())
        body = kFallbackBody;
    // Example: a 200-unit body is cut to 179, loses a dangling high surrogate and any trailing
    // spaces, and then gets the ellipsis, ending at no more than 180.
    if (body.size() > kMaxBodyLength) {
        body.truncate(kMaxBodyLength - 1);
        // Never leave half of a character made of two code units.
        if (body.back().isHighSurrogate())
            body.chop(1);
        while (!body.isEmpty() && body.back().isSpace())
            body.chop(1);
        body += QChar(0x2026);
    }
    text.body = body;
    return text;
}

// Every id key is always present, as text or null; notificationId is always text, even when empty.
QJsonObject clickRecordOf(const DesktopNotice& notice)
{
    return {{QStringLiteral("kind"), QStringLiteral("notification")},
            {QStringLiteral("notificationId"), notice.notificationId},
            {QStringLiteral("friendshipId"), textOrNull(notice.friendshipId)},
            {QStringLiteral("serverId"), textOrNull(notice.serverId)},
            {QStringLiteral("channelId"), textOrNull(notice.channelId)},
            {QStringLiteral("messageId"), textOrNull(notice.messageId)},
            {QStringLiteral("conversationId"), textOrNull(notice.conversationId)},
            {QStringLiteral("conversationMessageId"), textOrNull(notice.conversationMessageId)}};
}

// Accepts only records marked "notification" with a text notificationId. It rebuilds the record
// from the known keys, so extra keys are dropped and non-text values become null.
std::optional<QJsonObject> readClickRecord(const QJsonValue& extra)
{
    const QJsonObject object = extra.toObject();
    if (object.value(QLatin1String("kind")).toString() != QLatin1String("notification")
        || !object.value(QLatin1String("notificationId")).isString())
        return std::nullopt;
    QJsonObject record{{QStringLiteral("kind"), QStringLiteral("notification")}};
    for (const char* key : {"notificationId", "friendshipId", "serverId", "channelId", "messageId", "conversationId",
                            "conversationMessageId"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        record.insert(QLatin1String(key), value.isString() ? value : QJsonValue(QJsonValue::Null));
    }
    return record;
}

DesktopNotifications::DesktopNotifications(core::ClientContext& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
}

DesktopNotifications::~DesktopNotifications()
{
    // Removes every host listener, since each callback captures this.
    for (const auto& remove : m_listeners)
        remove();
}

void DesktopNotifications::setActionsReady(bool ready)
{
    // Emits only on a real change.
    if (m_actionsReady == ready)
        return;
    m_actionsReady = ready;
    Q_EMIT actionsReadyChanged();
}

void DesktopNotifications::bootstrap()
{
    if (m_bootstrapped)
        return;
    // Set before the host check, so outside the host every later call is also a no-op.
    m_bootstrapped = true;
    core::HostBridge* bridge = m_client.bridge();
    if (!isDesktopHost(bridge))
        return;
    refreshWindowState();
    m_listeners.push_back(bridge->listen(kWindowFocusChangedEvent, [this](const QJsonValue& focused) {
        if (focused.isBool())
            m_hostFocused = focused.toBool();
    }));
    const QJsonArray types{QJsonObject{
        {QStringLiteral("id"), QString(kActionTypeId)},
        {QStringLiteral("actions"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QString(kOpenActionId)}, {QStringLiteral("title"), kOpenTitle}}}}}};
    // The action event listener is added only after the action type exists; on failure, actions
    // stay not ready and notices go out without the open button.
    bridge->invoke(QStringLiteral("notification:register_action_types"), {{QStringLiteral("types"), types}})
        .then(this,
              [this, bridge](const QJsonValue&) {
                  m_listeners.push_back(bridge->listen(kNotificationActionEvent, [this](const QJsonValue& payload) { onAction(payload); }));
                  setActionsReady(true);
              })
        .onFailed(this, [this] { setActionsReady(false); });
}

bool DesktopNotifications::userAway() const
{
    // Unknown flags count as present. Example: focused unknown, visible true, minimized false
    // means present, so not away; focused false means away.
    const bool present = m_hostFocused.value_or(true) && m_hostVisible.value_or(true) && !m_hostMinimized.value_or(false);
    return !present;
}

QFuture<void> DesktopNotifications::refreshWindowState()
{
    core::HostBridge* bridge = m_client.bridge();
    if (!isDesktopHost(bridge))
        return QtFuture::makeReadyFuture();
    // The three questions run one after another; each stores its answer even when it is nullopt,
    // overwriting the focus value set by the focus event.
    return ask(bridge, QStringLiteral("window:is_focused"), this)
        .then(this,
              [this, bridge](std::optional<bool> focused) {
                  m_hostFocused = focused;
                  return ask(bridge, QStringLiteral("window:is_visible"), this);
              })
        .unwrap()
        .then(this,
              [this, bridge](std::optional<bool> visible) {
                  m_hostVisible = visible;
                  return ask(bridge, QStringLiteral("window:is_minimized"), this);
              })
        .unwrap()
        .then(this, [this](std::optional<bool> minimized) { m_hostMinimized = minimized; });
}

QFuture<bool> DesktopNotifications::ensurePermission()
{
    // Only a grant is cached; after a refusal or failure the host is asked again on the next call.
    if (m_permissionGranted)
        return QtFuture::makeReadyFuture(true);
    core::HostBridge* bridge = m_client.bridge();
    return bridge->invoke(QStringLiteral("notification:is_permission_granted"), {})
        .then(this,
              [this, bridge](const QJsonValue& granted) -> QFuture<bool> {
                  if (granted.toBool()) {
                      m_permissionGranted = true;
                      return QtFuture::makeReadyFuture(true);
                  }
                  return bridge->invoke(QStringLiteral("notification:request_permission"), {})
                      .then(this, [this](const QJsonValue& answer) {
                          // Only the exact answer "granted" counts; any other text leaves
                          // permission false.
                          m_permissionGranted = answer.toString() == QLatin1String("granted");
                          return m_permissionGranted;
                      });
              })
        .unwrap()
        .onFailed(this, [] { return false; });
}

// Resolves true only when the host accepted the notify command. Every outcome after the window
// check is reported through delivered; the no-host return is the only path that skips the signal.
QFuture<bool> DesktopNotifications::show(const DesktopNotice& notice)
{
    core::HostBridge* bridge = m_client.bridge();
    if (!isDesktopHost(bridge))
        return QtFuture::makeReadyFuture(false);
    return refreshWindowState()
        .then(this,
              [this, bridge, notice]() -> QFuture<bool> {
                  // A user looking at the window gets no desktop notification.
                  if (!userAway())
                      return QtFuture::makeReadyFuture(false);
                  return ensurePermission()
                      .then(this,
                            [this, bridge, notice](bool granted) -> QFuture<bool> {
                                if (!granted)
                                    return QtFuture::makeReadyFuture(false);
                                const DesktopNoticeText text = composeNoticeText(notice);
                                QJsonObject args{{QStringLiteral("title"), text.title},
                                                 {QStringLiteral("body"), text.body},
                                                 {QStringLiteral("extra"), clickRecordOf(notice)}};
                                // The action type is attached only after it was registered, so the
                                // host is never given an id it does not know.
                                if (m_actionsReady)
                                    args.insert(QStringLiteral("actionTypeId"), QString(kActionTypeId));
                                return bridge->invoke(QStringLiteral("notification:notify"), args)
                                    .then(this, [](const QJsonValue&) { return true; })
                                    .onFailed(this, [] {
                                        qCDebug(lcDesktopDelivery) << "[notifications] a desktop notification was not shown";
                                        return false;
                                    });
                            })
                      .unwrap();
              })
        .unwrap()
        .onFailed(this, [] { return false; })
        .then(this, [this, id = notice.notificationId](bool shown) {
            Q_EMIT delivered(id, shown);
            return shown;
        });
}

QFuture<void> DesktopNotifications::bringToFront()
{
    core::HostBridge* bridge = m_client.bridge();
    // The four window steps run in order, and each runs even when an earlier one failed. The final
    // refresh makes userAway reflect the raised window.
    return step(bridge, QStringLiteral("window:unminimize"), this)
        .then(this, [this, bridge] { return step(bridge, QStringLiteral("window:show"), this); })
        .unwrap()
        .then(this, [this, bridge] { return step(bridge, QStringLiteral("window:set_focus"), this); })
        .unwrap()
        .then(this, [this, bridge] { return step(bridge, QStringLiteral("window:request_user_attention"), this); })
        .unwrap()
        .then(this, [this] { return refreshWindowState(); })
        .unwrap();
}

void DesktopNotifications::onAction(const QJsonValue& payload)
{
    const QString action = payload[QLatin1String("actionId")].toString();
    // Anything other than the "default" action or the open button is ignored.
    if (action != QLatin1String("default") && action != kOpenActionId)
        return;
    const std::optional<QJsonObject> record = readClickRecord(payload[QLatin1String("extra")]);
    // Without a handler, a click does not even raise the window.
    if (!record || !m_clickHandler)
        return;
    bringToFront().then(this, [this, record = *record] {
        // Checked again because the handler may have been removed while the window steps ran.
        if (!m_clickHandler)
            return;
        m_clickHandler(record);
        Q_EMIT clickRouted(record);
    });
}

core::ListenerRemover DesktopNotifications::setClickHandler(std::function<void(const QJsonObject&)> handler)
{
    m_clickHandler = std::move(handler);
    // Each handler gets a new generation. Example: A is set (1), then B (2); running A's remover
    // sees 1 ≠ 2 and leaves B in place.
    const quint64 generation = ++m_handlerGeneration;
    return [self = QPointer<DesktopNotifications>(this), generation] {
        // The QPointer check makes a remover that outlives this object do nothing.
        if (self && self->m_handlerGeneration == generation)
            self->m_clickHandler = nullptr;
    };
}

} // namespace velmora::desktop
