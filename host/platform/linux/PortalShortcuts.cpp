/*
 * Binds global shortcuts through the desktop portal's GlobalShortcuts D-Bus interface, with one
 * portal session per accelerator. grab() chains two portal calls, CreateSession and then
 * BindShortcuts, each made through request(). request() waits for the Response signal on the
 * portal's Request object and turns it into a future. A bound session is recorded in m_sessions,
 * and the Activated and Deactivated signals that match a recorded session and shortcut id become
 * triggered(accelerator, true or false). m_generation lets release() or a newer grab() of the same
 * accelerator invalidate a session still being made, so that session is closed instead of kept.
 */
#include "PortalShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QPromise>

#include <memory>

Q_LOGGING_CATEGORY(lcPortalShortcuts, "velmora.host.shortcuts.portal")

namespace velmora::host {

// One entry of a(sa{sv}): a shortcut id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the shortcut as a D-Bus structure of a string and an a{sv}, so a QList of it marshals as
// the a(sa{sv}) that BindShortcuts takes.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the same structure back, as qdbus_cast needs when BindShortcuts results list what was
// bound.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace velmora::host

// Lets QVariant::fromValue carry the type; its D-Bus marshalling is registered separately, in the
// constructor.
Q_DECLARE_METATYPE(velmora::host::PortalShortcut)

namespace velmora::host {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Receives one Request's Response and hands it to `done` once.
class PendingRequest : public QObject {
    Q_OBJECT

public:
    // Cleared by the first call through std::exchange, or by request()'s call-error path, so any
    // later Response or error finds it empty and does nothing.
    std::function<void(uint, const QVariantMap&)> done;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results)
    {
        if (done)
            std::exchange(done, nullptr)(response, results);
    }
};

// Portal replies may give paths as object paths or as plain strings, and both come out as the path
// text; anything else falls back to toString().
QString pathText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// Registers the marshalling before any call or signal needs it, then subscribes once to Activated
// and Deactivated for all sessions; triggeredBy() sorts them out by session.
PortalShortcuts::PortalShortcuts(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    if (!m_bus.isConnected())
        return;
    const QString service(kService), path(kPath), interface(kInterface);
    const bool activated = m_bus.connect(service, path, interface, QStringLiteral("Activated"), this,
                                         SLOT(onActivated(QDBusMessage)));
    const bool deactivated = m_bus.connect(service, path, interface, QStringLiteral("Deactivated"), this,
                                           SLOT(onDeactivated(QDBusMessage)));
    // A failed subscription is only logged: grabs can still be made, but their presses would never
    // be reported.
    if (!activated || !deactivated)
        qCWarning(lcPortalShortcuts) << "cannot listen to the portal's shortcut signals";
}

// Closes every recorded session so the portal drops its bindings; keys() takes a copy first
// because closeSession() removes entries from m_sessions.
PortalShortcuts::~PortalShortcuts()
{
    for (const QString& session : m_sessions.keys())
        closeSession(session);
}

// Asks the bus daemon synchronously; a disconnected bus or a missing daemon interface counts as
// absent.
bool PortalShortcuts::portalPresent() const
{
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(QString(kService)).value();
}

// Modifiers come in the fixed order CTRL, ALT, SHIFT, then the key. Example: control+shift with
// key "V" gives "CTRL+SHIFT+v", and "PageUp" alone maps through the table to "Page_Up". Names not
// in the table, such as "F5", pass unchanged, and only single-character keys are lowercased.
QString PortalShortcuts::preferredTrigger(const Accelerator& accelerator)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("Space"), QStringLiteral("space")},        {QStringLiteral("Enter"), QStringLiteral("Return")},
        {QStringLiteral("Backspace"), QStringLiteral("BackSpace")}, {QStringLiteral("PageUp"), QStringLiteral("Page_Up")},
        {QStringLiteral("PageDown"), QStringLiteral("Page_Down")},
    };
    QStringList parts;
    if (accelerator.control)
        parts << QStringLiteral("CTRL");
    if (accelerator.alt)
        parts << QStringLiteral("ALT");
    if (accelerator.shift)
        parts << QStringLiteral("SHIFT");
    QString key = names.value(accelerator.key, accelerator.key);
    if (key.size() == 1)
        key = key.toLower();
    parts << key;
    return parts.join(QLatin1Char('+'));
}

// The counter only grows, so tokens are unique per object, starting at velmora_1; they name the
// Request and Session objects the portal creates.
QString PortalShortcuts::nextToken() { return QStringLiteral("velmora_%1").arg(++m_tokens); }

