// The settings dialog's sections and the profile modal in their real views against the local
// service: a PNG chosen in the profile section's picker becomes the user's picture in another
// user's member list and message rows; a file that is no picture is refused before anything is
// sent; the display name and the privacy switch reach the service; a block is removed from the
// list; the own mention preference is shown at once and put back when the service refuses it; the
// language choice retranslates the open views and survives a restart; the profile modal opens from
// a message author and a member card with the server context, keeps a private note, and sends a
// message.
#include "MessagingTestSupport.h"
#include "ViewScreen.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// QML scene shared by every test. The dock's settings request opens the dialog on the section it
// names, and the modal covers the whole window. The object names the tests look up come from these
// components.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging

Item {
    width: 1400; height: 900
    MembersPanel { x: 0; y: 0; width: 260; height: 860 }
    ChannelView { x: 270; y: 0; width: 800; height: 700 }
    UserDock { id: dock; x: 300; y: 820; onSettingsRequested: section => settings.openOn(section) }
    LanguageChoice { x: 1100; y: 20 }
    SettingsDialog { id: settings }
    ProfileModal { anchors.fill: parent }
}
)";

// A small PNG given as base64. It is written to disk as the picture Alice chooses, and it is also
// the first bytes of the oversized file in the 8 MiB row.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// One view of the scene for one signed-in user's client, at 1400 by 900.
struct Screen : test::ViewScreen {
    explicit Screen(SignedIn& user) : ViewScreen(user.client.client.get(), kScene, {1400, 900}) {}
    // Also hidden items (a picture stays hidden until it has loaded).
    QQuickItem* findAny(const QString& name, QQuickItem* from) const
    {
        if (!from)
            return nullptr;
        for (QQuickItem* child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = findAny(name, child))
                return found;
        }
        return nullptr;
    }
    // Returns the placeholder URL "missing:" when the card has no avatar item at all. That keeps
    // it apart from an empty QUrl, which means the item exists with no source.
    QUrl memberPicture(const QString& userId) const
    {
        QQuickItem* image = findAny("memberAvatar", find("memberCard_" + userId));
        return image ? image->property("source").toUrl() : QUrl(QStringLiteral("missing:"));
    }
    // An empty string when the item is not found, so comparisons fail cleanly instead of
    // dereferencing null.
    QString text(const QString& name, QQuickItem* from = nullptr) const
    {
        QQuickItem* item = find(name, from);
        return item ? item->property("text").toString() : QString();
    }
};

// Reads the message text of every row in the user's toast store. The store belongs to the client
// and is not cleared between tests, which is why the tests check with `contains` or compare
// counts.
QStringList toasts(SignedIn& user)
{
    QStringList texts;
    core::ToastStore* store = user.client->toasts();
    for (int row = 0; row < store->rowCount(); ++row)
        texts.append(store->data(store->index(row), core::ToastStore::MessageRole).toString());
    return texts;
}

} // namespace

class TestProfileViews : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Alice and Bob persist across all tests, so the tests share state. Several tests restore what
    // they change (the privacy switch, mentions, the active server, the workspace) so that later
    // tests start from the same place.
    std::unique_ptr<SignedIn> m_alice;
    std::unique_ptr<SignedIn> m_bob;
    QString m_serverId;
    // Ids of the two messages posted in `initTestCase`. Rows and author labels are found by object
    // names built from them.
    QString m_bobMessageId;
    QString m_aliceMessageId;
    // Holds the files written by `writeFile`; it is checked for validity before the first file is
    // written.
    QTemporaryDir m_files;

    // Returns the absolute path of the written file; an existing file of the same name is
    // overwritten.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(m_files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }
    // Clicks the given entry, then waits until the dialog shows a settings section.
    void openSettings(Screen& screen, const QString& entry)
    {
        screen.click(screen.find(entry));
        QTRY_VERIFY(screen.find("settingsSection"));
    }

