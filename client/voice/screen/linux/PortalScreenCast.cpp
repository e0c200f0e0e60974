/*
 * Drives the desktop portal's ScreenCast handshake for one selection at a time. select() first
 * reads what the interface offers, then step() chains CreateSession, SelectSources, Start and
 * OpenPipeWireRemote, each started from the answer of the one before. request() wraps every call
 * that answers through a Request object: it listens for the Response signal before sending and
 * hands the answer to a callback at most once. A shared Selection carries the promise and the
 * partly built target through these callbacks, and finishSelection() settles it once with a
 * target, a cancellation or an error. m_session and m_selection link the open session to release()
 * and to the desktop's Closed signal, which either fails a pending selection or emits ended().
 */
#include "PortalScreenCast.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QPromise>

#include <atomic>
#include <utility>

#include <fcntl.h>

Q_LOGGING_CATEGORY(lcPortalCast, "velmora.voice.screen.portal")

namespace velmora::voice {

namespace {

// The interfaces of the portal's per-call Request objects and its Session objects, and the
// standard properties interface used to read the ScreenCast version and capabilities.
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Receives one Request's Response and hands it on once.
class PendingRequest : public QObject {
    Q_OBJECT

public:
    // The answer callback. It is cleared as it is called, so a second Response, or a Response
    // after the call already failed, does nothing.
    std::function<void(uint, const QVariantMap&)> done;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results)
    {
        // std::exchange empties done before calling it, so the callback runs at most once even if
        // something it does leads to another Response.
        if (done)
            std::exchange(done, nullptr)(response, results);
    }
};

// Object paths in replies may come as QDBusObjectPath or as plain strings, and both give the path
// text. An absent value gives an empty string.
QString pathText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The first stream of Start's results, a(ua{sv}): its node id and its size when given.
bool firstStream(const QVariant& streams, quint32& nodeId, QSize& size)
{
    // The streams value arrives still marshalled. If it is missing or of another type, there is no
    // stream.
    if (!streams.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    bool found = false;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        // Every entry is still read, so the array is consumed to its end; only the first entry
        // fills nodeId and size.
        if (found)
            continue;
        found = true;
        nodeId = node;
        const QVariant sizeValue = properties.value(QStringLiteral("size"));
        // The size is an (ii) structure. When it is absent, size keeps its earlier value, which is
        // an empty QSize for a fresh target.
        if (sizeValue.canConvert<QDBusArgument>()) {
            const QDBusArgument pair = sizeValue.value<QDBusArgument>();
            int width = 0, height = 0;
            pair.beginStructure();
            pair >> width >> height;
            pair.endStructure();
            size = QSize(width, height);
        }
    }
    argument.endArray();
    return found;
}

} // namespace

// The state of one select() call, shared by the chained callbacks: the promise, the cursor wish,
// what the portal offers, the session made for it and the target filled step by step. Once
// finished is set, every later callback returns at once.
struct PortalScreenCast::Selection {
    QPromise<CaptureTarget> promise;
    bool showCursor = true;
    uint sourceTypes = 0;
    uint cursorModes = 0;
    QString session;
    CaptureTarget target;
    bool finished = false;
};

PortalScreenCast::PortalScreenCast(QDBusConnection bus, QObject* parent)
    : ScreenCaptureBackend(parent)
    , m_bus(std::move(bus))
{
}

// Destroying the backend ends a selection under way as cancelled and closes any open session.
PortalScreenCast::~PortalScreenCast() { release(); }

