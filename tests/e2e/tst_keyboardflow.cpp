// The main window used with the keyboard alone and read as a screen reader reads it. The host's
// window, with every module, against the local service: signing in, choosing a server and a
// channel, writing and sending, replying to a message and reacting to another through the
// message's actions and the emoji picker, and deleting through the confirmation, all by key
// presses on the window; the service then holds the messages, the reply's reference and the
// reaction, and no longer the deleted one. A second test reads the controls'
// accessible names and roles through QAccessible, and checks that every control the keyboard can
// reach has a name.

#include "../devserver/DevServerHarness.h"
#include "HostRuntime.h"
#include "MessageReactions.h"
#include "MessagingModule.h"
#include "session/Session.h"

#include <QAccessible>
#include <QJsonArray>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;

namespace {

const QString kPassword = QStringLiteral("harbourpass1");

QString accessibleName(QQuickItem* item)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString();
}

QAccessible::Role accessibleRole(QQuickItem* item)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->role() : QAccessible::NoRole;
}

// Visible, enabled and on the way of Tab: what the keyboard can reach.
bool reachable(QQuickItem* item)
{
    return item->isVisible() && item->isEnabled() && item->activeFocusOnTab() && item->width() > 0 && item->height() > 0;
}

} // namespace

class TestKeyboardFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void keyboardAloneFromSignInToReaction();
    void controlsCarryTheirNamesAndRoles();

private:
    host::MainWindow& window() { return m_runtime->window(); }
    core::ClientContext& client() { return m_runtime->client(); }
    messaging::MessagingModule* messaging() { return client().findChild<messaging::MessagingModule*>(); }

    QQuickItem* find(const QString& name, QQuickItem* from = nullptr)
    {
        for (QQuickItem* child : (from ? from : window().contentItem())->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem* found = find(name, child))
                return found;
        }
        return nullptr;
    }
    QString focusName() const
    {
        QQuickItem* item = m_runtime->window().activeFocusItem();
        return item ? item->objectName() : QString();
    }
    // Presses Tab (or Shift+Tab) until the focused item's name satisfies `wanted`, as a person
    // moves through the window; false after a full round without it.
    bool tabTo(const std::function<bool(QQuickItem*)>& wanted, bool backwards = false, int limit = 80)
    {
        QStringList passed;
        for (int i = 0; i < limit; ++i) {
            QTest::keyClick(&window(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QCoreApplication::processEvents();
            QQuickItem* item = window().activeFocusItem();
            if (item && wanted(item))
                return true;
            passed << (item ? item->objectName() + "(" + item->metaObject()->className() + ")" : QStringLiteral("-"));
        }
        qWarning().noquote() << "focus passed:" << passed.join(u' ');
        return false;
    }
    // Typing, one key press per character.
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(&window(), c.toLatin1());
    }
    bool tabToName(const QString& name, bool backwards = false)
    {
        return tabTo([&name](QQuickItem* item) { return item->objectName() == name; }, backwards);
    }
    // The keyboard is on message `id` of the list: the list has the focus (or its current row
    // does, as the list hands it on) and its current row is that message.
    bool keyboardOnMessage(const QString& id)
    {
        QQuickItem* list = find(QStringLiteral("messageList"));
        QQuickItem* focused = window().activeFocusItem();
        QQuickItem* current = list ? list->property("currentItem").value<QQuickItem*>() : nullptr;
        return current && current->objectName() == "message_" + id && (focused == list || focused == current);
    }
    bool onMessageList(QQuickItem* item) { return item->objectName() == QLatin1String("messageList") || item->objectName().startsWith(QLatin1String("message_")); }
    // Signs in through the form with the keyboard: the identifier field has the focus first.
    void signInByKeyboard();
    QJsonArray channelMessages(const QString& channelId)
    {
        return m_harness->request("GET", "/api/channels/" + channelId + "/messages?limit=20", QByteArray(), m_token)
            .json().value("messages").toArray();
    }

    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<host::HostRuntime> m_runtime;
    QString m_token;
    QString m_harbourId;
    QString m_lighthouseId;
};

