// Text from the service and from other users is never read as markup. Another member plants an
// image tag pointing at a loopback listener in every place the messaging views show such text
// (display name, nickname, server, channel, topic, category and role names, a reply, a file name,
// a bot command), the views show it (timeline, header, sidebar, dock tooltip, member list,
// mention and command suggestions, reply bar, attachment chip, dialogs, a toast), and the
// listener receives nothing while the literal characters are on screen. A deliberately
// markup-reading text at the end proves that such a tag would have been fetched.
#include "AuthEndpoints.h"
#include "Composer.h"
#include "ComposerAttachments.h"
#include "Database.h"
#include "MessagingTestSupport.h"
#include "RecordingServer.h"
#include "ViewScreen.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QUuid>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging

Item {
    width: 1400; height: 860
    MembersPanel { x: 0; y: 0; width: 260; height: 760 }
    ChannelView { x: 270; y: 0; width: 800; height: 760 }
    ChannelSidebar { x: 1080; y: 0; width: 300; height: 760 }
    ServerDock { x: 300; y: 780 }
    ToastStack { x: 1020; y: 600 }
    MessagingOverlay {}
}
)";

struct Screen : test::ViewScreen {
    explicit Screen(SignedIn& user) : ViewScreen(user.client.client.get(), kScene, {1400, 860}) {}
};

// Every text item in the window, popups included.
void collectTexts(QQuickItem* item, QList<QQuickItem*>* out)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickText"))
            out->append(child);
        collectTexts(child, out);
    }
}

// Text items that hold raw markup and would read it (anything but plain text).
QStringList markupReaders(QQuickWindow& window)
{
    QList<QQuickItem*> texts;
    collectTexts(window.contentItem(), &texts);
    QStringList readers;
    for (QQuickItem* text : texts) {
        const QString shown = text->property("text").toString();
        if (shown.contains(QLatin1String("<img")) && text->property("textFormat").toInt() != Qt::PlainText)
            readers.append(text->objectName() + ": " + shown);
    }
    return readers;
}

// The visible text item showing exactly `literal`, shown as plain text.
bool showsLiterally(QQuickWindow& window, const QString& literal)
{
    QList<QQuickItem*> texts;
    collectTexts(window.contentItem(), &texts);
    for (QQuickItem* text : texts)
        if (text->isVisible() && text->property("text").toString().contains(literal)
            && text->property("textFormat").toInt() == Qt::PlainText)
            return true;
    return false;
}

} // namespace

