// Direct invites and the web site's pages on the local service: who may send an invite into a
// direct conversation and what it posts; the invite page and the browser sign-in with the one-time
// handoff code it hands to the app, with every user value escaped.
#include "DevServerHarness.h"

#include "Database.h"
#include "ServerEndpoints.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

class TestInvitePages : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Suffix counter for person(), so every account name in a run is unique, e.g. "own1", "snd2",
    // "tgt3".
    int m_serial = 0;

    Harness::Account person(const QString &prefix) { return m_h->createAccount(QStringLiteral("%1%2").arg(prefix).arg(++m_serial)); }
    Database &db() { return *m_h->server().services().db; }
    // Creates the server by calling ServerEndpoints directly with the owner's id instead of going
    // through HTTP.
    QString newServer(const Harness::Account &owner, const QString &name)
    {
        return ServerEndpoints::createServer(m_h->server().services(), owner.id, name);
    }
    // Writes only a members row with a fixed join time, which makes the user a member without any
    // invite or join call.
    void addMember(const QString &serverId, const Harness::Account &who)
    {
        db().execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, '2026-01-01T00:00:00.000Z')"),
                     {serverId, who.id});
    }
    Answer sendDirect(const QString &serverId, const Harness::Account &from, const QString &target)
    {
        return m_h->request("POST", QStringLiteral("/api/servers/%1/invites/direct-messages").arg(serverId),
                            QJsonObject{{QStringLiteral("targetUserId"), target}}, from.token);
    }
    // Posts a form-encoded body with no token, as a browser form submit would.
    Answer postForm(const QString &path, const QUrlQuery &form)
    {
        return m_h->request("POST", path, form.toString(QUrl::FullyEncoded).toUtf8(), {}, "application/x-www-form-urlencoded");
    }
    // Finds the anchor with the given id and takes its href, turning &amp; back into & so the
    // query string parses. With no matching anchor captured(1) gives an empty string.
    static QString linkOf(const QByteArray &page, const QString &id)
    {
        const QRegularExpression anchor(QStringLiteral("<a id=\"%1\" href=\"([^\"]*)\"").arg(id));
        QString href = anchor.match(QString::fromUtf8(page)).captured(1);
        return href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
    }

    void directInviteRefusals_data()
    {
        QTest::addColumn<QString>("setup"); // what stands between sender and target
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("oneself") << "self" << 400 << "invites.target_user_invalid";
        QTest::newRow("unknown user") << "unknown" << 404 << "invites.target_user_not_found";
        QTest::newRow("already a member") << "member" << 409 << "invites.target_already_member";
        QTest::newRow("target blocked sender") << "blocked" << 403 << "invites.direct_message_blocked";
        QTest::newRow("friends only") << "friendsOnly" << 403 << "invites.direct_message_disabled";
        // The last two rows compare only the status; their error code is left unchecked.
        QTest::newRow("sender without the right") << "noRight" << 403 << "";
        QTest::newRow("sender not in the server") << "outsider" << 404 << "";
    }
    void directInviteRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto owner = person(QStringLiteral("own")), sender = person(QStringLiteral("snd")), target = person(QStringLiteral("tgt"));
        const QString serverId = newServer(owner, QStringLiteral("Refusals"));
        // Every setup except "outsider" makes the sender a member, so each refusal is about the
        // target or the sender's rights.
        if (setup != QLatin1String("outsider"))
            addMember(serverId, sender);
        QString targetId = target.id;
        if (setup == QLatin1String("self"))
            targetId = sender.id;
        else if (setup == QLatin1String("unknown"))
            targetId = QStringLiteral("00000000-0000-0000-0000-000000000000");
        else if (setup == QLatin1String("member"))
            addMember(serverId, target);
        else if (setup == QLatin1String("blocked"))
            QCOMPARE(m_h->request("POST", QStringLiteral("/api/friends/blocks"), QJsonObject{{QStringLiteral("targetUserId"), sender.id}}, target.token).status, 201);
        else if (setup == QLatin1String("friendsOnly"))
            db().execute(QStringLiteral("UPDATE users SET allow_dm_non_friends = 0 WHERE id = ?"), {target.id});
        else if (setup == QLatin1String("noRight"))
            db().execute(QStringLiteral("UPDATE roles SET permissions = 'SendMessages' WHERE server_id = ? AND is_default = 1"), {serverId});
        const Answer answer = sendDirect(serverId, sender, targetId);
        QCOMPARE(answer.status, status);
        if (!code.isEmpty())
            QCOMPARE(answer.code(), code);
        // Each refusal must leave no invite row at all for this server.
        QCOMPARE(db().scalar(QStringLiteral("SELECT COUNT(*) FROM invites WHERE server_id = ?"), {serverId}).toInt(), 0);
    }

    // The invite lands in the direct conversation as "velmora-invite:CODE"; the target can join with it.
    void directInvitePostsTheCode()
    {
        const auto owner = person(QStringLiteral("own")), target = person(QStringLiteral("tgt"));
        const QString serverId = newServer(owner, QStringLiteral("Harbour"));
        // The owner sends directly, so no extra member setup is needed.
        const Answer sent = sendDirect(serverId, owner, target.id);
        QCOMPARE(sent.status, 201);
        const QJsonObject invite = sent.json().value(QStringLiteral("invite")).toObject();
        const QString conversationId = sent.json().value(QStringLiteral("conversationId")).toString();
        // Direct invites always carry an expiry, unlike an invite created with no expiry.
        QVERIFY(!invite.value(QStringLiteral("expiresAt")).isNull());
        const QJsonArray messages = m_h->request("GET", QStringLiteral("/api/conversations/%1/messages").arg(conversationId), QByteArray(), target.token)
                                        .json().value(QStringLiteral("messages")).toArray();
        // The conversation holds only the invite message, with the code after the prefix.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0)[QStringLiteral("content")].toString(), QStringLiteral("velmora-invite:") + invite.value(QStringLiteral("code")).toString());
        // A second invite goes into the same conversation.
        QCOMPARE(sendDirect(serverId, owner, target.id).json().value(QStringLiteral("conversationId")).toString(), conversationId);
        // The code read from the message lets the target join the server.
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/invites/%1/join").arg(invite.value(QStringLiteral("code")).toString()), QByteArray(""), target.token).status, 200);
    }

    void invitePageEscapesAndLinksIntoTheApp()
    {
        const auto owner = person(QStringLiteral("own"));
        // The server name mixes markup, an ampersand and quotes, so the page must escape each of
        // them.
        const QString serverId = newServer(owner, QStringLiteral("<img src=x onerror=alert(1)> & \"Co\""));
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers/%1/invites").arg(serverId), QJsonObject{{QStringLiteral("expiresInHours"), 24}}, owner.token);
        const QString code = created.json().value(QStringLiteral("code")).toString();
        // Both supported languages must escape the name and link to the app the same way.
        for (const char *lang : {"en", "tr"}) {
            const Answer page = m_h->request("GET", QStringLiteral("/%1/invite/%2").arg(QLatin1String(lang), code));
            QCOMPARE(page.status, 200);
            QVERIFY(page.body.contains("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;Co&quot;"));
            QVERIFY(!page.body.contains("<img"));
            QCOMPARE(linkOf(page.body, QStringLiteral("open")), QStringLiteral("velmora://invite/") + code);
        }
        // An unknown code answers 404 and the page must not echo the raw markup from the path.
        QCOMPARE(m_h->request("GET", QStringLiteral("/en/invite/nope<script>")).status, 404);
        QVERIFY(!m_h->request("GET", QStringLiteral("/en/invite/nope<script>")).body.contains("<script>"));
        // A language other than those supported gives 404 even for a valid code.
        QCOMPARE(m_h->request("GET", QStringLiteral("/de/invite/") + code).status, 404);
    }

    // The form signs in, issues a code and sends the browser to velmora://auth; the code works once.
    void signInHandsOverOnce()
    {
        m_h->registerUser(QStringLiteral("webuser"), QStringLiteral("correct horse"));
        // The invite parameter decodes to "><script>, which must appear escaped inside the value
        // attribute.
        QVERIFY(m_h->request("GET", QStringLiteral("/signin?invite=%22%3E%3Cscript%3E")).body.contains("value=\"&quot;&gt;&lt;script&gt;\""));

        QUrlQuery wrong;
        wrong.addQueryItem(QStringLiteral("identifier"), QStringLiteral("webuser<b>"));
        wrong.addQueryItem(QStringLiteral("password"), QStringLiteral("nope"));
        const Answer refused = postForm(QStringLiteral("/signin"), wrong);
        QCOMPARE(refused.status, 400);
        // The refused form echoes the typed identifier escaped and offers no link into the app.
        QVERIFY(refused.body.contains("webuser&lt;b&gt;"));
        QVERIFY(linkOf(refused.body, QStringLiteral("open")).isEmpty());

        QUrlQuery form;
        // Differs in case from the registered "webuser", yet signs in; the exchange below returns
        // the stored lowercase name.
        form.addQueryItem(QStringLiteral("identifier"), QStringLiteral("WebUser"));
        form.addQueryItem(QStringLiteral("password"), QStringLiteral("correct horse"));
        form.addQueryItem(QStringLiteral("invite"), QStringLiteral("AbC123"));
        const Answer signedIn = postForm(QStringLiteral("/signin"), form);
        QCOMPARE(signedIn.status, 200);
        const QUrl link(linkOf(signedIn.body, QStringLiteral("open")));
        QCOMPARE(link.scheme(), QStringLiteral("velmora"));
        QCOMPARE(link.host(), QStringLiteral("auth"));
        // The invite from the form is passed through unchanged into the app link.
        QCOMPARE(QUrlQuery(link).queryItemValue(QStringLiteral("invite")), QStringLiteral("AbC123"));
        // The page also sends the browser to the link with a meta refresh.
        QVERIFY(signedIn.body.contains("http-equiv=\"refresh\""));
        // Fully decoded so the code is sent exactly as issued.
        const QString code = QUrlQuery(link).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const Answer exchanged = m_h->request("POST", QStringLiteral("/api/auth/handoff/exchange"), QJsonObject{{QStringLiteral("code"), code}});
        QCOMPARE(exchanged.status, 200);
        QCOMPARE(exchanged.json()[QStringLiteral("user")][QStringLiteral("username")].toString(), QStringLiteral("webuser"));
        // Exchanging the same code a second time is refused, so each handoff code works only once.
        const Answer again = m_h->request("POST", QStringLiteral("/api/auth/handoff/exchange"), QJsonObject{{QStringLiteral("code"), code}});
        QCOMPARE(again.status, 400);
        QCOMPARE(again.code(), QStringLiteral("auth.handoff_code_invalid"));
    }
};

QTEST_GUILESS_MAIN(TestInvitePages)
#include "tst_invitepages.moc"
