// Desktop notifications through the freedesktop notification service on a private session bus,
// with a small service of the test's own: what reaches the service (title, body as the service
// reads it, the buttons, the application), the actions of our notifications coming back as host
// events (and nobody else's), and a bus without the service reported as unsupported.
#include "Await.h"
#include "CommandBridge.h"
#include "LinuxNotifications.h"
#include "NotificationListener.h"
#include "PrivateBus.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora::host;
using velmora::core::HostError;
using velmora::test::await;

namespace {

// One action type whose only button has the id "open-notification"; tests register it before
// notify so that a notify call's actionTypeId can name it, and the service receives each button as
// an id followed by this title.
const QJsonArray kOpenType{QJsonObject{{"id", "velmora-notification-actions"},
                                       {"actions", QJsonArray{QJsonObject{{"id", "open-notification"}, {"title", "Aç"}}}}}};

// The answer of a finished command, or its error text as a string.
QJsonValue answerOf(QFuture<QJsonValue> future)
{
    // When await reports that the future never finished, a marker string comes back instead of a
    // throw, so a QCOMPARE fails with a readable value rather than aborting the test.
    if (!await(future))
        return QStringLiteral("(no answer)");
    try {
        // result() rethrows the HostError the command failed with; turning it into "error: " plus
        // its message lets data rows compare refusals as plain strings.
        return future.result();
    } catch (const HostError& error) {
        return QStringLiteral("error: ") + error.message();
    }
}

// Members are built in declaration order, so the bridge exists before the facility's constructor
// body attaches to it, and on destruction the facility goes first.
struct Host {
    explicit Host(PrivateBus& bus)
        : facility(bus.connect("host"))
    {
        // From here on, bridge.invoke with a "notification:" command reaches this facility, as
        // every test below relies on.
        facility.attach(bridge);
    }
    CommandBridge bridge;
    LinuxNotifications facility;
};

} // namespace

class TestDbusNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notifyReachesTheService_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("withActionType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shownBody");
        QTest::addColumn<QStringList>("actions");

        // The text carries every character markup would act on: tags, an ampersand and an image
        // with a quoted attribute.
        const QString text = "a <b>bold</b> & <img src=\"http://x/y.png\"> claim";
        // A service that advertises body-markup gets <, > and & as entities, while the quotes stay
        // as they are; the actions pair "default" and the button's id each with the type's button
        // title.
        QTest::newRow("markup service: escaped") << QStringList{"actions", "body", "body-markup"} << true << text
                                                 << "a &lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=\"http://x/y.png\"&gt; claim"
                                                 << QStringList{"default", "Aç", "open-notification", "Aç"};
        // Without body-markup the body is passed on unchanged, markup characters included.
        QTest::newRow("plain service: as it is") << QStringList{"actions", "body"} << true << text << text
                                                 << QStringList{"default", "Aç", "open-notification", "Aç"};
        // A service without the "actions" capability gets no actions, even though notify names an
        // action type.
        QTest::newRow("no buttons without actions") << QStringList{"body"} << true << "plain" << "plain" << QStringList{};
        // With actions supported but no action type named, only the default action is sent, with
        // an empty label.
        QTest::newRow("default action only") << QStringList{"actions", "body"} << false << "plain" << "plain"
                                             << QStringList{"default", ""};
    }
    void notifyReachesTheService()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, withActionType);
        QFETCH(QString, body);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        NotificationListener listener(bus.connect("listener"), capabilities);
        QVERIFY(listener.start());
        Host host(bus);

        // With a service present, permission is reported granted, and registering action types
        // answers null.
        QCOMPARE(answerOf(host.bridge.invoke("notification:is_permission_granted", {})), QJsonValue(true));
        QCOMPARE(answerOf(host.bridge.invoke("notification:request_permission", {})), QJsonValue("granted"));
        QCOMPARE(answerOf(host.bridge.invoke("notification:register_action_types", {{"types", kOpenType}})), QJsonValue());
        // The title holds a markup character so the summary can be checked to arrive verbatim
        // whatever the service's capabilities.
        QJsonObject args{{"title", "ada · <Harbour>"}, {"body", body}, {"extra", QJsonObject{{"kind", "notification"}}}};
        if (withActionType)
            args.insert("actionTypeId", "velmora-notification-actions");
        const QJsonValue id = answerOf(host.bridge.invoke("notification:notify", args));
        // On failure the message shows the error text answerOf produced instead of a number.
        QVERIFY2(id.isDouble(), qPrintable(id.toString()));

        QCOMPARE(listener.calls.size(), 1);
        const NotificationListener::Call& call = listener.calls.first();
        // The id notify answers is the one the service handed out, so actions the service later
        // reports can be matched to it.
        QCOMPARE(call.id, uint(id.toDouble()));
        QCOMPARE(call.appName, QStringLiteral("Velmora"));
        QCOMPARE(call.summary, QStringLiteral("ada · <Harbour>")); // the summary is never markup
        QTEST(call.body, "shownBody");
        QTEST(call.actions, "actions");
        QCOMPARE(call.replacesId, 0u);
        // Zero asks for a new notification rather than a replacement, and -1 leaves the display
        // time to the server.
        QCOMPARE(call.expireTimeout, -1);
        QVERIFY(!call.hints.value("desktop-entry").toString().isEmpty());
    }

    // Our notifications' actions come back as events with their extra data; a click on another
    // program's notification, or on one of ours after it closed, is nobody's business here.
    void actionsOfOwnNotificationsBecomeEvents()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        NotificationListener listener(bus.connect("listener"));
        QVERIFY(listener.start());
        Host host(bus);
        QList<QJsonObject> events;
        // The listener is installed before any notify, so no action event can arrive before it
        // exists.
        host.bridge.listen(QString(NotificationFacility::kActionEvent),
                           [&events](const QJsonValue& payload) { events.append(payload.toObject()); });
        QCOMPARE(answerOf(host.bridge.invoke("notification:register_action_types", {{"types", kOpenType}})), QJsonValue());
        // The extra object is expected back unchanged in every event for this notification.
        const QJsonObject extra{{"kind", "notification"}, {"notificationId", "n1"}, {"channelId", "c1"}};
        const uint first = answerOf(host.bridge.invoke("notification:notify", {{"title", "t"},
                                                                               {"body", "b"},
                                                                               {"extra", extra},
                                                                               {"actionTypeId", "velmora-notification-actions"}}))
                               .toInt();
        // toInt on an error string gives zero, so this also catches a failed notify.
        QVERIFY(first > 0);

        // This id was not handed out for our notification and is sent first; because exactly one
        // event arrives below, it must have been dropped.
        listener.invokeAction(first + 100, "default"); // another program's notification
        listener.invokeAction(first, "open-notification");
        // Events travel over the bus, so the count is polled for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
        QCOMPARE(events.first().value("id").toInt(), int(first));
        QCOMPARE(events.first().value("actionId").toString(), QStringLiteral("open-notification"));
        QCOMPARE(events.first().value("actionTypeId").toString(), QStringLiteral("velmora-notification-actions"));
        QCOMPARE(events.first().value("extra").toObject(), extra);

        // Closed: later actions on it are ignored; the next notification's still arrive, in order.
        listener.close(first);
        // The action on the closed notification is sent before the second notify, so exactly two
        // events below prove it was ignored.
        listener.invokeAction(first, "default");
        // This notify has neither a body nor an action type, yet its default action still comes
        // back.
        const uint second = answerOf(host.bridge.invoke("notification:notify", {{"title", "t2"}, {"extra", QJsonObject{{"n", 2}}}})).toInt();
        listener.invokeAction(second, "default");
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
        QCOMPARE(events.last().value("id").toInt(), int(second));
        QCOMPARE(events.last().value("actionId").toString(), QStringLiteral("default"));
        QCOMPARE(events.last().value("extra").toObject(), QJsonObject({{"n", 2}}));
        // An absent body reaches the service as an empty string.
        QCOMPARE(listener.calls.last().body, QString()); // no body given, none sent
    }

    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("error");
        // The types value must be a JSON array; a string is refused.
        QTest::newRow("types not a list") << "notification:register_action_types" << QJsonObject{{"types", "x"}}
                                          << "expected a list";
        // "default" is the service's own action id and cannot be a button.
        QTest::newRow("an action called default")
            << "notification:register_action_types"
            << QJsonObject{{"types", QJsonArray{QJsonObject{{"id", "t"}, {"actions", QJsonArray{QJsonObject{{"id", "default"}}}}}}}}
            << "other than \"default\"";
        // An actionTypeId must have been registered before notify names it.
        QTest::newRow("unknown action type") << "notification:notify" << QJsonObject{{"title", "t"}, {"actionTypeId", "nope"}}
                                             << "no action type `nope`";
        QTest::newRow("no title") << "notification:notify" << QJsonObject{{"body", "b"}} << "missing required key title";
    }
    void badRequestsAreRefused()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(QString, error);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        NotificationListener listener(bus.connect("listener"));
        QVERIFY(listener.start());
        Host host(bus);
        const QString answer = answerOf(host.bridge.invoke(command, args)).toString();
        QVERIFY2(answer.startsWith("error: ") && answer.contains(error), qPrintable(answer));
        // Every refusal happens before any Notify call reaches the service.
        QVERIFY(listener.calls.isEmpty());
    }

    // A bus without a notification service: permission is refused and the rest fails with one
    // sentence each, so the client simply shows nothing.
    void withoutServiceUnsupported()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        // No listener runs on this bus, so the facility finds no notification service.
        Host host(bus);
        // The unsupported state carries a reason that names the missing bus name.
        QVERIFY(!host.facility.support().supported);
        QVERIFY(host.facility.support().reason.contains("org.freedesktop.Notifications"));
        QCOMPARE(answerOf(host.bridge.invoke("notification:is_permission_granted", {})), QJsonValue(false));
        QCOMPARE(answerOf(host.bridge.invoke("notification:request_permission", {})), QJsonValue("denied"));
        QVERIFY(answerOf(host.bridge.invoke("notification:register_action_types", {{"types", kOpenType}})).toString().startsWith("error: Desktop notifications are unavailable"));
        QVERIFY(answerOf(host.bridge.invoke("notification:notify", {{"title", "t"}})).toString().startsWith("error: The notification could not be shown"));

        // The service appears later: from then on it is used.
        NotificationListener listener(bus.connect("listener"));
        QVERIFY(listener.start());
        QCOMPARE(answerOf(host.bridge.invoke("notification:is_permission_granted", {})), QJsonValue(true));
        QVERIFY(answerOf(host.bridge.invoke("notification:notify", {{"title", "t"}})).isDouble());
        QCOMPARE(listener.calls.size(), 1);
    }
};

// A QCoreApplication is enough here: no windows are involved.
QTEST_GUILESS_MAIN(TestDbusNotifications)
#include "tst_dbusnotifications.moc"