bool PortalScreenCast::isOffered(QDBusConnection bus, int timeoutMs, QString* reason)
{
    if (!bus.isConnected()) {
        if (reason)
            *reason = QStringLiteral("there is no session bus");
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(QString(kService), QString(kPath), kPropertiesInterface, QStringLiteral("Get"));
    get << QString(kInterface) << QStringLiteral("version");
    // A blocking properties Get. Any error reply (no such interface, no service, a timeout) makes
    // the portal not offered, and the error's name goes into reason.
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (reason)
        *reason = QStringLiteral("the desktop portal offers no screen casting (%1)").arg(reply.errorName());
    return false;
}

// Examples: with showCursor and modes 5 (hidden and metadata), embedded is not offered, so 0 is
// returned and the portal uses its default. Hiding with modes 6 gives Metadata (4). Hiding with
// modes 7 gives Hidden (1).
uint PortalScreenCast::cursorModeFor(bool showCursor, uint availableModes)
{
    if (showCursor)
        return (availableModes & CursorEmbedded) ? uint(CursorEmbedded) : 0u;
    // Metadata keeps the cursor out of the picture too, where hiding is not offered.
    if (availableModes & CursorHidden)
        return CursorHidden;
    return (availableModes & CursorMetadata) ? uint(CursorMetadata) : 0u;
}

QString PortalScreenCast::nextToken()
{
    // Unique in the process: other portal users may share this connection and its request paths.
    static std::atomic<int> tokens{0};
    // Tokens count from 1 across all instances: velmora_cast_1, velmora_cast_2 and so on.
    return QStringLiteral("velmora_cast_%1").arg(++tokens);
}

void PortalScreenCast::request(const QString& method, const QList<QVariant>& arguments, const QString& token, Answer answer)
{
    // Listen on the request's path before calling: the answer can come before the call returns.
    QString sender = m_bus.baseService().mid(1);
    // baseService is the connection's unique name, such as ":1.42". Dropping the colon and turning
    // the dots into underscores gives "1_42".
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // With token velmora_cast_3, this gives
    // /org/freedesktop/portal/desktop/request/1_42/velmora_cast_3.
    const QString expected = QStringLiteral("%1/request/%2/%3").arg(QString(kPath), sender, token);
    auto* pending = new PendingRequest;
    // Parented to this backend, so the listener is destroyed with it if no answer ever comes;
    // otherwise done deletes it later.
    pending->setParent(this);
    auto listenOn = [this, pending](const QString& path) {
        return m_bus.connect(QString(kService), path, kRequestInterface, QStringLiteral("Response"), pending,
                             SLOT(onResponse(uint, QVariantMap)));
    };
    // Shared by both callbacks. The reply handler may add the path the portal actually used, and
    // every path connected must be disconnected again when the answer or the failure arrives.
    auto paths = std::make_shared<QStringList>(QStringList{expected});
    listenOn(expected);
    // On a Response: disconnect from every path listened on, delete the listener only after the
    // current signal delivery, then hand on the results with no error.
    pending->done = [this, pending, paths, answer](uint response, const QVariantMap& results) {
        for (const QString& path : std::as_const(*paths))
            m_bus.disconnect(QString(kService), path, kRequestInterface, QStringLiteral("Response"), pending,
                             SLOT(onResponse(uint, QVariantMap)));
        pending->deleteLater();
        answer(response, results, {});
    };

    QDBusMessage call = QDBusMessage::createMethodCall(QString(kService), QString(kPath), QString(kInterface), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, pending, paths, answer, expected, listenOn](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                // A failed call gets no Response, so the answer is made here as response 2 with
                // the D-Bus error text, or its name when the text is empty. This happens only if
                // no Response was handled before.
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    if (pending->done) {
                        pending->done = nullptr;
                        for (const QString& path : std::as_const(*paths))
                            m_bus.disconnect(QString(kService), path, kRequestInterface, QStringLiteral("Response"),
                                             pending, SLOT(onResponse(uint, QVariantMap)));
                        pending->deleteLater();
                        answer(2, {}, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
                    }
                    return;
                }
                // Older portals choose the request path themselves.
                const QString path = reply.arguments().isEmpty() ? QString() : pathText(reply.arguments().first());
                // A different returned path is listened on too, unless the Response already
                // arrived. The expected path stays connected, and both are dropped when the answer
                // comes.
                if (!path.isEmpty() && path != expected && pending->done) {
                    paths->append(path);
                    listenOn(path);
                }
            });
}

QFuture<CaptureTarget> PortalScreenCast::select(const QString&, bool showCursor)
{
    // Any earlier selection ends as cancelled and its session is closed first, so a new selection
    // never runs alongside an older one.
    release();
    auto selection = std::make_shared<Selection>();
    // The promise is started before its future is handed out, so the caller sees it running until
    // finishSelection() settles it.
    selection->promise.start();
    selection->showCursor = showCursor;
    QFuture<CaptureTarget> future = selection->promise.future();
    // Without a bus, the future fails at once as a plain error, and the selection is never stored
    // in m_selection.
    if (!m_bus.isConnected()) {
        finishSelection(selection, QStringLiteral("There is no session bus for the desktop portal."), false);
        return future;
    }
    // Stored so that release() and the Closed signal can reach the selection under way.
    m_selection = selection;

    // What the portal offers decides the source types and cursor mode asked for.
    QDBusMessage getAll = QDBusMessage::createMethodCall(QString(kService), QString(kPath), kPropertiesInterface, QStringLiteral("GetAll"));
    getAll << QString(kInterface);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, selection](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // A release() or a newer select() may have settled the selection while the call was out;
        // its callbacks then do nothing.
        if (selection->finished)
            return;
        const QDBusMessage reply = finished->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return finishSelection(selection, QStringLiteral("The desktop portal offers no screen casting: %1.").arg(reply.errorMessage()),
                                   false);
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
        // Both properties are bit masks of the SourceType and CursorMode values. A missing
        // property reads as 0, which step() treats as no source types at all.
        selection->sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
        selection->cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
        step(selection);
    });
    return future;
}