void TestKeyboardFlow::initTestCase()
{
    // Names that the controls take from their texts are set once a screen reader is active.
    QAccessible::setActive(true);
}

void TestKeyboardFlow::init()
{
    m_harness = std::make_unique<Harness>();
    QVERIFY(m_harness->started());
    m_token = m_harness->registerUser(QStringLiteral("kaya"), kPassword).value("accessToken").toString();
    QVERIFY(!m_token.isEmpty());
    m_harbourId = m_harness->request("POST", "/api/servers", QJsonObject{{"name", "Harbour"}}, m_token).json().value("id").toString();
    m_lighthouseId = m_harness->request("POST", "/api/servers", QJsonObject{{"name", "Lighthouse"}}, m_token).json().value("id").toString();
    QVERIFY(!m_harbourId.isEmpty() && !m_lighthouseId.isEmpty());

    m_dir = std::make_unique<QTemporaryDir>();
    core::ClientEnvironment environment;
    environment.service = core::ServiceConfig{QUrl(m_harness->origin()), QUrl(m_harness->origin())};
    environment.localStoragePath = m_dir->filePath(QStringLiteral("local-storage.json"));
    environment.credentialService = QStringLiteral("com.kivo.velmora.test-") + QUuid::createUuid().toString(QUuid::Id128);
    m_runtime = std::make_unique<host::HostRuntime>(environment);
    QVERIFY(m_runtime->loadClient());
    client().i18n()->setPreference(QStringLiteral("en"));
    window().resize(1280, 800);
    window().showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    window().requestActivate();
    QTRY_VERIFY(window().isActive());
    QTRY_VERIFY(find("signInScreen"));
}

void TestKeyboardFlow::cleanup()
{
    m_runtime.reset();
    m_dir.reset();
    m_harness.reset();
}

