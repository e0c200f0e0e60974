// The timeline controller against the local service: the newest page and older pages (never two
// requests at once), a jump to a message and a jump the service cannot resolve, answers that
// arrive after the list or the channel changed, live hub events (a known id changes nothing), and
// the message actions with their service-side effects.
#include "MessagingTestSupport.h"

#include "Database.h"
#include "HoldingProxy.h"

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

// Tells when the client has dealt with the answer to a request whose address contains `pattern`:
// the API client releases a reply only after its answer went through every continuation.
struct AnswerWatch {
    AnswerWatch(SignedIn& user, const QByteArray& pattern)
    {
        QObject::connect(user.client->apiClient().network(), &QNetworkAccessManager::finished, &context,
                         [this, pattern](QNetworkReply* reply) {
                             if (reply->url().toEncoded().contains(pattern))
                                 QObject::connect(reply, &QObject::destroyed, &context, [this] { handled = true; });
                         });
    }
    QObject context;
    bool handled = false;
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
    // A member whose requests pass a proxy that can hold them, and a second channel.
    std::unique_ptr<test::HoldingProxy> m_proxy;
    std::unique_ptr<SignedIn> m_late;
    QString m_otherId;
    QStringList m_otherIds;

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
        // Every store of the client reads message events through JsonFields, so the hub hands
        // them over as parsed by simdjson and no QJsonObject is made of them.
        QVERIFY(!m_member->client->realtimeHandlers().hasJsonHandlers(QStringLiteral("NewMessage")));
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

    // A page, context or newest-page answer held back by a proxy until the list was replaced or
    // another channel opened is dropped: no older page glued before a list that starts elsewhere,
    // no newest page over a jump's context, no highlight set while another channel shows.
    void lateAnswersAreDropped_data()
    {
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QString>("ask");     // older, jump or reload, in the first channel
        QTest::addColumn<QString>("then");    // "jump N" in the first channel, or "other": the second channel opens
        QTest::addColumn<QString>("firstId"); // then the list shows: its first message and row count
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("highlight");

        QTest::newRow("older page after a jump") << QByteArray("/messages?before=") << "older" << "jump 40" << "15" << 45 << "40";
        QTest::newRow("jump after another channel opened") << QByteArray("/context?") << "jump" << "other" << "other" << 3 << "";
        QTest::newRow("reload after a jump") << QByteArray("/messages?limit=") << "reload" << "jump 20" << "0" << 46 << "20";
    }

    void lateAnswersAreDropped()
    {
        QFETCH(QByteArray, held);
        QFETCH(QString, ask);
        QFETCH(QString, then);
        QFETCH(QString, firstId);
        QFETCH(int, rows);
        QFETCH(QString, highlight);

        if (!m_late) {
            m_proxy = std::make_unique<test::HoldingProxy>(m_harness->origin());
            m_late = std::make_unique<SignedIn>(*m_harness, "pagelate", nullptr, m_proxy->origin());
            QVERIFY(m_late->realtimeStarted);
            test::inviteAndJoin(*m_harness, m_serverId, m_owner->token(), m_late->token());
            const QJsonObject other = m_harness->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                                         QJsonObject{{"name", "elsewhere"}, {"type", "text"}}, m_owner->token()).json();
            m_otherId = other.value("id").toString();
            QVERIFY(!m_otherId.isEmpty());
            for (int i = 0; i < 3; ++i)
                m_otherIds.append(m_harness->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_otherId),
                                                     QJsonObject{{"content", QStringLiteral("other %1").arg(i)},
                                                                 {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                                     m_owner->token()).json().value("id").toString());
            QVERIFY(test::openServer(*m_harness, *m_late, m_serverId));
        }
        messaging::TimelineController& late = timeline(*m_late);
        messaging::MessagesStore& store = messages(*m_late);
        auto* model = late.model();
        late.closeChannel();
        late.openChannel(m_channelId);
        QTRY_VERIFY(!store.isLoading(m_channelId));
        QCOMPARE(model->firstMessageId(), m_ids.at(10));
        auto jumpTo = [&](int index) {
            store.queueJumpTarget({m_serverId, m_channelId, m_ids.at(index), "reply"});
            QTRY_COMPARE(store.highlightedMessageId(), m_ids.at(index));
            QVERIFY(!store.isLoading(m_channelId));
        };

        AnswerWatch answer(*m_late, held);
        m_proxy->holdNext(held);
        if (ask == "older")
            QVERIFY(late.loadOlder());
        else if (ask == "jump")
            store.queueJumpTarget({m_serverId, m_channelId, m_ids.at(40), "reply"});
        else
            late.returnToPresent();
        QVERIFY(m_proxy->waitForHeld());

        if (then == "other") {
            late.openChannel(m_otherId);
            QTRY_VERIFY(!store.isLoading(m_otherId));
            QCOMPARE(model->firstMessageId(), m_otherIds.first());
        } else {
            jumpTo(then.section(' ', 1).toInt());
        }
        m_proxy->releaseAll();
        QTRY_VERIFY(answer.handled);

        QCOMPARE(model->firstMessageId(), firstId == "other" ? m_otherIds.first() : m_ids.at(firstId.toInt()));
        QCOMPARE(model->rowCount(), rows);
        QCOMPARE(store.highlightedMessageId(), highlight.isEmpty() ? QString() : m_ids.at(highlight.toInt()));
        QVERIFY(!store.pendingJumpTarget());
        QVERIFY(!store.isLoading(late.channelId()));
        if (highlight.isEmpty())
            QVERIFY(!store.jumpLoading());
        else
            QVERIFY(model->rowOf(store.highlightedMessageId()) >= 0);
        store.setHighlightedMessageId({});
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
        m_late.reset();
        m_proxy.reset();
        m_member.reset();
        m_owner.reset();
        m_harness.reset();
    }
};

QTEST_MAIN(TestTimelineContract)
#include "tst_timelinecontract.moc"