private Q_SLOTS:
    // Order matters: the harness starts, then both users sign in, then Alice creates the server
    // and Bob joins. Both open it before the messages are posted, so the active channel already
    // exists.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<SignedIn>(*m_h, "alice");
        m_bob = std::make_unique<SignedIn>(*m_h, "bob");
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        m_serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, m_serverId, m_alice->token(), m_bob->token());
        QVERIFY(test::openServer(*m_h, *m_alice, m_serverId));
        QVERIFY(test::openServer(*m_h, *m_bob, m_serverId));
        const QString channelId = m_alice->store().activeTextChannelId();
        QVERIFY(!channelId.isEmpty());
        // Posts as the given user in Alice's active text channel and returns the new message id,
        // which is empty if the response has none.
        auto post = [&](SignedIn& who, const QString& text) {
            return m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId), QJsonObject{{"content", text}}, who.token())
                .json().value("id").toString();
        };
        m_aliceMessageId = post(*m_alice, "hello from alice");
        m_bobMessageId = post(*m_bob, "hello from bob");
        QVERIFY(!m_aliceMessageId.isEmpty() && !m_bobMessageId.isEmpty());
    }

    void avatarChosenInTheDialogReachesTheOtherUser()
    {
        Screen alice(*m_alice);
        Screen bob(*m_bob);
        openSettings(alice, "dockNameArea");
        QQuickItem* section = nullptr;
        QTRY_VERIFY((section = alice.find("profileSettingsSection")));
        // Alice has no avatar yet, so removal starts disabled.
        QVERIFY(!alice.find("removeAvatarButton")->isEnabled());
        alice.click(alice.find("uploadAvatarButton"));
        auto* picker = section->property("avatarPicker").value<QObject*>();
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("visible").toBool());
        // The picker's own file list stands in for the person: the file is chosen, the choice confirmed.
        const QString png = writeFile("me.png", kPng);
        picker->setProperty("currentFolder", QUrl::fromLocalFile(m_files.path()));
        QVERIFY(picker->setProperty("selectedFile", QUrl::fromLocalFile(png)));
        QTRY_COMPARE(picker->property("selectedFile").toUrl(), QUrl::fromLocalFile(png));
        QMetaObject::invokeMethod(picker, "close");
        QMetaObject::invokeMethod(picker, "accepted");

        // Allows up to 15 s for the upload to finish. On failure, the message lists every toast
        // joined by '|' so that an error toast is visible.
        QTRY_VERIFY2_WITH_TIMEOUT(!m_alice->client->auth()->user()->avatarUrl.isEmpty(), qPrintable(toasts(*m_alice).join('|')), 15000);
        const QString url = m_alice->client->auth()->user()->avatarUrl;
        QTRY_VERIFY(toasts(*m_alice).contains("Avatar updated"));
        QTRY_VERIFY(alice.find("removeAvatarButton")->isEnabled());

        // Bob's member list and the message rows of Alice show the picture, loaded.
        QTRY_COMPARE_WITH_TIMEOUT(bob.memberPicture(m_alice->userId()), QUrl(url), 10000);
        // `find` skips hidden items, unlike `findAny`, so this waits until the picture has loaded
        // and is shown.
        QTRY_VERIFY_WITH_TIMEOUT(bob.find("memberAvatar", bob.find("memberCard_" + m_alice->userId())), 10000); // shown once loaded
        QTRY_VERIFY_WITH_TIMEOUT(bob.find("messageAvatar_" + m_aliceMessageId), 10000);
        QCOMPARE(bob.find("messageAvatar_" + m_aliceMessageId)->property("source").toUrl(), QUrl(url));

        // Removed again: Bob's list loses it too.
        alice.click(alice.find("removeAvatarButton"));
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->client->auth()->user()->avatarUrl.isEmpty(), 10000);
        // Compares with an empty QUrl, not "missing:", so the avatar item must still exist, only
        // with no source.
        QTRY_COMPARE_WITH_TIMEOUT(bob.memberPicture(m_alice->userId()), QUrl(), 10000);
        QVERIFY(toasts(*m_alice).contains("Avatar removed"));
    }

    // The first row tests the content, not the name (text in a .png file). The second is a GIF.
    // The third is a valid PNG followed by 8 MiB of zero bytes, so it exceeds the limit only by
    // the PNG's own length.
    void whatIsNoPictureIsRefusedBeforeUpload_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toast");
        QTest::newRow("text named .png") << QByteArray("just text, not an image") << "fake.png" << "Choose a PNG, JPEG or WebP image";
        // The length is passed explicitly because the literal contains NUL bytes, and a plain C
        // string would end at the first one.
        QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13) << "anim.gif" << "Choose a PNG, JPEG or WebP image";
        QTest::newRow("png over 8 MiB") << kPng + QByteArray(8 * 1024 * 1024, '\0') << "huge.png" << "The avatar can be at most 8 MiB";
    }
    void whatIsNoPictureIsRefusedBeforeUpload()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, toast);
        // Counts finished network replies whose URL path contains "avatar"; each refused file must
        // leave this at 0.
        int sessions = 0;
        const auto watch = connect(m_alice->client->apiClient().network(), &QNetworkAccessManager::finished, this,
                                   [&](QNetworkReply* reply) { sessions += reply->url().path().contains("avatar") ? 1 : 0; });
        m_alice->module->profileSettings()->uploadAvatar(QUrl::fromLocalFile(writeFile(name, content)).toString());
        // Checked without waiting, so the refusal and its toast must happen inside the
        // `uploadAvatar` call itself.
        QVERIFY(toasts(*m_alice).contains(toast));
        QVERIFY(!m_alice->module->profileSettings()->avatarBusy());
        // Lets queued events run once before the watch is disconnected.
        QTest::qWait(0);
        disconnect(watch);
        QCOMPARE(sessions, 0);
    }

    void displayNameAndPrivacyReachTheService()
    {
        Screen alice(*m_alice);
        openSettings(alice, "profileButton");
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = alice.find("displayNameField")));
        QCOMPARE(field->property("text").toString(), m_alice->client->auth()->user()->displayName);
        // Blank: the save button stays off.
        field->setProperty("text", "   ");
        QVERIFY(!alice.find("saveProfileButton")->isEnabled());
        // The surrounding spaces must be trimmed, both in the client's user and in what the
        // service stores.
        field->setProperty("text", "  Alice Liddell ");
        alice.click(alice.find("saveProfileButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_alice->client->auth()->user()->displayName, QStringLiteral("Alice Liddell"), 10000);
        QCOMPARE(m_h->request("GET", "/api/users/me", QByteArray(), m_alice->token()).json().value("displayName").toString(), QStringLiteral("Alice Liddell"));
        QTRY_COMPARE(alice.text("userDisplayName"), QStringLiteral("Alice Liddell"));

        // The switch starts on; after being turned off and checked, it is turned on again so the
        // service keeps its default for the remaining tests.
        QVERIFY(alice.find("directMessagesSwitch")->property("checked").toBool());
        alice.click(alice.find("directMessagesSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->client->auth()->user()->allowDirectMessagesFromNonFriends, 10000);
        QTRY_VERIFY(!alice.find("directMessagesSwitch")->property("checked").toBool());
        QCOMPARE(m_h->request("GET", "/api/users/me", QByteArray(), m_alice->token()).json().value("allowDirectMessagesFromNonFriends").toBool(), false);
        QVERIFY(toasts(*m_alice).contains("Direct messages from non-friends were disabled"));
        alice.click(alice.find("directMessagesSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->client->auth()->user()->allowDirectMessagesFromNonFriends, 10000);
    }

    void blockIsRemovedFromTheList()
    {
        // The block is created directly through the API, and the friends overview is reloaded
        // before the view is built, so the blocked row is there from the start.
        m_h->request("POST", "/api/friends/blocks", QJsonObject{{"targetUserId", m_bob->userId()}}, m_alice->token());
        QVERIFY(test::await(m_alice->module->friends()->reloadOverview()));
        Screen alice(*m_alice);
        openSettings(alice, "profileButton");
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = alice.find("blockedUser_" + m_bob->userId())));
        // The empty-list placeholder must not exist while a blocked row is shown.
        QVERIFY(!alice.find("blockedEmpty"));
        alice.click(alice.find("unblockButton", row));
        QTRY_VERIFY_WITH_TIMEOUT(alice.find("blockedEmpty"), 10000);
        QVERIFY(toasts(*m_alice).contains("User block removed"));
        QVERIFY(m_h->request("GET", "/api/friends", QByteArray(), m_alice->token()).json().value("blockedUsers").toArray().isEmpty());
    }

    void mentionPreferenceIsOptimisticAndUndoneOnRefusal()
    {
        Screen bob(*m_bob);
        // Bob's own `mentionsEnabled` for a server from the local store. If Bob is not among the
        // members, the result is true.
        auto ownMentions = [&](const QString& serverId) {
            for (const messaging::ServerMember& m : m_bob->store().members(serverId))
                if (m.userId == m_bob->userId())
                    return m.mentionsEnabled;
            return true;
        };
        bob.click(bob.find("settingsButton"));
        QTRY_VERIFY(bob.find("settingsSection"));
        bob.click(bob.find("settingsNav_server"));
        QQuickItem* toggle = nullptr;
        QTRY_VERIFY((toggle = bob.find("mentionsSwitch")));
        QCOMPARE(bob.text("serverSettingsTitle"), QStringLiteral("Crew"));
        bob.click(toggle);
        // Checked right after the click, with no wait, so the store must change before any reply
        // from the service.
        QVERIFY(!ownMentions(m_serverId)); // at once, before the service answered
        // The service's view of the same flag. A member entry without the field counts as true.
        auto serviceHolds = [&] {
            for (const QJsonValue& m : m_h->request("GET", QStringLiteral("/api/servers/%1/members").arg(m_serverId), QByteArray(), m_bob->token()).array())
                if (m.toObject().value("userId").toString() == m_bob->userId())
                    return m.toObject().value("mentionsEnabled").toBool(true);
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!serviceHolds(), 10000);
        QVERIFY(!ownMentions(m_serverId));
        bob.click(toggle);
        QTRY_VERIFY_WITH_TIMEOUT(ownMentions(m_serverId), 10000);

        // A server the service no longer counts Bob in: the switch flips, then flips back.
        messaging::Server gone;
        gone.id = "gone-server";
        gone.name = "Gone";
        m_bob->store().addServer(gone);
        messaging::ServerMember me;
        me.userId = m_bob->userId();
        me.username = "bob";
        m_bob->store().setMembers(gone.id, {me});
        m_bob->store().setActiveServer(gone.id);
        QTRY_COMPARE(bob.text("serverSettingsTitle"), QStringLiteral("Gone"));
        // Toasts accumulate, so the count taken here is used to detect a new one.
        const int toastsBefore = int(toasts(*m_bob).size());
        bob.click(bob.find("mentionsSwitch"));
        QVERIFY(!ownMentions(gone.id));
        QTRY_VERIFY_WITH_TIMEOUT(ownMentions(gone.id), 10000);
        QVERIFY(toasts(*m_bob).size() > toastsBefore); // the refusal is shown
        QVERIFY(bob.find("mentionsSwitch")->property("checked").toBool());
        // Removing the active server leaves none active, so the dialog must fall back to the
        // profile section and hide the server entry.
        m_bob->store().removeServer(gone.id);
        // Without an active server the section gives way to the profile.
        QTRY_VERIFY(bob.find("profileSettingsSection"));
        QVERIFY(!bob.find("settingsNav_server"));
        // Restores the real server as active for the later tests.
        m_bob->store().setActiveServer(m_serverId);
    }

    void profileOpensFromAuthorAndMemberAndKeepsANote()
    {
        Screen alice(*m_alice);
        QQuickItem* author = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((author = alice.find("messageAuthor_" + m_bobMessageId)), 10000);
        alice.click(author);
        core::ProfileModalStore* store = m_alice->client->profileModal();
        // Opening from a message row in the server carries that server as the modal's context.
        QTRY_COMPARE(store->userId(), m_bob->userId());
        QCOMPARE(store->serverId(), m_serverId);
        messaging::ProfileModal* modal = m_alice->module->profileModal();
        QTRY_VERIFY_WITH_TIMEOUT(!modal->loading(), 10000);
        QCOMPARE(alice.text("profileName"), QStringLiteral("bob"));
        QCOMPARE(alice.text("friendBadge"), QStringLiteral("Not a friend"));
        QVERIFY(alice.find("inServerBadge"));
        QVERIFY(alice.find("profileMessageButton"));
        // The note starts empty against a 512-character limit.
        QCOMPARE(alice.text("noteCounter"), QStringLiteral("0/512"));

        QQuickItem* note = alice.find("noteField");
        alice.click(note);
        // Twelve key presses ("  likes tea "). The counter counts the untyped spaces too, showing
        // 12/512, while the saved note is the trimmed 9-character "likes tea".
        for (const char c : QByteArray("  likes tea "))
            QTest::keyClick(&alice.window, c);
        QTRY_COMPARE(alice.text("noteCounter"), QStringLiteral("12/512"));
        // Closing saves first.
        alice.click(alice.find("profileClose"));
        QTRY_VERIFY_WITH_TIMEOUT(!store->isOpen(), 10000);
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/users/%1/note").arg(m_bob->userId()), QByteArray(), m_alice->token())
                     .json().value("content").toString(), QStringLiteral("likes tea"));

        // From the member card: the note comes back trimmed; Escape closes.
        alice.click(alice.find("memberCard_" + m_bob->userId()));
        QTRY_VERIFY(store->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!modal->loading(), 10000);
        QTRY_COMPARE(alice.text("noteField"), QStringLiteral("likes tea"));
        QTest::keyClick(&alice.window, Qt::Key_Escape);
        QTRY_VERIFY(!store->isOpen());

        // The own profile has no message button and no friendship badge.
        alice.click(alice.find("dockAvatar"));
        QTRY_VERIFY(store->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!modal->loading(), 10000);
        QVERIFY(!alice.find("profileMessageButton"));
        QVERIFY(!alice.find("friendBadge"));
        // The status dot must show the same presence the client displays.
        QCOMPARE(alice.find("profileStatusDot")->property("status").toString(), m_alice->client->presence()->displayed());
        alice.click(alice.find("profileClose"));
        QTRY_VERIFY(!store->isOpen());
    }

    void profileSendsAMessage()
    {
        Screen alice(*m_alice);
        QTRY_VERIFY_WITH_TIMEOUT(alice.find("memberCard_" + m_bob->userId()), 10000);
        alice.click(alice.find("memberCard_" + m_bob->userId()));
        messaging::ProfileModal* modal = m_alice->module->profileModal();
        QTRY_VERIFY(m_alice->client->profileModal()->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!modal->loading(), 10000);
        QTRY_VERIFY(alice.find("profileMessageButton"));
        // The button only appears once loading has finished; clicking it closes the modal and
        // switches workspace.
        alice.click(alice.find("profileMessageButton"));
        // Opening the conversation asks the service first: allow for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->client->profileModal()->isOpen(), 15000);
        core::WorkspaceStore* workspace = m_alice->client->workspace();
        // Alice and Bob have no conversation yet, so the selected contact is a draft for Bob. The
        // workspace is set back to "server" at the end so later tests start there.
        QCOMPARE(workspace->activeWorkspace(), QStringLiteral("friends"));
        // No conversation yet: the draft contact with Bob, which the first message creates.
        QCOMPARE(workspace->selectedDirectContact().value("userId").toString(), m_bob->userId());
        workspace->setActiveWorkspace("server");
    }

    // Last: it restarts a client.
    void languageChoiceRetranslatesAndIsKept()
    {
        // A new user, so the locale change cannot affect Alice or Bob. Turkish is set before the
        // view is built, so the view starts translated.
        SignedIn carol(*m_h, "carol");
        carol.client->settings()->setLocalePreference("tr");
        // Held in a unique_ptr so the view can be destroyed before the client restarts.
        auto screenHolder = std::make_unique<Screen>(carol);
        Screen& screen = *screenHolder;
        QTRY_COMPARE(screen.text("dockPresenceLabel"), QStringLiteral("Çevrimiçi"));
        QQuickItem* choice = screen.find("localeChoice");
        QCOMPARE(choice->property("currentText").toString(), QStringLiteral("Türkçe"));
        screen.click(choice);
        QTRY_VERIFY(choice->property("popup").value<QObject*>()->property("opened").toBool());
        // Down then Return picks the entry after Türkçe in the list, which is expected to be
        // English.
        QTest::keyClick(&screen.window, Qt::Key_Down);
        QTest::keyClick(&screen.window, Qt::Key_Return);

        // The choice must reach the settings store and retranslate the already open dock label.
        QTRY_COMPARE(carol.client->settings()->localePreference(), QStringLiteral("en"));
        QTRY_COMPARE(screen.text("dockPresenceLabel"), QStringLiteral("Online"));
        QCOMPARE(choice->property("currentText").toString(), QStringLiteral("English"));
        // A restart reads the choice back.
        screenHolder.reset();
        carol.client.restart();
        // After the restart, both the stored preference and the active language must read back as
        // English.
        QCOMPARE(carol.client->settings()->localePreference(), QStringLiteral("en"));
        QCOMPARE(carol.client->i18n()->language(), QStringLiteral("en"));
    }
};

QTEST_MAIN(TestProfileViews)
#include "tst_profileviews.moc"
