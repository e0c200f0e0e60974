#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include <unistd.h>

// A stream of Start's results as the portal sends it, a(ua{sv}): the PipeWire node and its
// properties; a size or position is (ii).
struct FakeScreenCastStream {
    uint nodeId = 0;
    QVariantMap properties;
};
struct FakeScreenCastPair {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(FakeScreenCastStream)
Q_DECLARE_METATYPE(FakeScreenCastPair)

inline QDBusArgument& operator<<(QDBusArgument& argument, const FakeScreenCastStream& stream)
{
    argument.beginStructure();
    argument << stream.nodeId << stream.properties;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakeScreenCastStream& stream)
{
    argument.beginStructure();
    argument >> stream.nodeId >> stream.properties;
    argument.endStructure();
    return argument;
}
inline QDBusArgument& operator<<(QDBusArgument& argument, const FakeScreenCastPair& pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakeScreenCastPair& pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

// A small desktop portal with the ScreenCast interface on a test's bus. Sessions are made,
// sources "chosen" as configured (or the choice cancelled or failed as a desktop would), the
// stream handed out as a node id with a PipeWire remote's file descriptor from `openRemote`, and
// the session closed on the test's word. Each request's Response is sent before the method's
// reply, so a caller that subscribes only after the call returns misses it, as it could with a
// real portal. What callers sent is recorded for the test; it may live in another thread than the
// test (the factory's probe blocks), so the records are guarded.
class FakeScreenCastPortal : public QDBusVirtualObject {
public:
    static constexpr QLatin1StringView kPath{"/org/freedesktop/portal/desktop"};
    static constexpr QLatin1StringView kInterface{"org.freedesktop.portal.ScreenCast"};

    // With `screenCastInterface` false the portal is there but offers no screen casting.
    explicit FakeScreenCastPortal(QDBusConnection bus, bool screenCastInterface = true)
        : m_bus(std::move(bus))
        , m_screenCastInterface(screenCastInterface)
    {
        qDBusRegisterMetaType<FakeScreenCastStream>();
        qDBusRegisterMetaType<QList<FakeScreenCastStream>>();
        qDBusRegisterMetaType<FakeScreenCastPair>();
    }

    bool start()
    {
        return m_bus.registerVirtualObject(QString(kPath), this, QDBusConnection::SubPath)
               && m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    void stop()
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(QString(kPath), QDBusConnection::UnregisterTree);
    }

    // Set before the calls (the test's thread).
    uint availableSourceTypes = 1 | 2 | 4;
    uint availableCursorModes = 1 | 2 | 4;
    // The Response of each step: 0 success, 1 the user cancelled, 2 another end.
    QHash<QString, uint> responses;
    // A method answered with a D-Bus error instead.
    QString refusedMethod;
    uint nodeId = 57;
    QSize streamSize{1280, 720};
    // The descriptor OpenPipeWireRemote hands out (the portal's copy; it is closed after sending).
    std::function<int()> openRemote;

    struct Calls {
        QStringList methods;
        QStringList sessions;
        QStringList closedSessions;
        QVariantMap selectOptions;
        QString parentWindow;
    };
    Calls calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    // The desktop ends the session (the user stopped sharing in the desktop's own controls).
    void closeSession(const QString& session)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap{};
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QString interface = message.interface();
        const QList<QVariant> arguments = message.arguments();
        if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (!m_screenCastInterface || arguments.value(0).toString() != QString(kInterface)) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such interface")));
            } else if (member == QLatin1String("Get") && arguments.value(1).toString() == QLatin1String("version")) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(4)))));
            } else if (member == QLatin1String("GetAll")) {
                const QVariantMap properties{{QStringLiteral("version"), uint(4)},
                                             {QStringLiteral("AvailableSourceTypes"), availableSourceTypes},
                                             {QStringLiteral("AvailableCursorModes"), availableCursorModes}};
                connection.send(message.createReply(QVariant::fromValue(properties)));
            } else {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such property")));
            }
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            record([&](Calls& calls) { calls.closedSessions.append(message.path()); });
            connection.send(message.createReply());
            return true;
        }
        if (interface != QString(kInterface) || !m_screenCastInterface) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such method")));
            return true;
        }
        record([&](Calls& calls) { calls.methods.append(member); });
        if (member == refusedMethod) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                                     QStringLiteral("Screen casting is not allowed")));
            return true;
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const uint response = responses.value(member, 0);
        if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
            const QString session = QStringLiteral("%1/session/%2/%3")
                                        .arg(QString(kPath), sender, options.value(QStringLiteral("session_handle_token")).toString());
            if (response == 0)
                record([&](Calls& calls) { calls.sessions.append(session); });
            answer(message, connection, options, response, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("SelectSources")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(1));
            record([&](Calls& calls) { calls.selectOptions = options; });
            answer(message, connection, options, response, {});
            return true;
        }
        if (member == QLatin1String("Start")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(2));
            record([&](Calls& calls) { calls.parentWindow = arguments.value(1).toString(); });
            const QVariantMap properties{
                {QStringLiteral("size"), QVariant::fromValue(FakeScreenCastPair{streamSize.width(), streamSize.height()})},
                {QStringLiteral("position"), QVariant::fromValue(FakeScreenCastPair{0, 0})},
                {QStringLiteral("source_type"), uint(1)}};
            const QList<FakeScreenCastStream> streams{{nodeId, properties}};
            answer(message, connection, options, response, {{QStringLiteral("streams"), QVariant::fromValue(streams)}});
            return true;
        }
        if (member == QLatin1String("OpenPipeWireRemote")) {
            const int fd = openRemote ? openRemote() : -1;
            if (fd < 0) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                         QStringLiteral("No PipeWire remote")));
                return true;
            }
            // QDBusUnixFileDescriptor keeps its own copy.
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
            ::close(fd);
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method")));
        return true;
    }

private:
    template<typename Change>
    void record(Change change)
    {
        QMutexLocker lock(&m_mutex);
        change(m_calls);
    }

    void answer(const QDBusMessage& message, const QDBusConnection& connection, const QVariantMap& options, uint response,
                const QVariantMap& results)
    {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("%1/request/%2/%3")
                                    .arg(QString(kPath), sender, options.value(QStringLiteral("handle_token")).toString());
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << (response == 0 ? results : QVariantMap{});
        m_bus.send(signal);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    }

    QDBusConnection m_bus;
    bool m_screenCastInterface;
    mutable QMutex m_mutex;
    Calls m_calls;
};