void TestKeyboardFlow::signInByKeyboard()
{
    QQuickItem* identifier = find("identifierField")->property("input").value<QQuickItem*>();
    QTRY_VERIFY(identifier->hasActiveFocus());
    type(QStringLiteral("kaya"));
    QTest::keyClick(&window(), Qt::Key_Tab);
    QQuickItem* password = find("passwordField")->property("input").value<QQuickItem*>();
    QTRY_VERIFY(password->hasActiveFocus());
    type(kPassword);
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(client().auth()->isAuthenticated() && !client().page()->loading() && find("applicationPage"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!messaging()->store()->activeServerId().isEmpty()
                                 && messaging()->store()->hasStructure(messaging()->store()->activeServerId()), 20000);
}

void TestKeyboardFlow::keyboardAloneFromSignInToReaction()
{
    signInByKeyboard();

    // The server that is not open, from the dock.
    messaging::ServersStore* store = messaging()->store();
    const QString other = store->activeServerId() == m_harbourId ? m_lighthouseId : m_harbourId;
    QVERIFY(tabToName("serverButton_" + other));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(store->activeServerId() == other && store->hasStructure(other), 20000);

    // Its text channel "general", from the sidebar.
    QString channelId;
    QVERIFY(tabTo([&channelId](QQuickItem* item) {
        if (!item->objectName().startsWith(QLatin1String("channelEntry_")) || accessibleName(item) != QLatin1String("general"))
            return false;
        channelId = item->objectName().mid(13);
        return true;
    }));
    // Up and Down move between the sidebar's entries (the category above, then back).
    QTest::keyClick(&window(), Qt::Key_Up);
    QTRY_VERIFY(focusName().startsWith(QLatin1String("categoryEntry_")));
    QTest::keyClick(&window(), Qt::Key_Down);
    QTRY_COMPARE(focusName(), "channelEntry_" + channelId);
    QTest::keyClick(&window(), Qt::Key_Space);
    QTRY_COMPARE(store->activeChannelId(), channelId);
    QTRY_VERIFY_WITH_TIMEOUT(find("emptyTimeline"), 20000);

    // Write and send.
    QVERIFY(tabToName("composerInput"));
    type(QStringLiteral("first light"));
    QTest::keyClick(&window(), Qt::Key_Return);
    QString firstId;
    QTRY_VERIFY_WITH_TIMEOUT(channelMessages(channelId).size() == 1, 20000);
    firstId = channelMessages(channelId).first().toObject().value("id").toString();
    QCOMPARE(channelMessages(channelId).first().toObject().value("content").toString(), QStringLiteral("first light"));
    QTRY_VERIFY(find("message_" + firstId));
    QTRY_VERIFY(find("composerInput")->hasActiveFocus()); // the input keeps the focus for the next one
    type(QStringLiteral("second"));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(channelMessages(channelId).size() == 2, 20000);
    const QString secondId = channelMessages(channelId).last().toObject().value("id").toString();
    QTRY_VERIFY(find("message_" + secondId));

    // Back to the list: it starts on the newest message, whose actions show as on hover.
    QVERIFY(tabTo([this](QQuickItem* item) { return onMessageList(item); }, true));
    QTRY_VERIFY(keyboardOnMessage(secondId));
    QTRY_VERIFY(find("messageActions_" + secondId));
    QVERIFY(!find("messageActions_" + firstId));
    QVERIFY(find("focusRing", find("message_" + secondId))); // the focus is visible

    // Up to the first message, into its actions, reply.
    QTest::keyClick(&window(), Qt::Key_Up);
    QTRY_VERIFY(keyboardOnMessage(firstId));
    QTRY_VERIFY(find("messageActions_" + firstId));
    QVERIFY(!find("messageActions_" + secondId));
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTRY_COMPARE(focusName(), "replyButton_" + firstId);
    QVERIFY(find("focusRing", find("replyButton_" + firstId)));
    QTest::keyClick(&window(), Qt::Key_Return);
    // The reply bar names the message, and the input has the focus again.
    QTRY_COMPARE(find("replyAuthor") ? find("replyAuthor")->property("text").toString() : QString(), QStringLiteral("kaya"));
    QTRY_COMPARE(focusName(), QStringLiteral("composerInput"));
    type(QStringLiteral("a reply"));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(channelMessages(channelId).size() == 3, 20000);
    const QJsonObject reply = channelMessages(channelId).last().toObject();
    QCOMPARE(reply.value("content").toString(), QStringLiteral("a reply"));
    QCOMPARE(reply.value("replyTo").toObject().value("id").toString(), firstId);
    QTRY_VERIFY(find("replyPreview_" + reply.value("id").toString()));
    QTRY_VERIFY(!find("replyAuthor")); // the reply bar closed with the send

    // React to the second message: list, Up, actions, Right to "Add reaction", Space.
    QVERIFY(tabTo([this](QQuickItem* item) { return onMessageList(item); }, true));
    QTRY_VERIFY(keyboardOnMessage(reply.value("id").toString()));
    QTest::keyClick(&window(), Qt::Key_Up);
    QTRY_VERIFY(keyboardOnMessage(secondId));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_COMPARE(focusName(), "replyButton_" + secondId);
    QTest::keyClick(&window(), Qt::Key_Right);
    QTRY_COMPARE(focusName(), "reactButton_" + secondId);
    QTest::keyClick(&window(), Qt::Key_Space);
    QTRY_VERIFY(find("emojiPickerSearch"));
    QTRY_COMPARE(focusName(), QStringLiteral("emojiPickerSearch"));
    // The cursor starts on the first emoji; Right twice, Down a row, Left once.
    const QStringList unicode = client().findChild<messaging::MessagingModule*>()->timeline()->reactions()->unicodeEmojis();
    QVERIFY(unicode.size() > 10);
    QTest::keyClick(&window(), Qt::Key_Right);
    QTest::keyClick(&window(), Qt::Key_Right);
    QTest::keyClick(&window(), Qt::Key_Down);
    QTest::keyClick(&window(), Qt::Key_Left);
    const QString chosen = unicode.at(2 + 8 - 1);
    QTRY_VERIFY(find("focusRing", find("pickEmoji_" + chosen)));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_VERIFY(!find("emojiPickerSearch"));
    auto reactionsOf = [this, &channelId](const QString& id) {
        for (const QJsonValue& value : channelMessages(channelId))
            if (value.toObject().value("id").toString() == id)
                return value.toObject().value("reactions").toArray();
        return QJsonArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(reactionsOf(secondId).size(), 1, 20000);
    const QJsonObject reaction = reactionsOf(secondId).first().toObject();
    QCOMPARE(reaction.value("unicodeEmoji").toString(), chosen);
    QCOMPARE(reaction.value("count").toInt(), 1);
    QVERIFY(reaction.value("reactedByCurrentUser").toBool());
    QTRY_VERIFY(find("reactionPill_" + secondId + "_" + chosen));
    QVERIFY(reactionsOf(firstId).isEmpty());

    // The keyboard is back on the message. Opened again, typing filters and Escape closes
    // without reacting.
    QTRY_VERIFY(keyboardOnMessage(secondId));
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTest::keyClick(&window(), Qt::Key_Right);
    QTRY_COMPARE(focusName(), "reactButton_" + secondId);
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_COMPARE(focusName(), QStringLiteral("emojiPickerSearch"));
    QVERIFY(find("pickEmoji_" + chosen));
    // The cursor starts on the recently used one; Down goes to the section below, Up back.
    QTRY_VERIFY(find("focusRing", find("recentEmoji_" + chosen)));
    QTest::keyClick(&window(), Qt::Key_Down);
    QTRY_VERIFY(find("focusRing", find("pickEmoji_" + unicode.first())));
    QTest::keyClick(&window(), Qt::Key_Up);
    QTRY_VERIFY(find("focusRing", find("recentEmoji_" + chosen)));
    type(QStringLiteral("zz"));
    QTRY_VERIFY(!find("pickEmoji_" + chosen)); // nothing of that name here
    QTest::keyClick(&window(), Qt::Key_Return); // nothing to pick
    QVERIFY(find("emojiPickerSearch"));
    QTest::keyClick(&window(), Qt::Key_Escape);
    QTRY_VERIFY(!find("emojiPickerSearch"));
    QTRY_VERIFY(keyboardOnMessage(secondId));
    QCOMPARE(reactionsOf(secondId).first().toObject().value("count").toInt(), 1);

    // Escape from the actions goes back to the list.
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTRY_COMPARE(focusName(), "replyButton_" + secondId);
    QTest::keyClick(&window(), Qt::Key_Escape);
    QTRY_VERIFY(keyboardOnMessage(secondId));
    QVERIFY(find("focusRing", find("message_" + secondId)));
    QCOMPARE(channelMessages(channelId).size(), 3);

    // Deleting the reply: its last action opens the confirmation on Cancel; Escape keeps the
    // message, then Tab to Delete and Enter removes it.
    const QString replyId = reply.value("id").toString();
    QTest::keyClick(&window(), Qt::Key_End);
    QTRY_VERIFY(keyboardOnMessage(replyId));
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTRY_COMPARE(focusName(), "replyButton_" + replyId);
    QTest::keyClick(&window(), Qt::Key_Left); // wraps around to the last action
    QTRY_COMPARE(focusName(), "deleteButton_" + replyId);
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_COMPARE(focusName(), QStringLiteral("deleteCancelButton"));
    QTest::keyClick(&window(), Qt::Key_Escape);
    QTRY_VERIFY(!find("deleteCancelButton"));
    QTRY_VERIFY(keyboardOnMessage(replyId));
    QCOMPARE(channelMessages(channelId).size(), 3);
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTest::keyClick(&window(), Qt::Key_Left);
    QTRY_COMPARE(focusName(), "deleteButton_" + replyId);
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_COMPARE(focusName(), QStringLiteral("deleteCancelButton"));
    QTest::keyClick(&window(), Qt::Key_Tab);
    QTRY_COMPARE(focusName(), QStringLiteral("deleteConfirmButton"));
    QTest::keyClick(&window(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(channelMessages(channelId).size(), 2, 20000);
    QTRY_VERIFY(!find("message_" + replyId));
}

void TestKeyboardFlow::controlsCarryTheirNamesAndRoles()
{
    signInByKeyboard();
    messaging::ServersStore* store = messaging()->store();
    const QString serverId = store->activeServerId();
    QTRY_VERIFY_WITH_TIMEOUT(!store->activeChannelId().isEmpty(), 20000);
    const QString channelId = store->activeChannelId();
    // Posted by the service once the client listens to the channel, so the view shows it.
    QTRY_COMPARE_WITH_TIMEOUT(client().realtime().joinedChannelId(), channelId, 20000);
    QCOMPARE(m_harness->request("POST", "/api/channels/" + channelId + "/messages", QJsonObject{{"content", "hello"}}, m_token).status, 201);
    QTRY_VERIFY_WITH_TIMEOUT(channelMessages(channelId).size() == 1, 20000);
    const QString messageId = channelMessages(channelId).first().toObject().value("id").toString();
    QTRY_VERIFY_WITH_TIMEOUT(find("message_" + messageId), 20000);
    // The message's actions show while the keyboard is on it.
    QVERIFY(tabTo([this](QQuickItem* item) { return onMessageList(item); }));
    QTRY_VERIFY(find("replyButton_" + messageId));
    const QString serverName = serverId == m_harbourId ? QStringLiteral("Harbour") : QStringLiteral("Lighthouse");

    // One window and one sign-in for the whole table: objectName, name, role.
    const struct {
        QString objectName;
        QString name;
        QAccessible::Role role;
    } expected[] = {
        {"homeButton", "Velmora home space", QAccessible::Button},
        {"addServerButton", "Add server", QAccessible::Button},
        {"serverButton_" + serverId, serverName, QAccessible::Button},
        {"serverMenuButton", serverName + " menu", QAccessible::Button},
        {"channelEntry_" + channelId, "general", QAccessible::ListItem},
        {"messageList", "#general", QAccessible::List},
        {"composerInput", "Send a message to #general", QAccessible::EditableText},
        {"attachButton", "Attach file", QAccessible::Button},
        {"gifButton", "Add GIF", QAccessible::Button},
        {"emojiButton", "Emoji", QAccessible::Button},
        {"sendButton", "Send message", QAccessible::Button},
        {"pinsButton", "Pinned messages", QAccessible::CheckBox}, // a toggle: checked while the panel is open
        {"replyButton_" + messageId, "Reply to message", QAccessible::Button},
        {"reactButton_" + messageId, "Add reaction", QAccessible::Button},
        {"editButton_" + messageId, "Edit message", QAccessible::Button},
        {"deleteButton_" + messageId, "Delete message", QAccessible::Button},
        {"dockAvatar", "Profili aç", QAccessible::Button},
        {"notificationLauncher", "Bildirimleri aç", QAccessible::Button},
    };
    QStringList wrong;
    for (const auto& row : expected) {
        QQuickItem* item = find(row.objectName);
        if (!item)
            wrong << row.objectName + ": not shown";
        else if (accessibleName(item) != row.name || accessibleRole(item) != row.role)
            wrong << QStringLiteral("%1: \"%2\" role 0x%3").arg(row.objectName, accessibleName(item)).arg(int(accessibleRole(item)), 0, 16);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));

    // Every control the keyboard can reach on this page is named for a screen reader.
    QStringList unnamed;
    int reached = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* from) {
        for (QQuickItem* child : from->childItems()) {
            if (!child->isVisible())
                continue;
            if (reachable(child)) {
                ++reached;
                if (accessibleName(child).trimmed().isEmpty())
                    unnamed << child->objectName() + "(" + child->metaObject()->className() + ")";
            }
            walk(child);
        }
    };
    walk(window().contentItem());
    QVERIFY2(reached >= 25, qPrintable(QString::number(reached))); // the dock, sidebar, header, message and composer
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u' ')));
}

QTEST_MAIN(TestKeyboardFlow)
#include "tst_keyboardflow.moc"
