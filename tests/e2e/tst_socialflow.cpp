// Three signed-in clients against the local service, each with the real friends workspace
// offscreen (inbox, conversation centre, friends panel), driven by clicks and keys.
// Ada finds Ben and sends a friend request; Ben accepts it from his panel; both see it live. Ada
// opens a direct message to Ben before any conversation exists and sends; Ben's inbox shows the
// new conversation first, with the message, and he sees her typing the next one. Ada makes a
// group of the three, renames it, and Cora leaves it; each step shows at the others without a
// reload. Ben blocks Ada: her next message is refused with the service's text and stays in her
// input; once Ben unblocks her it goes out.
#include "../messaging/MessagingTestSupport.h"
#include "../messaging/ViewScreen.h"

#include "FriendsWorkspace.h"

#include <QtQuickTest/quicktest.h>
#include <QSignalSpy>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

const QByteArray kFriendsScene = R"(
import QtQuick
import Velmora.Messaging

Item {
    width: 1280; height: 800
    FriendsView { anchors.fill: parent }
}
)";

struct Screen : test::ViewScreen {
    explicit Screen(SignedIn& user)
        : ViewScreen(user.client.client.get(), kFriendsScene, {1280, 800})
        , user(user)
    {
        // Every toast, as the user read it.
        QObject::connect(user.client->toasts(), &QAbstractItemModel::rowsInserted, user.client->toasts(),
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 toasts.append(this->user.client->toasts()
                                                   ->data(this->user.client->toasts()->index(row), core::ToastStore::MessageRole)
                                                   .toString());
                         });
    }

    messaging::FriendsWorkspace& friends() const { return *user.module->friends(); }

    // Clicks a named item once it shows and the window has laid it out.
    bool press(const QString& name)
    {
        QQuickItem* item = nullptr;
        QDeadlineTimer deadline(15000);
        while (!(item = find(name)) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!item || !QQuickTest::qWaitForPolish(&window))
            return false;
        click(item);
        return true;
    }

    // Focuses a text input by clicking it and types into it.
    bool typeInto(const QString& name, const QString& text)
    {
        window.requestActivate();
        if (!press(name))
            return false;
        QQuickItem* input = find(name);
        QDeadlineTimer deadline(5000);
        while (!input->hasActiveFocus() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
        return input->hasActiveFocus();
    }

    QString textOf(const QString& name) const
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }

    // The inbox rows' conversation ids, top first.
    QStringList inboxOrder() const
    {
        QStringList ids;
        for (const QVariant& row : friends().inbox())
            ids.append(row.toMap().value("id").toString());
        return ids;
    }

    SignedIn& user;
    QStringList toasts;
};

// The composer inside the conversation centre.
QQuickItem* conversationInput(Screen& screen)
{
    QQuickItem* composer = screen.find("conversationComposer");
    return composer ? screen.find("composerInput", composer) : nullptr;
}

// Types into the conversation input; Enter sends when `send` holds.
bool sendInConversation(Screen& screen, const QString& text, bool send = true)
{
    screen.window.requestActivate();
    QQuickItem* input = nullptr;
    QDeadlineTimer deadline(15000);
    while (!(input = conversationInput(screen)) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!input || !QQuickTest::qWaitForPolish(&screen.window))
        return false;
    screen.click(input);
    while (!input->hasActiveFocus() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (QChar c : text)
        QTest::keyClick(&screen.window, c.toLatin1());
    if (send)
        QTest::keyClick(&screen.window, Qt::Key_Return);
    return true;
}

} // namespace

class TestSocialFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void friendsDirectMessagesGroupsAndBlocksAcrossClients()
    {
        Harness harness;
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben");
        SignedIn cora(harness, "cora");
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted && cora.realtimeStarted);
        Screen adaScreen(ada);
        Screen benScreen(ben);
        Screen coraScreen(cora);
        for (Screen* screen : {&adaScreen, &benScreen, &coraScreen}) {
            QVERIFY(screen->root);
            screen->friends().goHome();
            QVERIFY(QTest::qWaitForWindowExposed(&screen->window));
        }

        // Ada finds Ben and asks; the request shows on both sides at once.
        QVERIFY(adaScreen.typeInto("userSearchField", "ben"));
        QVERIFY(adaScreen.press("sendRequest_" + ben.userId()));
        QTRY_VERIFY_WITH_TIMEOUT(adaScreen.find("outgoingRequest_" + ben.userId()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.find("incomingRequest_" + ada.userId()), 15000);

        // Ben accepts; both lists show the friend.
        QVERIFY(benScreen.press("acceptRequest_" + ada.userId()));
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.find("friend_" + ada.userId()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(adaScreen.find("friend_" + ben.userId()), 15000);
        QTRY_VERIFY(!adaScreen.find("outgoingRequest_" + ben.userId()));

        // Ada opens a direct message with Ben: no conversation exists, the centre is a draft.
        QVERIFY(ada.module->friends()->conversationsStore()->summaries().isEmpty());
        QVERIFY(adaScreen.press("friend_" + ben.userId()));
        QTRY_VERIFY(adaScreen.find("pendingContactCard"));
        QCOMPARE(adaScreen.textOf("conversationTitle"), QStringLiteral("ben"));
        QVERIFY(sendInConversation(adaScreen, "hello ben"));
        QTRY_VERIFY_WITH_TIMEOUT(!adaScreen.friends().openConversationId().isEmpty(), 15000);
        const QString directId = adaScreen.friends().openConversationId();
        QTRY_COMPARE(ada.module->friends()->conversationsStore()->messages()->messagesFor(directId).size(), 1);
        QTRY_VERIFY(!adaScreen.find("pendingContactCard"));
        QCOMPARE(conversationInput(adaScreen)->property("text").toString(), QString());

        // Ben's inbox shows it first, with the message as its last line.
        QTRY_COMPARE_WITH_TIMEOUT(benScreen.inboxOrder().value(0), directId, 15000);
        QTRY_COMPARE(benScreen.textOf("inboxLastLine_" + directId), QStringLiteral("ada: hello ben"));
        QVERIFY(benScreen.press("inboxItem_" + directId));
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.countNamed("messageContent_" + ada.module->friends()
                                                                             ->conversationsStore()
                                                                             ->messages()
                                                                             ->messagesFor(directId)
                                                                             .first()
                                                                             .id)
                                     == 1,
                                 15000);

        // Ada writes again: Ben reads that she is typing, then the message.
        QVERIFY(sendInConversation(adaScreen, "see you", false));
        QTRY_COMPARE_WITH_TIMEOUT(benScreen.textOf("typingLine"), ben.client->i18n()->translate("typing.one", QVariantMap{{"name", "ada"}}), 15000);
        QTest::keyClick(&adaScreen.window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(ben.module->friends()->timeline()->model()->rowCount(), 2, 15000);

        // Cora becomes Ada's friend (service steps), then Ada makes a group of the three.
        const QString request = harness.request("POST", "/api/friends/requests", QJsonObject{{"targetUserId", cora.userId()}}, ada.token())
                                    .json().value("friendshipId").toString();
        QVERIFY(!request.isEmpty());
        QCOMPARE(harness.request("POST", "/api/friends/requests/" + request + "/accept", QByteArray(), cora.token()).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(adaScreen.find("friend_" + cora.userId()), 15000);
        QVERIFY(adaScreen.press("createGroupButton"));
        QVERIFY(adaScreen.press("groupCandidate_" + ben.userId()));
        QVERIFY(adaScreen.press("groupCandidate_" + cora.userId()));
        QVERIFY(adaScreen.press("groupPickerConfirm"));
        QTRY_VERIFY_WITH_TIMEOUT(!adaScreen.find("groupPickerConfirm"), 15000);
        QTRY_VERIFY(adaScreen.friends().openConversation().value("isGroup").toBool());
        const QString groupId = adaScreen.friends().openConversationId();
        for (Screen* other : {&benScreen, &coraScreen})
            QTRY_VERIFY_WITH_TIMEOUT(other->find("inboxItem_" + groupId), 15000);
        // Unnamed: the members' names.
        QStringList names = benScreen.textOf("inboxTitle_" + groupId).split(", ");
        names.sort();
        QCOMPARE(names, (QStringList{"ada", "ben", "cora"}));

        // Ada renames it; Ben and Cora see the new name live.
        QVERIFY(adaScreen.press("renameGroupButton"));
        QTRY_VERIFY(adaScreen.find("renameField"));
        QQuickItem* nameField = adaScreen.find("renameField");
        QTRY_VERIFY(nameField->hasActiveFocus());
        for (QChar c : QStringLiteral("Crew"))
            QTest::keyClick(&adaScreen.window, c.toLatin1());
        QVERIFY(adaScreen.press("renameSubmitButton"));
        QTRY_COMPARE_WITH_TIMEOUT(adaScreen.textOf("conversationTitle"), QStringLiteral("Crew"), 15000);
        for (Screen* other : {&benScreen, &coraScreen})
            QTRY_COMPARE_WITH_TIMEOUT(other->textOf("inboxTitle_" + groupId), QStringLiteral("Crew"), 15000);

        // Cora opens the group and leaves it: it goes from his inbox, and Ada and Ben see two members.
        QVERIFY(coraScreen.press("inboxItem_" + groupId));
        QTRY_COMPARE(coraScreen.friends().openConversationId(), groupId);
        QVERIFY(coraScreen.press("leaveGroupButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!coraScreen.find("inboxItem_" + groupId), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(adaScreen.textOf("conversationSubtitle"),
                                  ada.client->i18n()->translate("social.conversationCenter.groupSubtitle", QVariantMap{{"count", 2}}), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(ben.module->friends()->conversationsStore()->summary(groupId)->members.size(), 2, 15000);

        // Ben blocks Ada from his panel (she is the person of the open direct conversation).
        QVERIFY(benScreen.press("inboxItem_" + directId));
        QVERIFY(benScreen.press("blockPersonButton"));
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.find("unblockPersonButton"), 15000);

        // Ada's next message is refused with the service's text and stays in her input.
        QVERIFY(adaScreen.press("inboxItem_" + directId));
        QTRY_COMPARE(adaScreen.friends().openConversationId(), directId);
        QSignalSpy finished(ada.module->friends()->composer(), &messaging::Composer::sendFinished);
        QVERIFY(sendInConversation(adaScreen, "are you there"));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.takeFirst().first().toBool(), false);
        QTRY_VERIFY(adaScreen.toasts.contains(ada.client->i18n()->translate("errors.api.messages.direct_message_blocked")));
        QCOMPARE(conversationInput(adaScreen)->property("text").toString(), QStringLiteral("are you there"));
        QCOMPARE(ada.module->friends()->conversationsStore()->messages()->messagesFor(directId).size(), 2);

        // Ben unblocks her; the kept draft goes out with Enter and reaches him.
        QVERIFY(benScreen.press("unblockPersonButton"));
        QTRY_VERIFY_WITH_TIMEOUT(benScreen.find("blockPersonButton"), 15000);
        adaScreen.window.requestActivate();
        adaScreen.click(conversationInput(adaScreen));
        QTRY_VERIFY(conversationInput(adaScreen)->hasActiveFocus());
        QTest::keyClick(&adaScreen.window, Qt::Key_Return);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.takeFirst().first().toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(ben.module->friends()->conversationsStore()->messages()->messagesFor(directId).size(), 3, 15000);
        QCOMPARE(ben.module->friends()->conversationsStore()->messages()->messagesFor(directId).last().content,
                 QStringLiteral("are you there"));
    }
};

QTEST_MAIN(TestSocialFlow)
#include "tst_socialflow.moc"
