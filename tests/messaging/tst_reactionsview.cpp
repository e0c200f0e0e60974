// Reactions, search and pins in the channel view, two clients against the local service: one
// reacts with a Unicode and a custom emoji through the picker and the other sees both counts
// live; the other's own toggle comes back; who may not manage reactions gets no clearing and the
// service refuses it. A word found among many messages jumps to its message with the highlight;
// a pin made from the row shows in the open pins panel and is removed from there.
#include "ChannelScreen.h"
#include "MessageReactions.h"

#include <QHttpMultiPart>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;
using Screen = test::ChannelScreen;

namespace {

// Image bytes sent as the file part of every custom emoji upload; the upload session is told their
// length through the "size" field.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
// Two clients and the service share a loaded machine: every wait is generous.
constexpr int kWait = 20000;
// A UTF-8 sequence that serves as the Unicode picker cell suffix and as the reaction key, so
// picker, pill and count object names are built from the same string.
const QString kThumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D");

// Posts through the REST API as author, with no reply target and no attachments, and returns the
// new message id; if the response has no "id", the result is an empty string.
QString post(Harness& harness, const QString& channelId, const SignedIn& author, const QString& content)
{
    return harness.request("POST", "/api/channels/" + channelId + "/messages",
                           QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                           author.token()).json().value("id").toString();
}

// An emoji of the server made through its upload session and the presigned form.
QJsonObject createEmoji(Harness& harness, const QString& serverId, const SignedIn& owner, const QString& name)
{
    // The session reply supplies the form fields, the upload URL and the object key that are used
    // below.
    const QJsonObject session = harness.request("POST", "/api/servers/" + serverId + "/emojis/upload-session",
                                                QJsonObject{{"fileName", name + ".png"}, {"contentType", "image/png"}, {"size", kPng.size()}},
                                                owner.token()).json();
    // Allocated on the heap because the network post reads it while the upload runs; it is
    // reparented to the reply so it is freed along with the reply.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QJsonObject fields = session.value("fields").toObject();
    // Each field from the session becomes its own text part, and all of them are appended before
    // the file part.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toString().toUtf8());
        multipart->append(part);
    }
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"e.png\""));
    file.setBody(kPng);
    multipart->append(file);
    // A local manager is enough because the function blocks on the finished signal before it
    // returns.
    QNetworkAccessManager network;
    QNetworkReply* reply = network.post(QNetworkRequest(QUrl(session.value("uploadUrl").toString())), multipart);
    multipart->setParent(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The result of the wait is not checked here; the caller checks the emoji id that the final
    // request returns.
    finished.wait(10000);
    // Deferred deletion also removes the multipart, which is now the reply's child.
    reply->deleteLater();
    // Registers the emoji under name with the uploaded object key; callers read "id" from the
    // returned object.
    return harness.request("POST", "/api/servers/" + serverId + "/emojis",
                           QJsonObject{{"name", name}, {"objectKey", session.value("objectKey")}, {"isAnimated", false}}, owner.token())
        .json();
}

// Sends one key click per byte to the screen's window, so keys reach the window only while it is
// the active one.
void typeText(Screen& screen, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(&screen.window, *c);
}

// Returns an empty string while no count item exists, so a retried comparison against "1" keeps
// polling until the pill appears.
QString countText(Screen& screen, const QString& messageId, const QString& key)
{
    QQuickItem* item = screen.find("reactionCount_" + messageId + "_" + key);
    return item ? item->property("text").toString() : QString();
}

} // namespace

class TestReactionsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks that a reaction made by one client reaches the other live, and that reaction
    // management depends on permissions in both the UI and the service.
    void twoClientsReact()
    {
        Harness harness;
        SignedIn owner(harness, "rvowner");
        SignedIn member(harness, "rvmember");
        // Both realtime connections must be running; otherwise the other screen could only show
        // reactions after a reload.
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Reacts"}}, owner.token()).json().value("id").toString();
        // The member joins through an invite, so he opens the same server and sees the same
        // default channel.
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        // Custom reactions are keyed by this id, not by the emoji's name, in the count and pill
        // object names.
        const QString emojiId = createEmoji(harness, serverId, owner, "blobwave").value("id").toString();
        QVERIFY(!emojiId.isEmpty());
        QVERIFY(test::openServer(harness, owner, serverId));
        QVERIFY(test::openServer(harness, member, serverId));
        const QString channelId = owner.store().activeTextChannelId();
        // The member writes the message, so the owner reacts to someone else's message.
        const QString messageId = post(harness, channelId, member, "react to this");

        Screen ownerScreen(owner);
        Screen memberScreen(member);
        QVERIFY(ownerScreen.root && memberScreen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&ownerScreen.window));
        QVERIFY(QTest::qWaitForWindowExposed(&memberScreen.window));
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("message_" + messageId), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(memberScreen.find("message_" + messageId), kWait);
        // Waits until the member listens on the channel; otherwise the owner's reactions could be
        // broadcast before the member is subscribed.
        QTRY_COMPARE_WITH_TIMEOUT(member.client->realtime().joinedChannelId(), channelId, kWait);

        // The owner reacts through the hover action's picker, once with each kind of emoji.
        auto react = [&](const QString& cellName, const char* search) {
            // Hovering the row is what reveals its react button.
            QTest::mouseMove(&ownerScreen.window, ownerScreen.centre(ownerScreen.find("message_" + messageId)));
            QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("reactButton_" + messageId), kWait);
            ownerScreen.click(ownerScreen.find("reactButton_" + messageId));
            QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("emojiPickerSearch"), kWait);
            // An empty search string skips typing, and the cell is picked from the unfiltered
            // picker.
            if (*search) {
                // The server's emojis sit under the Unicode ones: the search narrows to them.
                // Keys go to the active window (two are open).
                ownerScreen.window.requestActivate();
                QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.window.isActive(), kWait);
                ownerScreen.click(ownerScreen.find("emojiPickerSearch"));
                typeText(ownerScreen, search);
                // The Unicode section disappearing shows that the filter has been applied before
                // the cell is looked up.
                QTRY_VERIFY_WITH_TIMEOUT(!ownerScreen.find("emojiPickerUnicode"), kWait);
            }
            QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find(cellName), kWait);
            // Waiting for polish gives the cell its final geometry before it is clicked at its
            // centre.
            QQuickTest::qWaitForPolish(&ownerScreen.window);
            ownerScreen.click(ownerScreen.find(cellName));
            // The search field vanishing shows the picker has closed, so the next call starts from
            // a closed picker.
            QTRY_VERIFY_WITH_TIMEOUT(!ownerScreen.find("emojiPickerSearch"), kWait);
        };
        react("pickEmoji_" + kThumbsUp, "");
        QTRY_COMPARE_WITH_TIMEOUT(countText(ownerScreen, messageId, kThumbsUp), QStringLiteral("1"), kWait);
        react("pickCustomEmoji_blobwave", "blob");
        QTRY_COMPARE_WITH_TIMEOUT(countText(ownerScreen, messageId, emojiId), QStringLiteral("1"), kWait);
        // The "currentUser" state marks a pill as holding the viewer's own reaction.
        QCOMPARE(ownerScreen.find("reactionPill_" + messageId + "_" + kThumbsUp)->state(), QStringLiteral("currentUser"));

        // The member sees both live, neither marked as his.
        QTRY_COMPARE_WITH_TIMEOUT(countText(memberScreen, messageId, kThumbsUp), QStringLiteral("1"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countText(memberScreen, messageId, emojiId), QStringLiteral("1"), kWait);
        QQuickItem* memberPill = memberScreen.find("reactionPill_" + messageId + "_" + kThumbsUp);
        QCOMPARE(memberPill->state(), QString());

        // He joins the thumbs up and takes it back; the owner follows.
        QQuickTest::qWaitForPolish(&memberScreen.window);
        // The member's click adds his reaction to the existing one, so the owner's count goes from
        // 1 to 2.
        memberScreen.click(memberScreen.find("reactionPill_" + messageId + "_" + kThumbsUp));
        QTRY_COMPARE_WITH_TIMEOUT(countText(ownerScreen, messageId, kThumbsUp), QStringLiteral("2"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(memberScreen.find("reactionPill_" + messageId + "_" + kThumbsUp)->state(), QStringLiteral("currentUser"), kWait);
        // Waits until no toggle is still in flight, so the second click removes the reaction
        // instead of landing on a pending one.
        QTRY_VERIFY_WITH_TIMEOUT(member.module->timeline()->reactions()->pendingKeys().isEmpty(), kWait);
        QQuickTest::qWaitForPolish(&memberScreen.window);
        // The second click withdraws his reaction, and both screens fall back to 1.
        memberScreen.click(memberScreen.find("reactionPill_" + messageId + "_" + kThumbsUp));
        QTRY_COMPARE_WITH_TIMEOUT(countText(ownerScreen, messageId, kThumbsUp), QStringLiteral("1"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countText(memberScreen, messageId, kThumbsUp), QStringLiteral("1"), kWait);

        // The member cannot clear others' reactions: no such action in the details, and the
        // service refuses it all the same.
        memberScreen.click(memberScreen.find("reactionDetails_" + messageId + "_" + kThumbsUp));
        // The details list names the owner as a reactor, so the list is open before the missing
        // actions are checked.
        QTRY_VERIFY_WITH_TIMEOUT(memberScreen.find("reactionUser_" + owner.userId()), kWait);
        QVERIFY(!memberScreen.find("reactionClearAll"));
        QVERIFY(!memberScreen.find("reactionRemoveUser_" + owner.userId()));
        // The service is asked directly, without the UI, to clear every reaction on the message.
        QCOMPARE(harness.request("DELETE", "/api/channels/" + channelId + "/messages/" + messageId + "/reactions", QByteArray(), member.token()).status,
                 403);
        // The owner may: clearing empties the tray on both screens.
        ownerScreen.click(ownerScreen.find("reactionDetails_" + messageId + "_" + emojiId));
        // The owner opens the details of the custom emoji, and the clear action applies to the
        // whole message.
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("reactionClearAll"), kWait);
        ownerScreen.click(ownerScreen.find("reactionClearAll"));
        QTRY_VERIFY_WITH_TIMEOUT(!memberScreen.find("reactionPill_" + messageId + "_" + emojiId), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!ownerScreen.find("reactionUsers"), kWait);
        // The thumbs-up pill is gone too, which shows that clearing removes every emoji and not
        // only the one whose details were open.
        QVERIFY(!ownerScreen.find("reactionPill_" + messageId + "_" + kThumbsUp));
    }

    // Checks that search reaches a message far behind the newest one, and that a pin made from a
    // row follows into and out of the pins panel.
    void searchJumpsAndPinsFollow()
    {
        Harness harness;
        SignedIn owner(harness, "svowner");
        QVERIFY(owner.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Search"}}, owner.token()).json().value("id").toString();
        QVERIFY(test::openServer(harness, owner, serverId));
        const QString channelId = owner.store().activeTextChannelId();
        // The needle is posted first, so it ends up 71 messages behind the newest.
        const QString needle = post(harness, channelId, owner, "the haystack hides a needle here");
        for (int i = 0; i < 70; ++i)
            post(harness, channelId, owner, QStringLiteral("filler %1").arg(i));
        const QString newest = post(harness, channelId, owner, "newest message");

        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        // The newest message appearing shows the initial page has loaded before searching.
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("message_" + newest), kWait);

        screen.click(screen.find("channelSearchField"));
        // With only "ne" typed, the panel opens but asks for more detail instead of showing
        // results.
        typeText(screen, "ne");
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("searchPanel"), kWait);
        QCOMPARE(screen.find("searchPanelState")->property("text").toString(),
                 QStringLiteral("The search panel is ready. Add a little more detail to see results."));
        // "ne" plus "edle" spells "needle", which appears only in the first message; "newest
        // message" and the fillers do not contain it, so exactly one result is expected.
        typeText(screen, "edle");
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("searchResult_" + needle), kWait);
        QCOMPARE(owner.module->search()->results().size(), 1);
        QQuickTest::qWaitForPolish(&screen.window);
        // Picking the result brings the old message into the view, highlights it and closes the
        // search panel.
        screen.click(screen.find("searchResult_" + needle));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("message_" + needle), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(owner.module->messagesStore()->highlightedMessageId(), needle, kWait);
        QVERIFY(!screen.find("searchPanel"));

        // Pins: the panel open, a pin from the row shows up, and goes when unpinned from the panel.
        screen.click(screen.find("pinsButton"));
        // The pins panel stays open while the pin is made, so its list has to update live.
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("pinsPanel"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(screen.find("pinsState")->property("text").toString(), QStringLiteral("There are no pinned messages in this channel yet."), kWait);
        // Hovering reveals the row's pin button while the panel is still shown.
        QTest::mouseMove(&screen.window, screen.centre(screen.find("message_" + needle)));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("pinButton_" + needle), kWait);
        screen.click(screen.find("pinButton_" + needle));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("pinnedMessage_" + needle), kWait);
        QQuickTest::qWaitForPolish(&screen.window);
        screen.click(screen.find("unpin_" + needle));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.find("pinnedMessage_" + needle), kWait);
        // The service's pin list is also empty, so the UI state and the stored state agree.
        QCOMPARE(harness.request("GET", "/api/channels/" + channelId + "/pins", QByteArray(), owner.token()).array().size(), 0);
    }
};

// The test shows real windows, so it needs a GUI event loop.
QTEST_MAIN(TestReactionsView)
#include "tst_reactionsview.moc"