class TestUserTextView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plantedMarkupIsShownAndNeverFetched()
    {
        RecordingServer listener;
        QVERIFY(listener.isListening());
        auto tag = [&](const QString& slot) { return QStringLiteral("<img src=\"%1/%2.png\">").arg(listener.origin(), slot); };

        Harness harness;
        SignedIn owner(harness, "textowner");
        SignedIn mallory(harness, "mallory");
        QVERIFY(owner.realtimeStarted && mallory.realtimeStarted);

        // What the service stores: names and texts chosen by the users.
        const QString displayName = tag("dn") + "Mal";
        QCOMPARE(harness.request("PATCH", "/api/users/me", QJsonObject{{"displayName", displayName}}, mallory.token()).status, 200);
        const QString serverName = tag("server") + "Ops";
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", serverName}}, owner.token()).json().value("id").toString();
        QVERIFY(!serverId.isEmpty());
        test::inviteAndJoin(harness, serverId, owner.token(), mallory.token());
        const QString categoryName = tag("category") + "Cat";
        const QString categoryId = harness.request("POST", "/api/servers/" + serverId + "/channels/categories",
                                                   QJsonObject{{"name", categoryName}}, owner.token()).json().value("id").toString();
        QVERIFY(!categoryId.isEmpty());
        const QString channelName = tag("channel") + "chan";
        const QString topic = tag("topic") + "Topic";
        const QJsonObject channel = harness.request("POST", "/api/servers/" + serverId + "/channels",
                                                    QJsonObject{{"name", channelName}, {"topic", topic}, {"type", "text"}, {"categoryId", categoryId}},
                                                    owner.token()).json();
        const QString channelId = channel.value("id").toString();
        QVERIFY2(!channelId.isEmpty(), qPrintable(QJsonDocument(channel).toJson()));

        // Nicknames, roles and bot commands have no endpoint of their own yet: their rows are
        // written to the service's database.
        devserver::Database& db = *harness.server().services().db;
        const QString nickname = tag("nick") + "Nick";
        db.execute("UPDATE members SET nickname = ? WHERE server_id = ? AND user_id = ?", {nickname, serverId, mallory.userId()});
        const QString roleName = tag("role") + "Crew";
        const QString roleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        db.execute("INSERT INTO roles (id, server_id, name, color_hex, permissions, position, is_default, display_separately, mentionable) "
                   "VALUES (?, ?, ?, '#E67E22', '', 1, 0, 1, 1)", {roleId, serverId, roleName});
        db.execute("INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)", {serverId, mallory.userId(), roleId});
        const QString botName = tag("bot") + "Bot";
        const QString commandDescription = tag("command") + "Rolls";
        db.execute("INSERT INTO bot_commands (id, server_id, name, description, bot_display_name, options) VALUES (?, ?, 'roll', ?, ?, '[]')",
                   {QUuid::createUuid().toString(QUuid::WithoutBraces), serverId, commandDescription, botName});

        // Mallory writes in the channel: a message with markup, a reply to it, and a file.
        QVERIFY(test::openServer(harness, mallory, serverId));
        mallory.store().setActiveChannel(channelId);
        const QString quoted = tag("quoted") + "quoted";
        const QString firstId = harness.request("POST", "/api/channels/" + channelId + "/messages",
                                                QJsonObject{{"content", quoted}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                                mallory.token()).json().value("id").toString();
        const QString replyId = harness.request("POST", "/api/channels/" + channelId + "/messages",
                                                QJsonObject{{"content", "answer"}, {"replyToMessageId", firstId}, {"attachments", QJsonArray()}},
                                                mallory.token()).json().value("id").toString();
        QVERIFY(!firstId.isEmpty() && !replyId.isEmpty());
        QTemporaryDir files;
        const QString fileName = QStringLiteral("<img src=file.png>notes.txt"); // a file name cannot hold a slash
        {
            QFile file(files.filePath(fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        messaging::Composer* malloryComposer = mallory.module->composer();
        QTRY_COMPARE(malloryComposer->channelId(), channelId);
        QCOMPARE(malloryComposer->addFiles({files.filePath(fileName)}), 0);
        QSignalSpy sent(malloryComposer, &messaging::Composer::sendFinished);
        malloryComposer->send();
        QVERIFY(!sent.isEmpty() || sent.wait(10000));
        QVERIFY(sent.first().first().toBool());

        // The owner opens the server on that channel with every view on screen.
        QVERIFY(test::openServer(harness, owner, serverId));
        owner.store().setActiveChannel(channelId);
        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTRY_VERIFY(screen.find("message_" + firstId));
        QTRY_VERIFY(screen.find("message_" + replyId));
        QTRY_COMPARE(owner.module->timeline()->model()->rowCount(), 3);

        // Timeline: author, reply preview, message text, file name.
        QTRY_COMPARE(screen.find("messageAuthor_" + firstId)->property("text").toString(), displayName);
        QCOMPARE(screen.find("replyAuthor_" + replyId)->property("text").toString(), displayName);
        QCOMPARE(screen.find("replyText_" + replyId)->property("text").toString(), quoted);
        QCOMPARE(screen.shownText("messageContent_" + firstId), quoted);
        QTRY_VERIFY(showsLiterally(screen.window, fileName));
        // Header, sidebar, member list.
        QCOMPARE(screen.find("channelTitle")->property("text").toString(), channelName);
        QTRY_COMPARE(screen.find("channelSubtitle")->property("text").toString(), topic);
        QCOMPARE(screen.find("sidebarServerName")->property("text").toString(), serverName);
        QVERIFY(showsLiterally(screen.window, channelName));
        QVERIFY(showsLiterally(screen.window, categoryName.toUpper()) || showsLiterally(screen.window, categoryName));
        QTRY_VERIFY(screen.find("memberCard_" + mallory.userId()));
        QVERIFY(showsLiterally(screen.window, nickname));
        QVERIFY(showsLiterally(screen.window, roleName));

        // The dock's tooltip carries the server's name.
        QTest::mouseMove(&screen.window, screen.centre(screen.find("serverButton_" + serverId)));
        QTRY_VERIFY(showsLiterally(screen.window, serverName));

        // Mention and command suggestions.
        messaging::Composer* composer = owner.module->composer();
        composer->edit(QStringLiteral("@"), 1);
        QTRY_VERIFY(screen.find("suggestionList"));
        QTRY_VERIFY(showsLiterally(screen.window, nickname));
        composer->edit(QStringLiteral("/"), 1);
        QTRY_COMPARE(composer->suggestionKind(), QStringLiteral("command"));
        QTRY_VERIFY(showsLiterally(screen.window, commandDescription));
        QVERIFY(showsLiterally(screen.window, botName));
        composer->edit(QString(), 0);

        // Replying to Mallory's message: the reply bar names her and quotes it; a local file's
        // chip shows its name.
        owner.module->timeline()->reply(firstId);
        QTRY_VERIFY(screen.find("replyBar"));
        QTRY_COMPARE(screen.find("replyPreview")->property("text").toString(), quoted);
        QCOMPARE(screen.find("replyAuthor")->property("text").toString(), displayName);
        QCOMPARE(composer->addFiles({files.filePath(fileName)}), 0);
        QTRY_COMPARE(screen.find("attachmentName_0")->property("text").toString(), fileName);

        // Dialogs that name the channel and the server, and a toast with a name.
        owner.module->openDialog(QStringLiteral("deleteChannel"), {{"id", channelId}, {"name", channelName}});
        QTRY_VERIFY(screen.find("deleteItemDialog"));
        QVERIFY(showsLiterally(screen.window, channelName));
        owner.module->closeDialog();
        owner.module->openDialog(QStringLiteral("serverManage"), {{"serverId", serverId}, {"fromSidebar", true}});
        QTRY_VERIFY(screen.find("serverManageDialog"));
        QTRY_VERIFY(screen.find("confirmField"));
        QVERIFY(showsLiterally(screen.window, serverName));
        owner.client->toasts()->info(QStringLiteral("%1 joined").arg(displayName));
        QTRY_VERIFY(showsLiterally(screen.window, displayName + " joined"));

        // No text item on screen reads markup, and nothing was fetched.
        QCOMPARE(markupReaders(screen.window), QStringList());
        QQmlComponent control(&screen.engine);
        control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.AutoText; text: '%1' }").arg(tag("control")).toUtf8(),
                        QUrl(QStringLiteral("qrc:/velmora-tests/Control.qml")));
        std::unique_ptr<QQuickItem> controlText(qobject_cast<QQuickItem*>(control.create()));
        QVERIFY2(controlText, qPrintable(control.errorString()));
        controlText->setParentItem(screen.window.contentItem());
        QTRY_VERIFY_WITH_TIMEOUT(!listener.requests.isEmpty(), 15000);
        QStringList fetched;
        for (const RecordingServer::Request& request : listener.requests)
            fetched.append(QString::fromLatin1(request.target));
        QCOMPARE(fetched, QStringList{"/control.png"});
    }
};

QTEST_MAIN(TestUserTextView)
#include "tst_usertextview.moc"
