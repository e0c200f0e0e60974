// Who may do what on the local service beyond plain membership: the moderation state of a member
// (text mute, time-out) against every way of writing, channel and category rules against managing
// channels, and the voice snapshot against what the caller may see.

#include "Database.h"
#include "DevServerHarness.h"

#include <QDateTime>
#include <QTest>
#include <QUuid>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

// One Harness is shared by every slot, so users, the server, the moderator role and every channel
// or rule made by earlier rows stay in place for later ones; each row that needs rules creates
// fresh channels and categories so that earlier rules cannot touch what it checks.
class TestDevServerAccess : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Holds the answer of registerUser for each name; token() and userId() read from it and yield
    // empty strings for a name that was never registered.
    QHash<QString, QJsonObject> m_users; // name -> token pair
    // Filled in initTestCase with the id of a message each writer posted in the general channel
    // before any restriction; the edit rows patch that message.
    QHash<QString, QString> m_ownMessages; // name -> a message he wrote before any restriction
    QString m_serverId;
    QString m_generalId;
    // Random id of the role that initTestCase inserts straight into the database; addRule uses it
    // for the target "role".
    QString m_modRoleId;

    QString token(const QString &name) const { return m_users.value(name).value(QStringLiteral("accessToken")).toString(); }
    QString userId(const QString &name) const
    {
        return m_users.value(name).value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    }
    // Direct database access, used for state the test sets up without going through the HTTP API:
    // memberships, roles, moderation flags and permission rules.
    Database &db() { return *m_h->server().services().db; }

    // Posts as the given user and returns the new message id. A refused post yields an empty
    // string because the answer has no "id", so callers check isEmpty().
    QString post(const QString &name, const QString &channelId, const QString &content)
    {
        return m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId),
                            QJsonObject{{QStringLiteral("content"), content}}, token(name))
            .json().value(QStringLiteral("id")).toString();
    }
    // Always creates as the owner, and sends categoryId only when one is given. Any status other
    // than 201 returns an empty id, which callers treat as failure.
    QString createChannel(const QString &name, const QString &type, const QString &categoryId = {})
    {
        QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
        if (!categoryId.isEmpty())
            body.insert(QStringLiteral("categoryId"), categoryId);
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), body, token("owner"));
        return created.status == 201 ? created.json().value(QStringLiteral("id")).toString() : QString();
    }
    // Creates as the owner without checking the status; a refused request comes back as an empty
    // id.
    QString createCategory(const QString &name)
    {
        return m_h->request("POST", QStringLiteral("/api/servers/%1/channels/categories").arg(m_serverId),
                            QJsonObject{{QStringLiteral("name"), name}}, token("owner"))
            .json().value(QStringLiteral("id")).toString();
    }
    // A rule on a channel or a category (column "channel_id" or "category_id") for the moderator
    // role ("role"), one user ("member:<name>") or everyone ("everyone").
    void addRule(const QString &column, const QString &id, const QString &target, const QString &allow, const QString &deny)
    {
        // The default target is everyone. Both id variants start as typed QString values with
        // nothing set, and only the branch for the chosen target fills one of them.
        QString type = QStringLiteral("Everyone");
        QVariant roleId(QMetaType::fromType<QString>()), targetUserId(QMetaType::fromType<QString>());
        // Any target other than "role" or "member:<name>", for example "everyone" or "", stays an
        // Everyone rule.
        if (target == QLatin1String("role")) {
            type = QStringLiteral("Role");
            roleId = m_modRoleId;
        } else if (target.startsWith(QLatin1String("member:"))) {
            type = QStringLiteral("Member");
            // mid(7) drops the seven characters of "member:", so "member:watcher" resolves to the
            // id of "watcher".
            targetUserId = userId(target.mid(7));
        }
        // The column name is spliced into the SQL text, so it must be "channel_id" or
        // "category_id"; every value is bound. A null allow or deny argument is stored as an empty
        // permission list, so a rule such as deny "SendMessages" with QString() as allow stores ""
        // for allow.
        db().execute(QStringLiteral("INSERT INTO permission_overrides (id, server_id, %1, target_type, target_role_id, target_user_id, "
                                    "allow_permissions, deny_permissions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(column),
                     {QUuid::createUuid().toString(QUuid::WithoutBraces), m_serverId, id, type, roleId, targetUserId,
                      allow.isNull() ? QStringLiteral("") : allow, deny.isNull() ? QStringLiteral("") : deny});
    }
    // Returns the channelId of every entry in the voice snapshot as the viewer sees it, in answer
    // order; the caller sorts it before comparing.
    QStringList voiceStateChannels(const QString &viewer)
    {
        QStringList ids;
        for (const QJsonValue &entry : m_h->request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(m_serverId), QByteArray(), token(viewer)).array())
            ids.append(entry.toObject().value(QStringLiteral("channelId")).toString());
        return ids;
    }

