// Unread counts and notifications of a signed-in client against the local service: messages and
// mentions from another user counted and listed live, the channel on screen neither counted nor
// listed, the read position reported when the open list reaches its newest message, opening a
// notification, and counts that come back from the service after a restart.
#include "MessagingTestSupport.h"

#include "InboxModule.h"
#include "MessagesStore.h"
#include "TimelineController.h"

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

class TestInboxContract : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<SignedIn> m_ada;
    std::unique_ptr<SignedIn> m_ben;
    QString m_serverId;
    QString m_x; // ben's open channel
    QString m_y;

    static messaging::InboxModule& inbox(SignedIn& user)
    {
        return *user.client->findChild<messaging::InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QString post(SignedIn& author, const QString& channelId, const QString& content)
    {
        return m_harness
            ->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId),
                      QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                      author.token())
            .json()
            .value("id")
            .toString();
    }
    QJsonObject readState(SignedIn& user, const QString& channelId)
    {
        return m_harness->request("GET", QStringLiteral("/api/channels/%1/read-state").arg(channelId), QByteArray(), user.token()).json();
    }
    int serviceUnread(SignedIn& user)
    {
        return m_harness->request("GET", "/api/notifications/unread-count", QByteArray(), user.token()).json().value("unreadCount").toInt(-1);
    }
    // Everything read, on the service and in ben's client, as a clean start for the next case.
    void readEverything()
    {
        m_harness->request("POST", "/api/notifications/read", QJsonObject{{"markAll", true}}, m_ben->token());
        for (const QString& channel : {m_x, m_y}) {
            const QJsonArray page = m_harness->request("GET", QStringLiteral("/api/channels/%1/messages?limit=1").arg(channel),
                                                       QByteArray(), m_ben->token()).json().value("messages").toArray();
            if (!page.isEmpty())
                m_harness->request("PUT", QStringLiteral("/api/channels/%1/read-state").arg(channel),
                                   QJsonObject{{"lastReadMessageId", page.last().toObject().value("id")}}, m_ben->token());
        }
        m_ben->module->timeline()->closeChannel();
        QVERIFY(test::await(m_ben->module->selection()->selectServer(m_serverId)));
        m_ben->module->selection()->selectChannel(m_x);
        QTRY_COMPARE(inbox(*m_ben).notifications()->unreadCount(), 0);
        QCOMPARE(inbox(*m_ben).unread()->totalCount(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness = std::make_unique<Harness>();
        QVERIFY(m_harness->started());
        m_ada = std::make_unique<SignedIn>(*m_harness, "ada");
        m_ben = std::make_unique<SignedIn>(*m_harness, "ben");
        QVERIFY(m_ada->realtimeStarted && m_ben->realtimeStarted);
        m_serverId = m_harness->request("POST", "/api/servers", QJsonObject{{"name", "Harbour"}}, m_ada->token()).json().value("id").toString();
        const QString deck = m_harness->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                                QJsonObject{{"name", "deck"}, {"type", "text"}}, m_ada->token()).json().value("id").toString();
        test::inviteAndJoin(*m_harness, m_serverId, m_ada->token(), m_ben->token());
        QVERIFY(test::openServer(*m_harness, *m_ben, m_serverId));
        m_x = m_ben->store().activeTextChannelId();
        for (const messaging::Channel& channel : m_ben->store().channels(m_serverId))
            if (channel.isText() && channel.id != m_x)
                m_y = channel.id;
        QVERIFY(!m_x.isEmpty() && !m_y.isEmpty() && (m_x == deck || m_y == deck));
        QTRY_VERIFY(m_ben->client->realtime().joinedServerIds().contains(m_serverId));
    }

    void init() { readEverything(); }

    // A mention in another channel: the channel is unread with a mention badge, the home badge
    // counts both, the centre lists it; ben's own messages never count.
    void mentionElsewhereIsCountedAndListed()
    {
        messaging::InboxModule& box = inbox(*m_ben);
        const QString first = post(*m_ada, m_y, QStringLiteral("<@%1> deck at 5").arg(m_ben->userId()));
        const QString second = post(*m_ada, m_y, QStringLiteral("and bring rope"));
        post(*m_ben, m_y, QStringLiteral("my own"));
        QTRY_COMPARE(box.unread()->count(m_y), 2);
        QCOMPARE(box.unread()->firstUnreadMessageId(m_y), first);
        QTRY_COMPARE(box.notifications()->unreadCount(), 1);
        QTRY_COMPARE(box.notifications()->channelTagCount(m_y), 1);
        QCOMPARE(box.notifications()->notifications().first().messageId, first);
        QCOMPARE(box.notifications()->notifications().first().type, QStringLiteral("channelTag"));
        QCOMPARE(box.homeBadge(), QStringLiteral("3"));
        QCOMPARE(box.unread()->count(m_x), 0);
        Q_UNUSED(second);
    }

    // The channel ben has selected: a mention there is never listed and is read on the service.
    void mentionInTheSelectedChannelIsReadAtOnce()
    {
        messaging::InboxModule& box = inbox(*m_ben);
        QCOMPARE(m_ben->store().activeChannelId(), m_x);
        const QString id = post(*m_ada, m_x, QStringLiteral("<@%1> here").arg(m_ben->userId()));
        QTRY_COMPARE(m_harness->request("GET", "/api/notifications", QByteArray(), m_ben->token()).array().first().toObject().value("isRead").toBool(),
                     true);
        QCOMPARE(m_harness->request("GET", "/api/notifications", QByteArray(), m_ben->token()).array().first().toObject().value("messageId").toString(), id);
        // The counters the service sent after the read are the last word.
        QTRY_COMPARE(box.notifications()->unreadCount(), 0);
        for (const messaging::InboxNotification& n : box.notifications()->notifications())
            QVERIFY(n.messageId != id);
    }

    // Scrolled up in the open list: counted, markers set; back at the bottom the newest message
    // is reported and the answer clears the markers; the service's position moved.
    void readPositionFollowsTheBottom()
    {
        messaging::InboxModule& box = inbox(*m_ben);
        messaging::TimelineController& timeline = *m_ben->module->timeline();
        timeline.openChannel(m_x);
        QTRY_VERIFY(!m_ben->module->messagesStore()->isLoading(m_x));
        QTRY_COMPARE(m_ben->client->realtime().joinedChannelId(), m_x);
        timeline.reportViewport(false);
        const QString first = post(*m_ada, m_x, QStringLiteral("one"));
        const QString last = post(*m_ada, m_x, QStringLiteral("two"));
        QTRY_COMPARE(box.unread()->count(m_x), 2);
        QCOMPARE(box.unread()->firstUnreadMessageId(m_x), first);
        QTRY_VERIFY(m_ben->module->messagesStore()->message(m_x, last));
        QVERIFY(box.tracker()->isRecentUnread(last));
        QVERIFY(box.tracker()->startsUnreadStretch(first));
        QVERIFY(!box.tracker()->startsUnreadStretch(last));

        timeline.reportViewport(true);
        QTRY_COMPARE(readState(*m_ben, m_x).value("lastReadMessageId").toString(), last);
        QTRY_COMPARE(box.unread()->lastReadMessageId(m_x), last);
        QCOMPARE(box.unread()->count(m_x), 0);
        QCOMPARE(box.unread()->firstUnreadMessageId(m_x), QString());
        QVERIFY(!box.tracker()->isRecentUnread(last));

        // At the bottom, new messages are read as they come: no count, the position follows.
        const QString live = post(*m_ada, m_x, QStringLiteral("three"));
        QTRY_COMPARE(readState(*m_ben, m_x).value("lastReadMessageId").toString(), live);
        QCOMPARE(box.unread()->count(m_x), 0);
        timeline.closeChannel();
    }

    // Opening an entry reads it and goes to its channel with a jump to the message.
    void openingANotificationJumpsToItsMessage()
    {
        messaging::InboxModule& box = inbox(*m_ben);
        const QString id = post(*m_ada, m_y, QStringLiteral("<@%1> look").arg(m_ben->userId()));
        QTRY_COMPARE(box.notifications()->unreadCount(), 1);
        QCOMPARE(box.notifications()->notifications().first().messageId, id);
        box.centre()->setOpen(true);
        box.centre()->openNotification(box.notifications()->notifications().first().id);
        QVERIFY(!box.centre()->isOpen());
        QCOMPARE(box.notifications()->unreadCount(), 0);
        QTRY_COMPARE(m_ben->store().activeChannelId(), m_y);
        const auto jump = m_ben->module->messagesStore()->pendingJumpTarget();
        QVERIFY(jump);
        QCOMPARE(jump->messageId, id);
        QCOMPARE(jump->source, QStringLiteral("notification"));
        QTRY_COMPARE(serviceUnread(*m_ben), 0);
        QCOMPARE(box.unread()->count(m_y), 0); // selecting the channel cleared it
        m_ben->module->messagesStore()->clearPendingJumpTarget();
    }

    // A new client for the same account: the counts come from the service, not from memory.
    void countsComeBackFromTheServiceAfterARestart()
    {
        post(*m_ada, m_y, QStringLiteral("<@%1> after").arg(m_ben->userId()));
        post(*m_ada, m_y, QStringLiteral("more"));
        QTRY_COMPARE(serviceUnread(*m_ben), 1);

        test::TestClient fresh(core::ServiceConfig{QUrl(m_harness->origin()), QUrl(m_harness->origin())});
        fresh->i18n()->setPreference(QStringLiteral("en"));
        messaging::MessagingModule* module = messaging::installModule(*fresh);
        fresh->session().setAuth(m_ben->pair);
        auto* box = fresh->findChild<messaging::InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(box->homeBadge(), QString());
        fresh->page()->enter();
        QTRY_VERIFY(!fresh->page()->loading());
        QTRY_COMPARE(module->store()->activeServerId(), m_serverId);
        QTRY_COMPARE(box->unread()->count(m_y), 2);
        QCOMPARE(box->notifications()->unreadCount(), 1);
        QCOMPARE(box->notifications()->channelTagCount(m_y), 1);
        QCOMPARE(box->homeBadge(), QStringLiteral("3"));
        fresh->page()->leave();
    }
};

QTEST_MAIN(TestInboxContract)
#include "tst_inboxcontract.moc"