void PortalScreenCast::step(const std::shared_ptr<Selection>& selection)
{
    // CreateSession → SelectSources → Start → OpenPipeWireRemote, each after the last succeeded.
    const auto failedOr = [this, selection](const QString& method, uint response, const QString& error) {
        if (selection->finished)
            return true;
        if (response == 0)
            return false;
        if (response == 1) {
            qCInfo(lcPortalCast) << "the user cancelled the screen cast at" << method;
            finishSelection(selection, {}, true);
        } else {
            // Any other answer of a request is the desktop's refusal (no permission to capture); a
            // failed call is a fault.
            finishSelection(selection,
                            error.isEmpty() ? QStringLiteral("The desktop portal ended %1 without a source.").arg(method)
                                            : QStringLiteral("The desktop portal refused %1: %2").arg(method, error),
                            false, error.isEmpty());
        }
        return true;
    };
    // Only screens and windows are asked for, and Virtual is dropped. For example, offered types 7
    // give 3, while 4 alone gives 0 and fails the selection.
    const uint types = selection->sourceTypes & (Monitor | WindowSource);
    if (types == 0)
        return finishSelection(selection, QStringLiteral("The desktop portal can share neither screens nor windows."), false);

    // handle_token names the request's path, which request() listens on. session_handle_token
    // names the session object and gets its own token.
    const QString createToken = nextToken();
    const QVariantMap createOptions{{QStringLiteral("handle_token"), createToken},
                                    {QStringLiteral("session_handle_token"), nextToken()}};
    request(QStringLiteral("CreateSession"), {createOptions}, createToken,
            [this, selection, failedOr, types](uint response, const QVariantMap& created, const QString& error) {
                const QString session = pathText(created.value(QStringLiteral("session_handle")));
                // release() could not close this session earlier because m_session was still
                // empty, so it is closed here and never recorded.
                if (selection->finished && response == 0 && !session.isEmpty()) {
                    // Given up (released) while the session was being made: it is not wanted.
                    closeSession(session);
                    return;
                }
                if (failedOr(QStringLiteral("CreateSession"), response, error))
                    return;
                if (session.isEmpty())
                    return finishSelection(selection, QStringLiteral("The desktop portal made no screen cast session."), false);
                // The session is kept both on the selection and as m_session. finishSelection()
                // closes it on failure only while the two match, and onSessionClosed() matches the
                // signal's path against m_session.
                selection->session = session;
                m_session = session;
                // Closed arrives whenever the desktop ends the session, whether before or after a
                // source was chosen.
                m_bus.connect(QString(kService), session, kSessionInterface, QStringLiteral("Closed"), this,
                              SLOT(onSessionClosed(QDBusMessage)));

                const QString selectToken = nextToken();
                QVariantMap options{{QStringLiteral("handle_token"), selectToken},
                                    {QStringLiteral("types"), types},
                                    {QStringLiteral("multiple"), false}};
                // A mode of 0 leaves cursor_mode out, so the portal picks its own default.
                if (const uint mode = cursorModeFor(selection->showCursor, selection->cursorModes))
                    options.insert(QStringLiteral("cursor_mode"), mode);
                request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(session)), options}, selectToken,
                        [this, selection, failedOr, session](uint response, const QVariantMap&, const QString& error) {
                            if (failedOr(QStringLiteral("SelectSources"), response, error))
                                return;
                            const QString startToken = nextToken();
                            request(QStringLiteral("Start"),
                                    {QVariant::fromValue(QDBusObjectPath(session)), m_parentWindow,
                                     QVariantMap{{QStringLiteral("handle_token"), startToken}}},
                                    startToken,
                                    [this, selection, failedOr, session](uint response, const QVariantMap& started,
                                                                         const QString& error) {
                                        if (failedOr(QStringLiteral("Start"), response, error))
                                            return;
                                        // The target is filled on the shared selection, so the
                                        // OpenPipeWireRemote callback only adds the descriptor
                                        // before settling it.
                                        CaptureTarget& target = selection->target;
                                        target.kind = CaptureTarget::Kind::PipeWire;
                                        target.showCursor = selection->showCursor;
                                        if (!firstStream(started.value(QStringLiteral("streams")), target.nodeId, target.size))
                                            return finishSelection(selection, QStringLiteral("The desktop portal started no stream."),
                                                                   false);
                                        QDBusMessage open = QDBusMessage::createMethodCall(
                                            QString(kService), QString(kPath), QString(kInterface), QStringLiteral("OpenPipeWireRemote"));
                                        open << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap{};
                                        // OpenPipeWireRemote answers in its direct reply, not
                                        // through a Request, so a plain watcher is used.
                                        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(open), this);
                                        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                                                [this, selection](QDBusPendingCallWatcher* finished) {
                                                    finished->deleteLater();
                                                    if (selection->finished)
                                                        return;
                                                    const QDBusMessage reply = finished->reply();
                                                    const QDBusUnixFileDescriptor remote =
                                                        reply.arguments().isEmpty()
                                                            ? QDBusUnixFileDescriptor()
                                                            : reply.arguments().first().value<QDBusUnixFileDescriptor>();
                                                    // The descriptor of the message goes with it: keep a copy of our own.
                                                    const int fd = remote.isValid()
                                                                       ? ::fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 0)
                                                                       : -1;
                                                    // An error reply carries no descriptor, so both
                                                    // cases end the same way. The text is the reply's
                                                    // error message, which is empty when only the
                                                    // duplication failed.
                                                    if (reply.type() != QDBusMessage::ReplyMessage || fd < 0)
                                                        return finishSelection(
                                                            selection,
                                                            QStringLiteral("The desktop portal opened no PipeWire remote: %1")
                                                                .arg(reply.errorMessage()),
                                                            false);
                                                    // The SharedFd owns the duplicate and closes it when
                                                    // the last copy of the target goes.
                                                    selection->target.pipewireFd = SharedFd(fd);
                                                    finishSelection(selection, {}, false);
                                                });
                                    });
                        });
            });
}