// Reads the interface's version property: an ordinary reply means the portal serves
// GlobalShortcuts, and any error reply becomes an unsupported result carrying the error name. The
// watcher is parented to this and deleted once answered.
QFuture<FacilitySupport> PortalShortcuts::probe()
{
    if (!m_bus.isConnected())
        return QtFuture::makeReadyFuture(FacilitySupport{false, QStringLiteral("no session bus")});
    auto promise = std::make_shared<QPromise<FacilitySupport>>();
    promise->start();
    QDBusMessage get = QDBusMessage::createMethodCall(QString(kService), QString(kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString(kInterface) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [promise](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        promise->addResult(reply.type() == QDBusMessage::ReplyMessage
                               ? FacilitySupport{true, {}}
                               : FacilitySupport{false, QStringLiteral("the desktop portal offers no global shortcuts (%1)")
                                                            .arg(reply.errorName())});
        promise->finish();
    });
    return promise->future();
}

// The method's direct reply is only a request path; the real outcome arrives later as that Request
// object's Response signal with a code and results. Both the Response handler and the call-error
// branch clear pending->done before settling, so the promise is settled exactly once.
QFuture<QVariantMap> PortalShortcuts::request(const QString& method, const QList<QVariant>& arguments, const QString& token)
{
    auto promise = std::make_shared<QPromise<QVariantMap>>();
    promise->start();
    QFuture<QVariantMap> future = promise->future();
    const auto fail = [promise](const QString& why) {
        promise->setException(core::HostError(why));
        promise->finish();
    };

    // Listen on the request's path before calling: the answer can come before the call returns.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The portal derives request paths from the caller's unique bus name, without its leading
    // colon and with dots as underscores. Example: ":1.42" with token velmora_3 gives kPath +
    // "/request/1_42/velmora_3".
    const QString expected = QStringLiteral("%1/request/%2/%3").arg(QString(kPath), sender, token);
    // Parented to this so it is freed with the backend if no answer ever comes; otherwise it is
    // deleted later once answered.
    auto* pending = new PendingRequest;
    pending->setParent(this);
    auto listenOn = [this, pending](const QString& path) {
        return m_bus.connect(QString(kService), path, kRequestInterface, QStringLiteral("Response"), pending,
                             SLOT(onResponse(uint, QVariantMap)));
    };
    listenOn(expected);
    pending->done = [this, pending, promise, fail, expected, method](uint response, const QVariantMap& results) {
        m_bus.disconnect(QString(kService), expected, kRequestInterface, QStringLiteral("Response"), pending,
                         SLOT(onResponse(uint, QVariantMap)));
        pending->deleteLater();
        // Code 0 resolves with the results, 1 reports a refusal, and any other code reports the
        // method as ended without a binding.
        if (response == 0) {
            promise->addResult(results);
            promise->finish();
        } else {
            fail(response == 1 ? QStringLiteral("The desktop refused the shortcut.")
                               : QStringLiteral("The desktop portal ended %1 without binding the shortcut.").arg(method));
        }
    };

    QDBusMessage call = QDBusMessage::createMethodCall(QString(kService), QString(kPath), QString(kInterface), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, pending, fail, expected, listenOn](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                // An error reply means no Response will follow; it settles the promise only if no
                // Response has already done so.
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    if (pending->done) {
                        pending->done = nullptr;
                        pending->deleteLater();
                        fail(QStringLiteral("The desktop portal refused the call: %1.").arg(reply.errorMessage()));
                    }
                    return;
                }
                // Older portals choose the request path themselves.
                const QString path = reply.arguments().isEmpty() ? QString() : pathText(reply.arguments().first());
                // A differing returned path is also subscribed while still unanswered; the
                // expected path stays subscribed too, and whichever Response comes first wins.
                if (!path.isEmpty() && path != expected && pending->done)
                    listenOn(path);
            });
    return future;
}

