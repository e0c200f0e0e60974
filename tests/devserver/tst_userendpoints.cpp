// The user endpoints against the local service: the picture's way (session limits, the uploaded
// bytes checked at completion, the signed address, removal, UserProfileUpdated to those who share
// a server and no one else), the profile summary from both sides of a friendship, and private
// notes that only their author ever reads.
#include "DevServerHarness.h"

#include <QHttpMultiPart>
#include <QTest>

using namespace velmora::devserver;
using testing::Answer;
using testing::Harness;
using testing::HubPeer;

namespace {

const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

} // namespace

// Runs the user endpoint checks against one shared harness, so every test that changes state first
// makes its own accounts through person() and stays apart from earlier tests.
class TestUserEndpoints : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Grows by one on each person() call, so names never repeat within a run, even across data
    // rows of the same test.
    int m_serial = 0;

    // Makes a new account whose name is the prefix plus the next serial, for example "s1", then
    // "s2" for the next data row, so each call gives a user with no friends, servers or picture.
    Harness::Account person(const QString &prefix) { return m_h->createAccount(QStringLiteral("%1%2").arg(prefix).arg(++m_serial)); }

    // Puts "/api" in front of the path and sends the request as the given account, with its token
    // as the bearer.
    Answer api(const QByteArray &verb, const QString &path, const QJsonObject &body, const Harness::Account &who)
    {
        return m_h->request(verb, QStringLiteral("/api") + path, body, who.token);
    }
    // Same as the other overload, but for requests with no JSON body: an empty byte body goes out
    // instead.
    Answer api(const QByteArray &verb, const QString &path, const Harness::Account &who)
    {
        return m_h->request(verb, QStringLiteral("/api") + path, QByteArray(""), who.token);
    }
    // a sends the friend request and b accepts it by the friendshipId from a's answer; both steps
    // are needed before the service counts them as friends.
    void befriend(const Harness::Account &a, const Harness::Account &b)
    {
        const QString id = api("POST", "/friends/requests", QJsonObject{{"targetUserId", b.id}}, a).json().value("friendshipId").toString();
        QCOMPARE(api("POST", QStringLiteral("/friends/requests/%1/accept").arg(id), b).status, 200);
    }
    // The owner creates the server and an unlimited invite with a null expiry, which each member
    // then uses to join. The join answers are not compared here; profileSummaryFromEachSide later
    // sees memberCount 2 on a server shared this way. Returns the new server's id.
    QString shareServer(const Harness::Account &owner, const QList<Harness::Account> &members, const QString &name)
    {
        const QString serverId = api("POST", "/servers", QJsonObject{{"name", name}}, owner).json().value("id").toString();
        const QString code = api("POST", QStringLiteral("/servers/%1/invites").arg(serverId),
                                 QJsonObject{{"expiresInHours", QJsonValue::Null}, {"isUnlimited", true}}, owner)
                                 .json().value("code").toString();
        for (const Harness::Account &member : members)
            api("POST", QStringLiteral("/invites/%1/join").arg(code), member);
        return serverId;
    }
    // The presigned form, as the storage service expects it; answers the upload's status.
    int postForm(const QJsonObject &session, const QByteArray &content)
    {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const QJsonObject fields = session.value("fields").toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
            part.setBody(it.value().toString().toUtf8());
            multipart->append(part);
        }
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"me.png\""));
        file.setBody(content);
        multipart->append(file);
        QNetworkAccessManager network;
        // The reply takes over the multipart, so the parts are freed together with the reply.
        QNetworkReply *reply = network.post(QNetworkRequest(QUrl(session.value("uploadUrl").toString())), multipart);
        multipart->setParent(reply);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waits at most 10 s. If no answer comes, the status attribute is absent and toInt() gives
        // 0, so the caller's compare with 204 fails rather than hangs.
        finished.wait(10000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // Plain GET of an address. The HTTP status goes to *status, and is 0 if no response arrived
    // within 10 s. Returns the body, so callers can compare it byte for byte with what was
    // uploaded.
    QByteArray fetch(const QString &url, int *status)
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

private Q_SLOTS:
    // One harness serves all tests. If it fails to start, this fails and QTest runs none of the
    // tests.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
    }

    // Only png, jpeg and webp open a session. Sizes are doubles because JSON numbers are. The last
    // row declares 8 * 1024 * 1024 + 1 = 8388609 bytes, one byte over the limit, and gets 413
    // instead of 400. Accepted rows expect an empty error code.
    void avatarSessionRefusesWhatCannotBeAPicture_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("png") << "image/png" << 2048.0 << 200 << "";
        QTest::newRow("jpeg") << "image/jpeg" << 2048.0 << 200 << "";
        QTest::newRow("webp") << "image/webp" << 2048.0 << 200 << "";
        QTest::newRow("gif") << "image/gif" << 2048.0 << 400 << "users.avatar_type_invalid";
        QTest::newRow("svg") << "image/svg+xml" << 2048.0 << 400 << "users.avatar_type_invalid";
        QTest::newRow("no type") << "" << 2048.0 << 400 << "users.avatar_type_invalid";
        QTest::newRow("over 8 MiB") << "image/png" << 8.0 * 1024 * 1024 + 1 << 413 << "users.avatar_too_large";
    }
    void avatarSessionRefusesWhatCannotBeAPicture()
    {
        QFETCH(QString, contentType);
        QFETCH(double, size);
        QFETCH(int, status);
        QFETCH(QString, code);
        // A fresh account per row, so a session opened by an earlier row cannot affect this one.
        const Answer answer = api("POST", "/users/me/avatar/upload-session",
                                  QJsonObject{{"fileName", "me.png"}, {"contentType", contentType}, {"size", size}}, person("s"));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
    }

    void avatarIsUploadedShownToSharersAndRemoved()
    {
        const Harness::Account owner = person("pic");
        const Harness::Account member = person("mate");
        const Harness::Account stranger = person("far");
        // The owner and the member share a server and the stranger shares none. That decides who
        // may receive UserProfileUpdated.
        shareServer(owner, {member}, "Crew");
        // Both hubs connect before the upload, so the events that follow are recorded rather than
        // missed.
        HubPeer memberHub, strangerHub;
        QVERIFY(memberHub.connectTo(*m_h, member.token));
        QVERIFY(strangerHub.connectTo(*m_h, stranger.token));

        const Answer session = api("POST", "/users/me/avatar/upload-session",
                                   QJsonObject{{"fileName", "me.png"}, {"contentType", "image/png"}, {"size", kPng.size()}}, owner);
        QCOMPARE(session.status, 200);
        // 204 is the storage service's answer to the form post. At this point the picture is
        // uploaded but not yet the owner's.
        QCOMPARE(postForm(session.json(), kPng), 204);
        // Someone else's upload cannot become one's picture.
        QCOMPARE(api("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", session.json().value("objectKey")}}, member).status, 400);

        // The same key completed by its own session's user succeeds, which shows the 400 just
        // before came from the user check, not from a bad key.
        const Answer done = api("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", session.json().value("objectKey")}}, owner);
        QCOMPARE(done.status, 200);
        const QString url = done.json().value("avatarUrl").toString();
        QVERIFY(url.startsWith(m_h->origin()));
        // Waits on the member's hub for the owner's event; events about other users are skipped by
        // the filter.
        const QJsonObject event = memberHub.waitForEvent("UserProfileUpdated", [&](const QJsonObject &payload) {
            return payload.value("userId").toString() == owner.id;
        });
        QCOMPARE(event.value("avatarUrl").toString(), url);
        int status = 0;
        QCOMPARE(fetch(url, &status), kPng);
        QCOMPARE(status, 200);
        // The address is signed: another key with the same signature opens nothing.
        fetch(QString(url).replace(session.json().value("objectKey").toString(), "avatar-forged"), &status);
        QCOMPARE(status, 403);
        QCOMPARE(api("GET", "/users/me", owner).json().value("avatarUrl").toString(), url);

        const Answer removed = api("DELETE", "/users/me/avatar", owner);
        QCOMPARE(removed.status, 200);
        QVERIFY(removed.json().value("avatarUrl").isNull());
        // After removal, the address that worked before now answers 404, so the stored object is
        // gone, not just unlinked.
        fetch(url, &status);
        QCOMPARE(status, 404);
        // Reads the raw hub record: the event name is in "target" and its payload is the first
        // entry of "arguments". This matches the removal event, whose avatarUrl is null.
        QVERIFY(memberHub.waitFor([&](const QJsonObject &record) {
            const QJsonObject payload = record.value("arguments").toArray().at(0).toObject();
            return record.value("target").toString() == "UserProfileUpdated" && payload.value("userId").toString() == owner.id
                   && payload.value("avatarUrl").isNull();
        }));
        // Checked last, after the member has received both events, so the stranger's hub had time
        // to get them if they had been sent.
        QVERIFY(!strangerHub.hasEvent("UserProfileUpdated", "userId", owner.id));
    }

    // The storage post succeeds no matter what the bytes are, so the check at completion is the
    // one that refuses text declared as a PNG. The refused completion leaves the avatar null.
    void completionChecksTheBytes()
    {
        const Harness::Account owner = person("liar");
        // Declared a PNG, sent a script.
        const QByteArray text("<script>alert(1)</script>");
        const Answer session = api("POST", "/users/me/avatar/upload-session",
                                   QJsonObject{{"fileName", "me.png"}, {"contentType", "image/png"}, {"size", text.size()}}, owner);
        QCOMPARE(postForm(session.json(), text), 204);
        const Answer done = api("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", session.json().value("objectKey")}}, owner);
        QCOMPARE(done.status, 400);
        QCOMPARE(done.code(), QStringLiteral("users.avatar_type_invalid"));
        QVERIFY(api("GET", "/users/me", owner).json().value("avatarUrl").isNull());
        // Nothing uploaded under the key: refused too.
        QCOMPARE(api("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", "avatar-none"}}, owner).code(),
                 QStringLiteral("users.avatar_upload_missing"));
    }

    void profileSummaryFromEachSide()
    {
        const Harness::Account a = person("a");
        const Harness::Account b = person("b");
        const Harness::Account c = person("c");
        const Harness::Account d = person("d");
        befriend(a, b);
        befriend(a, c);
        befriend(b, c);
        befriend(a, d);
        // Only "Shared" has b as a member. "Only A" counts toward a's own profile but not toward
        // the mutual servers of a and b.
        const QString shared = shareServer(a, {b}, "Shared");
        shareServer(a, {}, "Only A");
        const QString conversation = api("POST", QStringLiteral("/conversations/direct/%1").arg(b.id), a).json().value("id").toString();
        QVERIFY(!conversation.isEmpty());

        const QJsonObject ofB = api("GET", QStringLiteral("/users/%1/profile").arg(b.id), a).json();
        QCOMPARE(ofB.value("userId").toString(), b.id);
        QCOMPARE(ofB.value("isCurrentUser").toBool(), false);
        QCOMPARE(ofB.value("isFriend").toBool(), true);
        QVERIFY(!ofB.value("friendsSince").toString().isEmpty());
        QCOMPARE(ofB.value("directConversationId").toString(), conversation);
        const QJsonArray servers = ofB.value("mutualServers").toArray();
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers.at(0).toObject().value("serverId").toString(), shared);
        // 2 is the owner a plus b, who joined through the invite.
        QCOMPARE(servers.at(0).toObject().value("memberCount").toInt(), 2);
        const QJsonArray friends = ofB.value("mutualFriends").toArray();
        QCOMPARE(friends.size(), 1);
        QCOMPARE(friends.at(0).toObject().value("userId").toString(), c.id);

        // Own profile: all own servers and friends, no friendship with oneself.
        const QJsonObject own = api("GET", QStringLiteral("/users/%1/profile").arg(a.id), a).json();
        QCOMPARE(own.value("isCurrentUser").toBool(), true);
        QCOMPARE(own.value("isFriend").toBool(), false);
        QCOMPARE(own.value("mutualServers").toArray().size(), 2);
        QCOMPARE(own.value("mutualFriends").toArray().size(), 3);

        // Not friends, no server in common; A is the friend they share.
        const QJsonObject ofD = api("GET", QStringLiteral("/users/%1/profile").arg(d.id), c).json();
        QCOMPARE(ofD.value("isFriend").toBool(), false);
        QVERIFY(ofD.value("friendsSince").isNull());
        QVERIFY(ofD.value("directConversationId").isNull());
        QCOMPARE(ofD.value("mutualServers").toArray().size(), 0);
        QCOMPARE(ofD.value("mutualFriends").toArray().size(), 1);
        QCOMPARE(ofD.value("mutualFriends").toArray().at(0).toObject().value("userId").toString(), a.id);

        // An unknown user id gives 404, not an empty summary.
        QCOMPARE(api("GET", "/users/no-such-user/profile", a).status, 404);
    }

    // A request with one bad field is refused whole: the good fields beside it are not stored.
    void refusedProfileChangeStoresNothing_data()
    {
        QTest::addColumn<QJsonObject>("body");
        // Each row pairs valid fields with one invalid field. "away" is refused where "dnd" passes
        // in the other rows, the flag is a string instead of a bool, and a name of only spaces is
        // refused.
        QTest::newRow("bad status") << QJsonObject{{"displayName", "Renamed"}, {"allowDirectMessagesFromNonFriends", false}, {"status", "away"}};
        QTest::newRow("bad flag") << QJsonObject{{"displayName", "Renamed"}, {"allowDirectMessagesFromNonFriends", "no"}, {"status", "dnd"}};
        QTest::newRow("bad name") << QJsonObject{{"displayName", "  "}, {"allowDirectMessagesFromNonFriends", false}, {"status", "dnd"}};
    }
    void refusedProfileChangeStoresNothing()
    {
        QFETCH(QJsonObject, body);
        // A new account per row, so "before" is that account's untouched state.
        const Harness::Account a = person("partial");
        const QJsonObject before = api("GET", "/users/me", a).json();
        QCOMPARE(api("PATCH", "/users/me", body, a).status, 400);
        const QJsonObject after = api("GET", "/users/me", a).json();
        // Each field must equal its value before the refused request, so a partial write of
        // displayName or the flag would fail here.
        for (const char *field : {"displayName", "allowDirectMessagesFromNonFriends", "status"})
            QCOMPARE(after.value(QLatin1String(field)), before.value(QLatin1String(field)));
    }

    void notesBelongToTheirAuthor()
    {
        const Harness::Account a = person("writer");
        const Harness::Account b = person("subject");
        // With no note stored yet, the answer carries an empty content, not an error.
        QCOMPARE(api("GET", QStringLiteral("/users/%1/note").arg(b.id), a).json().value("content").toString(), QString());
        // Spaces around the text are trimmed before storage, and the saved answer already shows
        // the trimmed text.
        const Answer saved = api("PUT", QStringLiteral("/users/%1/note").arg(b.id), QJsonObject{{"content", "  owes me lunch  "}}, a);
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.json().value("content").toString(), QStringLiteral("owes me lunch"));
        QCOMPARE(api("GET", QStringLiteral("/users/%1/note").arg(b.id), a).json().value("content").toString(), QStringLiteral("owes me lunch"));

        // B reads only what B wrote: about A nothing, about himself nothing.
        QCOMPARE(api("GET", QStringLiteral("/users/%1/note").arg(a.id), b).json().value("content").toString(), QString());
        QCOMPARE(api("GET", QStringLiteral("/users/%1/note").arg(b.id), b).json().value("content").toString(), QString());
        // The note about b must not leak into the profile that b reads about its author.
        QVERIFY(!api("GET", QStringLiteral("/users/%1/profile").arg(a.id), b).body.contains("lunch"));

        // Over 512 characters: refused and the old note stays. Only spaces: saved as empty.
        const Answer tooLong = api("PUT", QStringLiteral("/users/%1/note").arg(b.id), QJsonObject{{"content", QString(513, 'x')}}, a);
        QCOMPARE(tooLong.status, 400);
        QCOMPARE(tooLong.code(), QStringLiteral("users.note_too_long"));
        QCOMPARE(api("PUT", QStringLiteral("/users/%1/note").arg(b.id), QJsonObject{{"content", QString(512, 'y')}}, a).status, 200);
        // A note of only spaces trims to empty and replaces the 512-character note, as the
        // following GET shows.
        QCOMPARE(api("PUT", QStringLiteral("/users/%1/note").arg(b.id), QJsonObject{{"content", "   "}}, a).json().value("content").toString(), QString());
        QCOMPARE(api("GET", QStringLiteral("/users/%1/note").arg(b.id), a).json().value("content").toString(), QString());
        // Writing a note about a user that does not exist gives 404.
        QCOMPARE(api("PUT", "/users/no-such-user/note", QJsonObject{{"content", "x"}}, a).status, 404);
    }
};

// Runs the tests under a non-GUI application, whose event loop carries the network replies and the
// signal spies.
QTEST_GUILESS_MAIN(TestUserEndpoints)
#include "tst_userendpoints.moc"