void PortalScreenCast::finishSelection(const std::shared_ptr<Selection>& selection, const QString& error, bool cancelled,
                                       bool refused)
{
    // Only the first call settles the promise. Later calls from stale callbacks, release() or
    // Closed return here.
    if (selection->finished)
        return;
    selection->finished = true;
    // m_selection is cleared only if it still names this selection.
    if (m_selection == selection)
        m_selection.reset();
    if (cancelled || !error.isEmpty()) {
        // A session that delivered no stream is of no use: the desktop may keep it otherwise.
        if (!selection->session.isEmpty() && m_session == selection->session)
            closeSession(std::exchange(m_session, QString()));
        if (cancelled) {
            // Cancelling through the future is how select()'s caller tells a cancellation from an
            // error: there is no result and no exception.
            selection->promise.future().cancel();
        } else {
            qCWarning(lcPortalCast) << error;
            selection->promise.setException(std::make_exception_ptr(ScreenCaptureError(error.toStdString(), refused)));
        }
    } else {
        qCInfo(lcPortalCast) << "sharing PipeWire node" << selection->target.nodeId << selection->target.size;
        // On success, the target and its shared descriptor become the future's one result. The
        // session stays in m_session for release() to close.
        selection->promise.addResult(selection->target);
    }
    // Every path reaches finish(), so the future always completes.
    selection->promise.finish();
}

void PortalScreenCast::closeSession(const QString& session)
{
    // The Closed connection is dropped before Close is sent, so the Closed signal caused by our
    // own Close never reaches onSessionClosed() and never emits ended().
    m_bus.disconnect(QString(kService), session, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    // Close is sent without waiting for its reply; with a disconnected bus, nothing is sent at
    // all.
    if (m_bus.isConnected())
        m_bus.asyncCall(QDBusMessage::createMethodCall(QString(kService), session, kSessionInterface, QStringLiteral("Close")));
}

void PortalScreenCast::release()
{
    // A selection under way ends as cancelled; the session is closed either way.
    if (m_selection)
        finishSelection(m_selection, {}, true);
    // After finishSelection(), m_session may already be empty because a failed selection closes
    // it; otherwise a running share's session is closed here.
    if (!m_session.isEmpty())
        closeSession(std::exchange(m_session, QString()));
}

void PortalScreenCast::onSessionClosed(const QDBusMessage& signal)
{
    const QString session = signal.path();
    // Signals for other sessions, or for a session this backend already closed, are ignored.
    if (session.isEmpty() || session != m_session)
        return;
    m_bus.disconnect(QString(kService), session, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    // Emptied without sending Close, since the desktop already closed the session.
    m_session.clear();
    if (m_selection && m_selection->session == session) {
        // Clearing the selection's session first keeps finishSelection() from sending Close to a
        // session that is already gone.
        m_selection->session.clear();
        finishSelection(m_selection, QStringLiteral("The desktop closed the screen cast before a source was chosen."), false);
        return;
    }
    qCInfo(lcPortalCast) << "the desktop ended the screen cast";
    // Only a session with no selection pending, that is a running share, reaches this point.
    // Whoever owns the share must end it.
    Q_EMIT ended(QStringLiteral("The desktop ended the screen cast."));
}

} // namespace velmora::voice

#include "PortalScreenCast.moc"
