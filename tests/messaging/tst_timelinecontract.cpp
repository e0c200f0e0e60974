// The timeline controller against the local service: the newest page and older pages (never two
// requests at once), a jump to a message and a jump the service cannot resolve, live hub events
// (a known id changes nothing), and the message actions with their service-side effects.
#include "MessagingTestSupport.h"

#include "Database.h"

#include <QSignalSpy>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// Counts the client's requests whose path ends with `suffix`.
struct RequestCounter {
    RequestCounter(SignedIn& user, const QString& suffix)
    {
        QObject::connect(user.client->apiClient().network(), &QNetworkAccessManager::finished, &context,
                         [this, suffix](QNetworkReply* reply) {
                             if (reply->url().path().endsWith(suffix))
                                 ++count;
                         });
    }
    QObject context;
    int count = 0;
};

} // namespace

class TestTimelineContract : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<SignedIn> m_owner;
    std::unique_ptr<SignedIn> m_member;
    QString m_serverId;
    QString m_channelId;
    QStringList m_ids; // oldest first

    QJsonObject send(SignedIn& who, const QString& content)
    {
        return m_harness
            ->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_channelId),
                      QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                      who.token())
            .json();
    }
    messaging::TimelineController& timeline(SignedIn& who) { return *who.module->timeline(); }
    messaging::MessagesStore& messages(SignedIn& who) { return *who.module->messagesStore(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness = std::make_unique<Harness>();
        QVERIFY(m_harness->started());
        m_owner = std::make_unique<SignedIn>(*m_harness, "pageowner");
        m_member = std::make_unique<SignedIn>(*m_harness, "pagemember");
        QVERIFY(m_owner->realtimeStarted && m_member->realtimeStarted);
        m_serverId = m_harness->request("POST", "/api/servers", QJsonObject{{"name", "Paging"}}, m_owner->token()).json().value("id").toString();
        test::inviteAndJoin(*m_harness, m_serverId, m_owner->token(), m_member->token());
        for (SignedIn* user : {m_owner.get(), m_member.get()})
            QVERIFY(test::openServer(*m_harness, *user, m_serverId));
        m_channelId = m_owner->store().activeTextChannelId();
        QVERIFY(!m_channelId.isEmpty());
        for (int i = 0; i < 60; ++i)
            m_ids.append(send(*m_owner, QStringLiteral("history %1").arg(i)).value("id").toString());
    }

    void newestPageThenOlderPageOnce()
    {
        RequestCounter pages(*m_member, "/messages");
        timeline(*m_member).openChannel(m_channelId);
        QTRY_COMPARE(m_member->client->realtime().joinedChannelId(), m_channelId);
        QTRY_VERIFY(!messages(*m_member).isLoading(m_channelId));
        auto* model = timeline(*m_member).model();
        QCOMPARE(model->rowCount(), 50);
        QCOMPARE(model->firstMessageId(), m_ids.at(10));
        QVERIFY(model->hasMore());

        QSignalSpy prepended(model, &messaging::TimelineModel::prepended);
        QVERIFY(timeline(*m_member).loadOlder());
        QVERIFY(!timeline(*m_member).loadOlder()); // still loading
        QTRY_COMPARE(prepended.size(), 1);
        QCOMPARE(prepended.first().first().toInt(), 10);
        QCOMPARE(model->rowCount(), 60);
        QCOMPARE(model->firstMessageId(), m_ids.first());
        QVERIFY(!model->hasMore());
        QVERIFY(!timeline(*m_member).loadOlder()); // nothing older
        QCOMPARE(pages.count, 2);
    }

    void liveEventsAndKnownIds()
    {
        auto* model = timeline(*m_member).model();
        const int before = model->rowCount();
        const QJsonObject sent = send(*m_owner, QStringLiteral("live"));
        QTRY_COMPARE(model->rowCount(), before + 1);
        QCOMPARE(model->lastMessageId(), sent.value("id").toString());
        // The same NewMessage again, even with other content, changes nothing.
        QJsonObject again = sent;
        again.insert("content", "tampered");
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        m_member->client->realtimeHandlers().dispatch("NewMessage", again);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(messages(*m_member).message(m_channelId, sent.value("id").toString())->content, QStringLiteral("live"));
        // A malformed event is dropped.
        m_member->client->realtimeHandlers().dispatch("NewMessage", QJsonObject{{"content", "no ids"}});
        QCOMPARE(model->rowCount(), before + 1);

        // A deletion in a channel never opened changes nothing visible.
        m_member->client->realtimeHandlers().dispatch("MessageDeleted", QJsonObject{{"channelId", "elsewhere"}, {"messageId", sent.value("id")}});
        QCOMPARE(model->rowCount(), before + 1);
        m_harness->request("DELETE", QStringLiteral("/api/channels/%1/messages/%2").arg(m_channelId, sent.value("id").toString()),
                           QByteArray(), m_owner->token());
        QTRY_COMPARE(model->rowCount(), before);
    }

    void jumpCentresOnTheTargetOrFallsBack()
    {
        messaging::MessagesStore& store = messages(*m_member);
        auto* model = timeline(*m_member).model();
        store.queueJumpTarget({m_serverId, m_channelId, m_ids.at(30), "reply"});
        QTRY_COMPARE(store.highlightedMessageId(), m_ids.at(30));
        QVERIFY(!store.pendingJumpTarget());
        QCOMPARE(model->rowCount(), 51); // 25 before, the target, 25 after
        QCOMPARE(model->firstMessageId(), m_ids.at(5));
        QVERIFY(model->hasMore());

        store.setHighlightedMessageId({});
        store.queueJumpTarget({m_serverId, m_channelId, "missing-message", "reply"});
        QTRY_VERIFY(!store.pendingJumpTarget());
        QTRY_VERIFY(!store.isLoading(m_channelId));
        QCOMPARE(store.highlightedMessageId(), QString());
        QCOMPARE(model->lastMessageId(), m_ids.last());
        QCOMPARE(model->rowCount(), 50);
    }

    void actions()
    {
        messaging::TimelineController& memberTimeline = timeline(*m_member);
        messaging::TimelineController& ownerTimeline = timeline(*m_owner);
        ownerTimeline.openChannel(m_channelId);
        QTRY_VERIFY(!messages(*m_owner).isLoading(m_channelId));
        const QString mine = send(*m_member, QStringLiteral("mine")).value("id").toString();
        QTRY_VERIFY(messages(*m_member).message(m_channelId, mine));
        QTRY_VERIFY(messages(*m_owner).message(m_channelId, mine));

        // Editing without a change sends nothing; a change arrives for both.
        RequestCounter edits(*m_member, "/messages/" + mine);
        QSignalSpy finished(&memberTimeline, &messaging::TimelineController::editFinished);
        QVERIFY(!memberTimeline.saveEdit(mine, "mine  "));
        QCOMPARE(edits.count, 0);
        QVERIFY(memberTimeline.saveEdit(mine, "mine, edited"));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.last().at(1).toBool(), true);
        QTRY_COMPARE(messages(*m_owner).message(m_channelId, mine)->content, QStringLiteral("mine, edited"));
        QVERIFY(!messages(*m_owner).message(m_channelId, mine)->editedAt.isEmpty());

        // Reporting with an empty reason sends null; a second report is "already sent".
        core::ToastStore* toasts = m_owner->client->toasts();
        auto lastToast = [toasts] {
            return toasts->data(toasts->index(toasts->rowCount() - 1), core::ToastStore::MessageRole).toString();
        };
        auto text = [this](const char* key) { return m_owner->client->i18n()->translate(QString::fromLatin1(key)); };
        QSignalSpy toasted(toasts, &QAbstractItemModel::rowsInserted);
        ownerTimeline.reportMessage(mine, "   ");
        QTRY_COMPARE(toasted.size(), 1);
        QCOMPARE(lastToast(), text("chat.reportSent"));
        QVERIFY(m_harness->server().services().db->scalar(
            "SELECT reason IS NULL FROM message_reports WHERE message_id = ? AND reporter_id = ?", {mine, m_owner->userId()}).toBool());
        ownerTimeline.reportMessage(mine, "again");
        QTRY_COMPARE(toasted.size(), 2);
        QCOMPARE(lastToast(), text("chat.reportAlreadySent"));

        // Pinning needs ManageMessages: the member has no pin action and the owner does.
        QVERIFY(!memberTimeline.canManageMessages());
        QVERIFY(ownerTimeline.canManageMessages());
        ownerTimeline.togglePin(mine);
        QVERIFY(ownerTimeline.busyMessageIds().contains(mine));
        ownerTimeline.togglePin(mine); // one request at a time per row
        QTRY_COMPARE(toasted.size(), 3); // the answer; the hub's MessageUpdated may come first
        QCOMPARE(lastToast(), text("chat.pinned"));
        QVERIFY(!ownerTimeline.busyMessageIds().contains(mine));
        QVERIFY(!messages(*m_owner).message(m_channelId, mine)->pinnedAt.isEmpty());
        QTRY_VERIFY(!messages(*m_member).message(m_channelId, mine)->pinnedAt.isEmpty());
        QCOMPARE(m_harness->request("GET", "/api/channels/" + m_channelId + "/pins", QByteArray(), m_owner->token()).array().size(), 1);
        ownerTimeline.togglePin(mine);
        QTRY_VERIFY(messages(*m_owner).message(m_channelId, mine)->pinnedAt.isEmpty());

        // The author deletes.
        memberTimeline.deleteMessage(mine);
        QTRY_VERIFY(!messages(*m_owner).message(m_channelId, mine));
        QTRY_VERIFY(!messages(*m_member).message(m_channelId, mine));
    }

    void signOutEmptiesTheStore()
    {
        QVERIFY(!messages(*m_owner).messagesFor(m_channelId).isEmpty());
        m_owner->client->logout();
        QTRY_VERIFY(messages(*m_owner).messagesFor(m_channelId).isEmpty());
        QCOMPARE(timeline(*m_owner).channelId(), QString());
    }

    void cleanupTestCase()
    {
        m_member.reset();
        m_owner.reset();
        m_harness.reset();
    }
};

QTEST_MAIN(TestTimelineContract)
#include "tst_timelinecontract.moc"