private Q_SLOTS:
    // The order of these steps matters: users are registered before the owner makes the server,
    // members and the role are added before anyone writes, and each writer posts before the mute
    // and time-outs are set, because those would block the posts.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        // Seven accounts are registered. Only the owner creates the server, and the other six are
        // added as members directly below.
        for (const char *name : {"owner", "member", "moderator", "muted", "timedout", "pardoned", "watcher"})
            m_users.insert(QString::fromLatin1(name), m_h->registerUser(QString::fromLatin1(name)));
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Rules")}}, token("owner"));
        QCOMPARE(created.status, 201);
        m_serverId = created.json().value(QStringLiteral("id")).toString();
        // The server's initial text channel is used as the general channel; if there were several
        // text channels, the last one listed would win.
        for (const QJsonValue &c : m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token("owner")).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                m_generalId = c.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!m_generalId.isEmpty());
        // Joining and role assignment belong to other parts of the service; set up directly.
        for (const char *name : {"member", "moderator", "muted", "timedout", "pardoned", "watcher"})
            db().execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                         {m_serverId, userId(QString::fromLatin1(name)), QStringLiteral("2025-01-01T00:00:00.000Z")});
        // The moderator role gets position 1 and the three channel permissions, so the moderator
        // may create, edit and delete channels across the server unless a channel or category rule
        // denies it.
        m_modRoleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        db().execute(QStringLiteral("INSERT INTO roles (id, server_id, name, permissions, position) VALUES (?, ?, 'Moderators', ?, 1)"),
                     {m_modRoleId, m_serverId, QStringLiteral("CreateChannels,EditChannels,DeleteChannels")});
        // Only the moderator holds the role; every other member has just the base membership.
        db().execute(QStringLiteral("INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)"),
                     {m_serverId, userId("moderator"), m_modRoleId});

        // Each writer has a message of his own from before the restriction.
        for (const char *name : {"member", "muted", "timedout", "pardoned"}) {
            // Each of these four posts must succeed, which proves the writers were unrestricted
            // before the flags below are set.
            const QString id = post(QString::fromLatin1(name), m_generalId, QStringLiteral("before"));
            QVERIFY(!id.isEmpty());
            m_ownMessages.insert(QString::fromLatin1(name), id);
        }
        // The text mute is a flag on the membership row, so it applies only within this server.
        db().execute(QStringLiteral("UPDATE members SET is_text_muted = 1 WHERE server_id = ? AND user_id = ?"), {m_serverId, userId("muted")});
        // "timedout" gets a time-out ending an hour from now, so it is still running.
        db().execute(QStringLiteral("UPDATE members SET timed_out_until = ? WHERE server_id = ? AND user_id = ?"),
                     {QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs), m_serverId, userId("timedout")});
        // "pardoned" gets a time-out that ended a minute ago, so every row expects the same
        // outcome for him as for a plain member.
        db().execute(QStringLiteral("UPDATE members SET timed_out_until = ? WHERE server_id = ? AND user_id = ?"),
                     {QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs), m_serverId, userId("pardoned")});
    }

    // A text mute and a running time-out stop every way of writing: sending, editing one's own
    // message, typing and uploading a file to send; a time-out that has ended stops nothing.
    void writingUnderModeration_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("allowed");
        // Four actions for each of four users give sixteen rows; all send rows run before any edit
        // row.
        for (const char *action : {"send", "edit", "typing", "upload"}) {
            QTest::addRow("%s by a member", action) << "member" << action << true;
            QTest::addRow("%s while text-muted", action) << "muted" << action << false;
            QTest::addRow("%s while timed out", action) << "timedout" << action << false;
            QTest::addRow("%s after the time-out ended", action) << "pardoned" << action << true;
        }
    }
    // A new watcher joined to the general channel is used in each row, so only events from this
    // row's actions matter.
    void writingUnderModeration()
    {
        QFETCH(QString, who);
        QFETCH(QString, action);
        QFETCH(bool, allowed);
        HubPeer watcher;
        QVERIFY(watcher.connectTo(*m_h, token("watcher")));
        QVERIFY(!watcher.call(QStringLiteral("JoinChannel"), {m_generalId}).contains(QStringLiteral("error")));
        // Content such as "muted send" is unique to each row, so the stored-content check below
        // can tell whether this particular write landed.
        const QString content = QStringLiteral("%1 %2").arg(who, action);

        // A restricted typist gets an error completion that contains "restricted", and no
        // TypingStarted event reaches the watcher.
        if (action == QLatin1String("typing")) {
            HubPeer typist;
            QVERIFY(typist.connectTo(*m_h, token(who)));
            const QJsonObject completion = typist.call(QStringLiteral("StartTyping"), {m_generalId});
            // An empty object would mean no completion came back at all, which is different from a
            // refusal.
            QVERIFY(!completion.isEmpty());
            QCOMPARE(completion.contains(QStringLiteral("error")), !allowed);
            if (!allowed)
                QVERIFY(completion.value(QStringLiteral("error")).toString().contains(QLatin1String("restricted")));
            // A member types after him: once that arrives, his own event would have arrived first.
            HubPeer marker;
            QVERIFY(marker.connectTo(*m_h, token("member")));
            QVERIFY(!marker.call(QStringLiteral("StartTyping"), {m_generalId}).contains(QStringLiteral("error")));
            QVERIFY(!watcher.waitForEvent(QStringLiteral("TypingStarted"), [&](const QJsonObject &e) {
                return e.value(QStringLiteral("userId")).toString() == userId("member");
            }).isEmpty());
            QCOMPARE(watcher.hasEvent(QStringLiteral("TypingStarted"), QStringLiteral("userId"), userId(who)), allowed);
            return;
        }

        // Only the upload session is requested; a refused writer is stopped at this step with the
        // same code that blocks sending.
        if (action == QLatin1String("upload")) {
            const Answer session = m_h->request("POST", QStringLiteral("/api/channels/%1/messages/attachments/upload-session").arg(m_generalId),
                                                QJsonObject{{QStringLiteral("fileName"), QStringLiteral("a.txt")},
                                                            {QStringLiteral("contentType"), QStringLiteral("text/plain")},
                                                            {QStringLiteral("size"), 3}},
                                                token(who));
            QCOMPARE(session.status, allowed ? 200 : 403);
            QCOMPARE(session.code(), allowed ? QString() : QStringLiteral("messages.send_blocked"));
            return;
        }

        Answer answer;
        // A send posts a new message; an edit patches the writer's own message from initTestCase
        // in place.
        if (action == QLatin1String("send"))
            answer = m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_generalId),
                                  QJsonObject{{QStringLiteral("content"), content}}, token(who));
        else
            answer = m_h->request("PATCH", QStringLiteral("/api/channels/%1/messages/%2").arg(m_generalId, m_ownMessages.value(who)),
                                  QJsonObject{{QStringLiteral("content"), content}}, token(who));
        // An allowed send answers 201 and an allowed edit answers 200; both are refused with 403.
        QCOMPARE(answer.status, allowed ? (action == QLatin1String("send") ? 201 : 200) : 403);
        QCOMPARE(answer.code(), allowed ? QString() : QStringLiteral("messages.send_blocked"));
        // For a send, the writer's newest message in general (highest seq) is read back; for an
        // edit, his earlier message is read. After a refused send, the newest row is an older
        // message whose content differs from this row's.
        const QString stored = action == QLatin1String("send")
                                   ? db().scalar(QStringLiteral("SELECT content FROM messages WHERE channel_id = ? AND author_id = ? ORDER BY seq DESC LIMIT 1"),
                                                 {m_generalId, userId(who)}).toString()
                                   : db().scalar(QStringLiteral("SELECT content FROM messages WHERE id = ?"), {m_ownMessages.value(who)}).toString();
        // The stored content matches exactly when the write was allowed.
        QCOMPARE(stored == content, allowed);
    }

    // A channel rule that stops a member from sending stops every way of writing there, editing
    // the messages he wrote before the rule included.
    void writingFollowsChannelRules_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"send", "edit", "typing", "upload"})
            QTest::newRow(action) << action;
    }
    // Each row makes its own channel named "quiet". The member posts there before the rule exists,
    // and only then is SendMessages denied to him alone, so the row can check that editing an
    // older message is blocked too.
    void writingFollowsChannelRules()
    {
        QFETCH(QString, action);
        const QString channelId = createChannel(QStringLiteral("quiet"), QStringLiteral("text"));
        const QString earlier = post("member", channelId, QStringLiteral("before the rule"));
        QVERIFY(!earlier.isEmpty());
        // The allow argument is null and is stored as an empty list; only the deny side carries
        // SendMessages.
        addRule(QStringLiteral("channel_id"), channelId, QStringLiteral("member:member"), QString(), QStringLiteral("SendMessages"));

        if (action == QLatin1String("typing")) {
            HubPeer typist;
            QVERIFY(typist.connectTo(*m_h, token("member")));
            // A channel rule refuses typing with an error that mentions "permission", which
            // differs from the "restricted" wording used for moderation.
            QVERIFY(typist.call(QStringLiteral("StartTyping"), {channelId}).value(QStringLiteral("error")).toString().contains(QLatin1String("permission")));
            return;
        }
        Answer answer;
        // Unlike the moderation test, the upload-session body here has no contentType.
        if (action == QLatin1String("send"))
            answer = m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId), QJsonObject{{QStringLiteral("content"), QStringLiteral("new")}}, token("member"));
        else if (action == QLatin1String("edit"))
            answer = m_h->request("PATCH", QStringLiteral("/api/channels/%1/messages/%2").arg(channelId, earlier),
                                  QJsonObject{{QStringLiteral("content"), QStringLiteral("rewritten")}}, token("member"));
        else
            answer = m_h->request("POST", QStringLiteral("/api/channels/%1/messages/attachments/upload-session").arg(channelId),
                                  QJsonObject{{QStringLiteral("fileName"), QStringLiteral("a.txt")}, {QStringLiteral("size"), 3}}, token("member"));
        // Every HTTP path answers with operation_forbidden, not the send_blocked code that
        // moderation produces.
        QCOMPARE(answer.status, 403);
        QCOMPARE(answer.code(), QStringLiteral("messages.operation_forbidden"));
        // The older message keeps its text, and the channel still holds only that one message, so
        // neither the edit nor a new send got through.
        QCOMPARE(db().scalar(QStringLiteral("SELECT content FROM messages WHERE id = ?"), {earlier}).toString(), QStringLiteral("before the rule"));
        QCOMPARE(db().scalar(QStringLiteral("SELECT COUNT(*) FROM messages WHERE channel_id = ?"), {channelId}).toInt(), 1);
    }

    // Typing notices reach only those who still see the channel: a rule that hides it after they
    // opened it stops them.
    void typingStopsWhenTheChannelIsHidden()
    {
        // The viewer joins the server group and the new channel before the rule hides it, so the
        // row tests losing sight of a channel that is already open.
        const QString channelId = createChannel(QStringLiteral("hideaway"), QStringLiteral("text"));
        HubPeer viewer;
        QVERIFY(viewer.connectTo(*m_h, token("watcher")));
        QVERIFY(!viewer.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        QVERIFY(!viewer.call(QStringLiteral("JoinChannel"), {channelId}).contains(QStringLiteral("error")));
        addRule(QStringLiteral("channel_id"), channelId, QStringLiteral("member:watcher"), QString(), QStringLiteral("ViewChannel"));

        HubPeer typist;
        QVERIFY(typist.connectTo(*m_h, token("member")));
        // The typist is unaffected by the watcher's rule, so his StartTyping succeeds and the
        // notice is produced.
        QVERIFY(!typist.call(QStringLiteral("StartTyping"), {channelId}).contains(QStringLiteral("error")));
        // A message in a channel he sees comes after the typing notice would have.
        const QString marker = post("owner", m_generalId, QStringLiteral("marker"));
        QVERIFY(!viewer.waitForEvent(QStringLiteral("NewMessage"), [&](const QJsonObject &m) { return m.value(QStringLiteral("id")).toString() == marker; }).isEmpty());
        QVERIFY(!viewer.hasEvent(QStringLiteral("TypingStarted"), QStringLiteral("channelId"), channelId));
    }

    // Managing a channel or category follows its rules and those of its category: a role that may
    // edit and delete channels in general loses that where a rule denies it, and a member gains it
    // where a rule allows it. A channel hidden from the caller cannot be managed by him either.
    void channelManagementFollowsRules_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("subject");  // "channel", "channel in category" or "category"
        QTest::addColumn<QString>("ruleOn");   // "", "channel" or "category"
        QTest::addColumn<QString>("target");   // see addRule
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("deny");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        // Permission list used both for denying the role and for allowing one member.
        const QString manage = QStringLiteral("EditChannels,DeleteChannels");
        QTest::newRow("moderator renames a channel") << "moderator" << "channel" << "" << "" << "" << "" << QByteArray("PATCH") << 200;
        QTest::newRow("moderator deletes a channel") << "moderator" << "channel" << "" << "" << "" << "" << QByteArray("DELETE") << 204;
        QTest::newRow("channel denies renaming") << "moderator" << "channel" << "channel" << "role" << "" << manage << QByteArray("PATCH") << 403;
        QTest::newRow("channel denies deleting") << "moderator" << "channel" << "channel" << "role" << "" << manage << QByteArray("DELETE") << 403;
        QTest::newRow("category denies renaming its channel") << "moderator" << "channel in category" << "category" << "role" << "" << manage << QByteArray("PATCH") << 403;
        QTest::newRow("category denies deleting its channel") << "moderator" << "channel in category" << "category" << "role" << "" << manage << QByteArray("DELETE") << 403;
        // A deny of ViewChannel for everyone leaves the moderator unable to edit a channel that
        // his role could otherwise edit.
        QTest::newRow("channel hidden from the moderator") << "moderator" << "channel" << "channel" << "everyone" << "" << "ViewChannel" << QByteArray("PATCH") << 403;
        QTest::newRow("member renames a channel") << "member" << "channel" << "" << "" << "" << "" << QByteArray("PATCH") << 403;
        // A member rule that allows editing gives the member a right that his server-wide
        // permissions lack.
        QTest::newRow("channel lets a member rename it") << "member" << "channel" << "channel" << "member:member" << manage << "" << QByteArray("PATCH") << 200;
        QTest::newRow("channel lets a member delete it") << "member" << "channel" << "channel" << "member:member" << manage << "" << QByteArray("DELETE") << 204;
        QTest::newRow("category lets a member rename its channel") << "member" << "channel in category" << "category" << "member:member" << manage << "" << QByteArray("PATCH") << 200;
        QTest::newRow("moderator renames a category") << "moderator" << "category" << "" << "" << "" << "" << QByteArray("PATCH") << 200;
        QTest::newRow("category denies renaming") << "moderator" << "category" << "category" << "role" << "" << manage << QByteArray("PATCH") << 403;
        QTest::newRow("category denies deleting") << "moderator" << "category" << "category" << "role" << "" << manage << QByteArray("DELETE") << 403;
        QTest::newRow("category lets a member delete it") << "member" << "category" << "category" << "member:member" << manage << "" << QByteArray("DELETE") << 204;
        // A rule on a channel inside the category does not change the rights on the category
        // itself.
        QTest::newRow("channel rule does not reach its category") << "moderator" << "category" << "channel" << "role" << "" << manage << QByteArray("PATCH") << 200;
    }
    // Every row builds a fresh category and channel. The channel goes into the category for the
    // "channel in category" and "category" subjects, and is left outside for "channel".
    void channelManagementFollowsRules()
    {
        QFETCH(QString, who);
        QFETCH(QString, subject);
        QFETCH(QString, ruleOn);
        QFETCH(QString, target);
        QFETCH(QString, allow);
        QFETCH(QString, deny);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        const QString categoryId = createCategory(QStringLiteral("Rules category"));
        QVERIFY(!categoryId.isEmpty());
        const QString channelId = createChannel(QStringLiteral("rules"), QStringLiteral("text"),
                                                subject == QLatin1String("channel") ? QString() : categoryId);
        QVERIFY(!channelId.isEmpty());
        // When ruleOn is "", no rule is added and server-wide permissions alone decide.
        if (ruleOn == QLatin1String("channel"))
            addRule(QStringLiteral("channel_id"), channelId, target, allow, deny);
        else if (ruleOn == QLatin1String("category"))
            addRule(QStringLiteral("category_id"), categoryId, target, allow, deny);

        const bool onCategory = subject == QLatin1String("category");
        const QString path = onCategory ? QStringLiteral("/api/servers/%1/channels/categories/%2").arg(m_serverId, categoryId)
                                        : QStringLiteral("/api/servers/%1/channels/%2").arg(m_serverId, channelId);
        // Only PATCH sends a body, already serialised to JSON bytes; DELETE goes out with an empty
        // body.
        const Answer answer = m_h->request(verb, path, verb == "PATCH" ? QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("renamed")}}).toJson() : QByteArray(),
                                           token(who));
        QCOMPARE(answer.status, status);
        // Every refusal in these rows carries operation_forbidden; a success carries no code.
        QCOMPARE(answer.code(), status >= 400 ? QStringLiteral("messages.operation_forbidden") : QString());
        const QString table = onCategory ? QStringLiteral("categories") : QStringLiteral("channels");
        // The name is read back from the table for the subject. After a refusal it must be the
        // original non-empty name; after an allowed PATCH it must be "renamed"; after an allowed
        // DELETE the test expects an empty result, since the row is gone.
        const QString name = db().scalar(QStringLiteral("SELECT name FROM %1 WHERE id = ?").arg(table), {onCategory ? categoryId : channelId}).toString();
        if (status >= 400)
            QVERIFY(!name.isEmpty() && name != QLatin1String("renamed"));
        else
            QCOMPARE(name, verb == "PATCH" ? QStringLiteral("renamed") : QString());
    }

    // The voice snapshot names only the channels the caller may see, with who sits in them.
    void voiceStateListsVisibleChannelsOnly_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("ruleOn");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("deny");
        QTest::addColumn<bool>("listed");
        QTest::newRow("open channel") << "member" << "" << "" << "" << "" << true;
        QTest::newRow("hidden from everyone") << "member" << "channel" << "everyone" << "" << "ViewChannel" << false;
        // A category row with target "everyone" adds only the everyone deny, set up in the test
        // body below.
        QTest::newRow("hidden by its category") << "member" << "category" << "everyone" << "" << "ViewChannel" << false;
        QTest::newRow("hidden from the member alone") << "member" << "channel" << "member:member" << "" << "ViewChannel" << false;
        QTest::newRow("hidden from a role") << "moderator" << "channel" << "role" << "" << "ViewChannel" << false;
        QTest::newRow("the owner sees hidden channels") << "owner" << "channel" << "everyone" << "" << "ViewChannel" << true;
        // The category hides the channel from everyone, and a second rule allows ViewChannel to
        // the member alone, so he sees it again.
        QTest::newRow("shown to the member by his rule") << "member" << "category" << "member:member" << "ViewChannel" << "" << true;
    }
    void voiceStateListsVisibleChannelsOnly()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, ruleOn);
        QFETCH(QString, target);
        QFETCH(QString, allow);
        QFETCH(QString, deny);
        QFETCH(bool, listed);
        const QString categoryId = createCategory(QStringLiteral("Voice rules"));
        // Each row makes a fresh voice channel inside its own fresh category.
        const QString channelId = createChannel(QStringLiteral("Stage"), QStringLiteral("voice"), categoryId);
        QVERIFY(!channelId.isEmpty());
        // The owner sits in the channel before any rule exists.
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/channels/%1/voice/join").arg(channelId), QByteArray(""), token("owner")).status, 200);
        if (ruleOn == QLatin1String("channel"))
            addRule(QStringLiteral("channel_id"), channelId, target, allow, deny);
        else if (ruleOn == QLatin1String("category")) {
            // Every category row first denies ViewChannel to everyone; a non-everyone target then
            // adds its own rule on top of that deny.
            addRule(QStringLiteral("category_id"), categoryId, QStringLiteral("everyone"), QString(), QStringLiteral("ViewChannel"));
            if (target != QLatin1String("everyone"))
                addRule(QStringLiteral("category_id"), categoryId, target, allow, deny);
        }
        const Answer answer = m_h->request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(m_serverId), QByteArray(), token(viewer));
        QCOMPARE(answer.status, 200);
        QJsonObject entry;
        // Picks the entry for this row's channel; an empty entry means the snapshot left it out.
        for (const QJsonValue &value : answer.array())
            if (value.toObject().value(QStringLiteral("channelId")).toString() == channelId)
                entry = value.toObject();
        QCOMPARE(!entry.isEmpty(), listed);
        if (listed)
            QCOMPARE(entry.value(QStringLiteral("participants")).toArray().at(0).toObject().value(QStringLiteral("userId")).toString(), userId("owner"));
        // What the snapshot lists is exactly what the channel list shows.
        QStringList visibleVoice;
        // Voice channels from earlier rows are still on the server, so the comparison covers all
        // of them; both lists are sorted so order does not matter.
        for (const QJsonValue &c : m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token(viewer)).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("voice"))
                visibleVoice.append(c.toObject().value(QStringLiteral("id")).toString());
        QStringList snapshot = voiceStateChannels(viewer);
        visibleVoice.sort();
        snapshot.sort();
        QCOMPARE(snapshot, visibleVoice);
    }
};

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TestDevServerAccess)
#include "tst_devserveraccess.moc"