// Releasing first also bumps the generation, and the second increment gives this attempt its own
// number. Example: 4 before, release makes 5, this grab takes 6. If release() or grab() runs again
// before BindShortcuts answers, the count moves past 6, and the finished session is closed rather
// than recorded.
QFuture<void> PortalShortcuts::grab(const QString& accelerator, const Accelerator& parsed)
{
    release(accelerator);
    const int generation = ++m_generation[accelerator];
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto fail = [promise](const QString& why) {
        promise->setException(core::HostError(why));
        promise->finish();
    };
    // Only valid inside an onFailed handler: rethrowing the current exception recovers a
    // HostError's message, and any other exception gets a generic one.
    const auto failWith = [fail] {
        try {
            throw;
        } catch (const core::HostError& error) {
            fail(error.message());
        } catch (...) {
            fail(QStringLiteral("The desktop portal could not bind the shortcut."));
        }
    };
    // This token also names the Request path that request() listens on; the session token names
    // the Session object.
    const QString handleToken = nextToken();
    const QVariantMap createOptions{{QStringLiteral("handle_token"), handleToken},
                                    {QStringLiteral("session_handle_token"), nextToken()}};
    const QString trigger = preferredTrigger(parsed);
    request(QStringLiteral("CreateSession"), {createOptions}, handleToken)
        .then(this,
              [this, accelerator, trigger, generation, promise, fail, failWith](const QVariantMap& created) {
                  // CreateSession returns the session path in its results; subscribing to that
                  // path's Closed signal lets onSessionClosed() forget sessions the portal ends on
                  // its own.
                  const QString session = pathText(created.value(QStringLiteral("session_handle")));
                  if (session.isEmpty())
                      return fail(QStringLiteral("The desktop portal made no shortcut session."));
                  m_bus.connect(QString(kService), session, kSessionInterface, QStringLiteral("Closed"), this,
                                SLOT(onSessionClosed(QVariantMap)));
                  const QString bindToken = nextToken();
                  // The accelerator text itself is the shortcut id, which triggeredBy() later
                  // compares with the id in Activated.
                  const QList<PortalShortcut> shortcuts{
                      {accelerator, {{QStringLiteral("description"), QStringLiteral("Push to talk")},
                                     {QStringLiteral("preferred_trigger"), trigger}}}};
                  // The arguments are the session, the shortcut list, an empty parent-window
                  // identifier and options carrying the token that request() listens under.
                  request(QStringLiteral("BindShortcuts"),
                          {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(),
                           QVariantMap{{QStringLiteral("handle_token"), bindToken}}},
                          bindToken)
                      .then(this,
                            [this, accelerator, generation, session, promise, fail](const QVariantMap& results) {
                                // The portal lists what it bound; ours missing means the user (or
                                // the desktop) left it out.
                                bool listed = !results.contains(QStringLiteral("shortcuts"));
                                // With no "shortcuts" key the binding counts as accepted; when the
                                // key is present, the accelerator must be among the returned ids.
                                const QList<PortalShortcut> bound =
                                    qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
                                for (const PortalShortcut& shortcut : bound)
                                    listed = listed || shortcut.id == accelerator;
                                // A changed generation means release() or a newer grab() ran
                                // meanwhile, so the session is closed and no orphan binding stays
                                // at the portal.
                                if (!listed || generation != m_generation.value(accelerator)) {
                                    closeSession(session);
                                    return fail(QStringLiteral("The desktop did not bind the shortcut."));
                                }
                                // Only from here does triggeredBy() accept this session's
                                // Activated signals.
                                m_sessions.insert(session, accelerator);
                                qCInfo(lcPortalShortcuts) << "bound" << accelerator;
                                promise->finish();
                            })
                      .onFailed(this, [this, session, failWith] {
                          // A failed BindShortcuts still closes the session that CreateSession
                          // made.
                          closeSession(session);
                          failWith();
                      });
              })
        .onFailed(this, failWith);
    return promise->future();
}

// Forgets the session locally first, even on a disconnected bus, then asks the portal to close it
// without waiting for the answer. Clearing m_pressedSessions is left to the caller.
void PortalShortcuts::closeSession(const QString& sessionPath)
{
    m_bus.disconnect(QString(kService), sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QVariantMap)));
    m_sessions.remove(sessionPath);
    if (!m_bus.isConnected())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString(kService), sessionPath, kSessionInterface, QStringLiteral("Close")));
}

// The generation bump makes any grab still in flight for this accelerator discard its session. A
// held shortcut gets a final release, so a listener never stays pressed.
void PortalShortcuts::release(const QString& accelerator)
{
    ++m_generation[accelerator];
    const QString session = m_sessions.key(accelerator);
    if (session.isEmpty())
        return;
    closeSession(session);
    if (m_pressedSessions.remove(session))
        Q_EMIT triggered(accelerator, false);
}

// Acts only for a recorded session whose shortcut id equals its accelerator.
void PortalShortcuts::triggeredBy(const QDBusMessage& signal, bool pressed)
{
    // Activated / Deactivated (o session_handle, s shortcut_id, t timestamp, a{sv} options).
    const QList<QVariant> arguments = signal.arguments();
    if (arguments.size() < 2)
        return;
    const QString session = pathText(arguments.at(0));
    const QString id = arguments.at(1).toString();
    const QString accelerator = m_sessions.value(session);
    if (accelerator.isEmpty() || accelerator != id)
        return;
    // Only real changes are emitted: a second Activated while held, or a Deactivated while not
    // held, is dropped.
    if (pressed == m_pressedSessions.contains(session))
        return;
    if (pressed)
        m_pressedSessions.insert(session, accelerator);
    else
        m_pressedSessions.remove(session);
    Q_EMIT triggered(accelerator, pressed);
}

void PortalShortcuts::onActivated(const QDBusMessage& signal) { triggeredBy(signal, true); }

void PortalShortcuts::onDeactivated(const QDBusMessage& signal) { triggeredBy(signal, false); }

// message() comes from QDBusContext and is valid during this D-Bus slot call; the signal's object
// path is the session path.
void PortalShortcuts::onSessionClosed(const QVariantMap&)
{
    // The portal ended a session itself: its shortcut is gone (released if held).
    const QDBusMessage closed = message();
    const QString session = closed.path();
    const QString accelerator = m_sessions.take(session);
    if (!accelerator.isEmpty() && m_pressedSessions.remove(session))
        Q_EMIT triggered(accelerator, false);
}

} // namespace velmora::host

#include "PortalShortcuts.moc"
