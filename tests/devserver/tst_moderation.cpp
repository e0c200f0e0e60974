// Roles and moderation on the local service: the hierarchy table shared with the client's rules,
// the role and rule endpoints with their refusals, bans against rejoining, and the hub events the
// affected users receive.

#include "DevServerHarness.h"
#include "HierarchyCases.h"

#include <QDateTime>
#include <QTest>
#include <QUuid>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

namespace {

// A server of `owner` with `count` fresh members who joined by invite.
struct World {
    // Every request in World goes through this shared Harness, so each World's servers and
    // accounts live beside those of earlier tests in the same running service.
    Harness &h;
    Harness::Account owner;
    QList<Harness::Account> members;
    QString serverId;

    World(Harness &harness, int count) : h(harness)
    {
        // A counter kept across all World instances makes each World's account names unique. For
        // example, the second World built in the process creates "owner2", "m2x0" and "m2x1".
        static int run = 0;
        ++run;
        owner = h.createAccount(QStringLiteral("owner%1").arg(run));
        // The server id is read from the JSON answer. If the call fails, the id is an empty string
        // and every later path() points at "/api/servers/".
        serverId = h.request("POST", "/api/servers", QJsonObject{{"name", "Keep"}}, owner.token).json().value("id").toString();
        // The invite is unlimited and has a null expiry. That lets one code admit every member
        // here and later serve the rejoin attempts in timeoutBanAndLog.
        const QString code = h.request("POST", QStringLiteral("/api/servers/%1/invites").arg(serverId),
                                       QJsonObject{{"expiresInHours", QJsonValue::Null}, {"isUnlimited", true}}, owner.token)
                                 .json().value("code").toString();
        for (int i = 0; i < count; ++i) {
            members.append(h.createAccount(QStringLiteral("m%1x%2").arg(run).arg(i)));
            // The join answer is not checked. A failed join only shows up later as a refused role
            // or moderation call.
            h.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), members.last().token);
        }
        // The code is kept so tests can try rejoining by the same invite after a ban.
        inviteCode = code;
    }
    QString inviteCode;
    // Builds a server-scoped path. For example, path("/roles") becomes
    // "/api/servers/<serverId>/roles".
    QString path(const QString &tail) const { return QStringLiteral("/api/servers/%1").arg(serverId) + tail; }
    // A new role (the lowest); answers its id.
    QString createRole(const QString &token) { return h.request("POST", path("/roles"), QJsonObject{}, token).json().value("id").toString(); }
    // Always reads as the owner and parses the body directly as an array. Because of this, the
    // count and order tests depend on the service's own listing order.
    QJsonArray roles() { return QJsonDocument::fromJson(h.request("GET", path("/roles"), QByteArray(), owner.token).body).array(); }
    // Scans the role list for the entry flagged isSystemDefault. It answers an empty id if no such
    // entry exists.
    QString defaultRoleId()
    {
        for (const QJsonValue &role : roles())
            if (role.toObject().value("isSystemDefault").toBool())
                return role.toObject().value("id").toString();
        return {};
    }
    // Only the HTTP status is returned. Callers compare it against 200 for an accepted edit, 403
    // for a rank refusal or 400 for bad input.
    int patchRole(const QString &roleId, const QJsonObject &body, const QString &token)
    {
        return h.request("PATCH", path("/roles/" + roleId), body, token).status;
    }
    // Sends the complete roleIds list for the member in one PUT and answers only the status.
    // Success is expected as 204.
    int setRoles(const QString &userId, const QStringList &roleIds, const QString &token)
    {
        return h.request("PUT", path("/members/" + userId + "/roles"), QJsonObject{{"roleIds", QJsonArray::fromStringList(roleIds)}}, token)
            .status;
    }
};

// Calls the endpoint of `permission` on `targetId` as `token`.
Answer moderate(World &w, const QString &permission, const QString &targetId, const QString &token)
{
    // Maps a permission name to its moderation endpoint. Only KickMembers, MuteMembers and
    // BanMembers are matched by name; any other string, including an unknown one, falls through to
    // the time-out call.
    const QString member = "/members/" + targetId;
    if (permission == QLatin1String("KickMembers"))
        return w.h.request("DELETE", w.path(member), QByteArray(), token);
    if (permission == QLatin1String("MuteMembers"))
        return w.h.request("PUT", w.path(member + "/mute"), QJsonObject{{"isMuted", true}}, token);
    if (permission == QLatin1String("BanMembers"))
        return w.h.request("PUT", w.path(member + "/ban"), QJsonObject{{"reason", QJsonValue::Null}, {"isActive", true}}, token);
    // The time-out is sent as a 10-minute duration with a null untilUtc. timeoutBanAndLog shows
    // that sending a duration together with an until time is refused.
    return w.h.request("PUT", w.path(member + "/timeout"),
                       QJsonObject{{"durationMinutes", 10}, {"untilUtc", QJsonValue::Null}, {"reason", "cool off"}}, token);
}

} // namespace

// One Harness serves every slot. Each test builds its own World, so roles, bans and rules from one
// test never touch another's server.
class TestModeration : public QObject
{
    Q_OBJECT
    std::unique_ptr<Harness> m_h;

private Q_SLOTS:
    void initTestCase()
    {
        // The service is started once for the whole class. If started() fails, QVERIFY fails
        // initTestCase and Qt Test runs none of the other slots.
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
    }

    // The table the client's rules follow, as the service enforces it.
    void hierarchy_data() { velmora::test::addHierarchyRows(); }
    void hierarchy()
    {
        // The row only carries an index into hierarchyCases(). The case itself is fetched from
        // that shared list.
        QFETCH(int, index);
        const velmora::test::HierarchyCase c = velmora::test::hierarchyCases().at(index);
        // Two members are needed: member 0 acts whenever the owner does not, and member 1 is the
        // default target.
        World w(*m_h, 2);
        // Three roles, created lowest-first each time: positions 3, 2, 1 in creation order.
        QHash<int, QString> rank;
        // These inserts are provisional. The loop below overwrites every key with the positions
        // the service reports, so rank follows the service rather than the assumed creation order.
        for (int position = 3; position >= 1; --position)
            rank.insert(position, w.createRole(w.owner.token));
        // Four is the three new roles plus the system default role.
        QCOMPARE(w.roles().size(), 4);
        for (const QJsonValue &role : w.roles())
            if (!role.toObject().value("isSystemDefault").toBool())
                rank.insert(role.toObject().value("position").toInt(), role.toObject().value("id").toString());
        // The owner acts only when the case says so. Otherwise the actor is member 0, whose rank
        // is set below.
        const Harness::Account actor = c.actorIsOwner ? w.owner : w.members.at(0);
        // An empty everyone list leaves the default role untouched. Otherwise the default role is
        // patched with the case's list plus ViewChannel and SendMessages.
        if (!c.everyone.isEmpty()) {
            QStringList granted = c.everyone + QStringList{"ViewChannel", "SendMessages"};
            QCOMPARE(w.patchRole(w.defaultRoleId(), {{"permissions", QJsonArray::fromStringList(granted)}}, w.owner.token), 200);
        }
        // An actorPosition of 0 means the actor holds no role. Otherwise the role at that position
        // gets actorPermissions and becomes the actor's only role.
        if (c.actorPosition > 0) {
            QCOMPARE(w.patchRole(rank.value(c.actorPosition), {{"permissions", QJsonArray::fromStringList(c.actorPermissions)}}, w.owner.token), 200);
            QCOMPARE(w.setRoles(actor.id, {rank.value(c.actorPosition)}, w.owner.token), 204);
        }
        // Self and Owner replace the target id. Only a plain member target is given a role, and
        // only when targetPosition is above 0.
        QString targetId = w.members.at(1).id;
        if (c.target == velmora::test::Target::Self)
            targetId = actor.id;
        else if (c.target == velmora::test::Target::Owner)
            targetId = w.owner.id;
        else if (c.targetPosition > 0)
            QCOMPARE(w.setRoles(targetId, {rank.value(c.targetPosition)}, w.owner.token), 204);

        const Answer answer = moderate(w, c.permission, targetId, actor.token);
        // An allowed action must answer 204. A refused one must answer 403 with the generic
        // forbidden code, whatever the permission was.
        QCOMPARE(answer.status, c.allowed ? 204 : 403);
        if (!c.allowed)
            QCOMPARE(answer.code(), "messages.operation_forbidden");
    }

    // Roles: only the owner or someone above a role edits, grants, moves or deletes it; nobody
    // hands out a right he lacks; the default role is never deleted.
    void rolesFollowTheHierarchy()
    {
        World w(*m_h, 2);
        const QString high = w.createRole(w.owner.token);
        const QString mid = w.createRole(w.owner.token);
        const QString low = w.createRole(w.owner.token); // positions: high 3, mid 2, low 1
        const Harness::Account manager = w.members.at(0);
        // The manager holds only mid, with ManageRoles and KickMembers. Every later manager call
        // is therefore judged from position 2.
        QCOMPARE(w.patchRole(mid, {{"name", "Moderators"}, {"colorHex", "#e67e22"}, {"permissions", QJsonArray{"ManageRoles", "KickMembers"}}}, w.owner.token), 200);
        QCOMPARE(w.setRoles(manager.id, {mid}, w.owner.token), 204);

        // low sits below mid, and KickMembers is a right the manager holds, so both the rename and
        // the grant pass.
        QCOMPARE(w.patchRole(low, {{"name", "Helpers"}, {"permissions", QJsonArray{"KickMembers"}}}, manager.token), 200);
        QCOMPARE(w.patchRole(mid, {{"name", "Mine now"}}, manager.token), 403);   // his own level
        QCOMPARE(w.patchRole(high, {{"name", "Mine now"}}, manager.token), 403);  // above him
        QCOMPARE(w.patchRole(low, {{"permissions", QJsonArray{"BanMembers"}}}, manager.token), 403); // a right he lacks
        // The colour is not in the "#rrggbb" form accepted at the owner's patch above, so it is
        // refused as input (400) even though the rank check passes.
        QCOMPARE(w.patchRole(low, {{"colorHex", "orange"}}, manager.token), 400);
        QCOMPARE(w.setRoles(w.members.at(1).id, {low}, manager.token), 204);
        // One role above the manager refuses the whole list, so member 1 keeps the single role
        // given just before.
        QCOMPARE(w.setRoles(w.members.at(1).id, {low, high}, manager.token), 403);
        QCOMPARE(w.setRoles(manager.id, {mid, low}, manager.token), 204); // his own, a lower role
        // Reorder: the roles at or above his own stay on top.
        QCOMPARE(m_h->request("PUT", w.path("/roles/order"), QJsonObject{{"roleIds", QJsonArray{mid, high, low}}}, manager.token).status, 403);
        // The owner's list leaves out low, which still exists at this point. An incomplete order
        // is refused as input rather than by rank.
        QCOMPARE(m_h->request("PUT", w.path("/roles/order"), QJsonObject{{"roleIds", QJsonArray{high, mid}}}, w.owner.token).status, 400);
        QCOMPARE(m_h->request("PUT", w.path("/roles/order"), QJsonObject{{"roleIds", QJsonArray{low, high, mid}}}, w.owner.token).status, 204);
        QStringList order;
        for (const QJsonValue &role : w.roles())
            order.append(role.toObject().value("name").toString());
        // The first listed role is the one sent first in the accepted order. Its name is the
        // "Helpers" set by the manager's patch.
        QCOMPARE(order.first(), "Helpers");
        // Even the owner cannot delete the default role.
        QCOMPARE(m_h->request("DELETE", w.path("/roles/" + w.defaultRoleId()), QByteArray(), w.owner.token).status, 403);
        QCOMPARE(m_h->request("DELETE", w.path("/roles/" + low), QByteArray(), w.owner.token).status, 204);
        // Three remain: high, mid and the default.
        QCOMPARE(w.roles().size(), 3);
        // A member without any role cannot create one even with ManageRoles on @everyone.
        QCOMPARE(w.patchRole(w.defaultRoleId(), {{"permissions", QJsonArray{"ManageRoles", "ViewChannel"}}}, w.owner.token), 200);
        // Member 1's only role, low, was deleted above, so he now holds none. ManageRoles on the
        // default role alone still does not let him create one.
        QCOMPARE(m_h->request("POST", w.path("/roles"), QJsonObject{}, w.members.at(1).token).status, 403);
    }

    // Time-out input, bans against rejoining, the ban list and the log, with the events the
    // banned user and the others receive.
    void timeoutBanAndLog()
    {
        World w(*m_h, 2);
        const Harness::Account target = w.members.at(0);
        const QString member = "/members/" + target.id;
        // Each case pairs a duration with an until time. Both fields are always sent, null or not.
        struct Bad { QJsonValue minutes, until; };
        // The until time is one minute in the past, written as ISO 8601 UTC.
        const QString past = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate);
        // The six refused inputs are zero, negative and fractional minutes, a past until time,
        // both fields null, and both fields given. All must share one error code.
        for (const Bad &bad : {Bad{0, QJsonValue::Null}, Bad{-5, QJsonValue::Null}, Bad{1.5, QJsonValue::Null},
                               Bad{QJsonValue::Null, past}, Bad{QJsonValue::Null, QJsonValue::Null}, Bad{10, past}}) {
            const Answer answer = m_h->request("PUT", w.path(member + "/timeout"),
                                               QJsonObject{{"durationMinutes", bad.minutes}, {"untilUtc", bad.until}}, w.owner.token);
            QCOMPARE(answer.status, 400);
            QCOMPARE(answer.code(), "moderation.timeout_duration_invalid");
        }
        // A random UUID is no member of the server. Only the error code is compared, not the
        // status.
        QCOMPARE(m_h->request("PUT", w.path("/members/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/mute"),
                              QJsonObject{{"isMuted", true}}, w.owner.token).code(), "moderation.member_not_found");

        HubPeer banned, other;
        QVERIFY(banned.connectTo(*m_h, target.token));
        QVERIFY(other.connectTo(*m_h, w.members.at(1).token));
        // Both peers join the server's hub group so the ban's events can reach them. The join
        // results are not checked.
        banned.call("JoinServer", {w.serverId});
        other.call("JoinServer", {w.serverId});
        QCOMPARE(m_h->request("PUT", w.path(member + "/ban"), QJsonObject{{"reason", "spam"}, {"isActive", true}}, w.owner.token).status, 204);
        // Accepts the first ServerBanStateChanged event of any content.
        const QJsonObject event = banned.waitForEvent("ServerBanStateChanged", [](const QJsonObject &) { return true; });
        QCOMPARE(event.value("isActive").toBool(), true);
        QCOMPARE(event.value("userId").toString(), target.id);
        // The other member is told the member list changed. A non-empty object counts as the event
        // having arrived.
        QVERIFY(!other.waitForEvent("ServerMembersChanged", [](const QJsonObject &) { return true; }).isEmpty());
        // Out of the server: no structure, no rejoining by invite until the ban is lifted.
        QCOMPARE(m_h->request("GET", w.path("/channels"), QByteArray(), target.token).status, 404);
        // The same unlimited invite that admitted the target is now refused with a ban-specific
        // code.
        const Answer refused = m_h->request("POST", QStringLiteral("/api/invites/%1/join").arg(w.inviteCode), QByteArray(), target.token);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.code(), "invites.server_banned");
        QJsonArray bans = m_h->request("GET", w.path("/bans"), QByteArray(), w.owner.token).array();
        QCOMPARE(bans.size(), 1);
        QCOMPARE(bans.first().toObject().value("reason").toString(), "spam");
        QCOMPARE(bans.first().toObject().value("isActive").toBool(), true);
        // Member 1 holds no role with ban rights, so the ban list is closed to him.
        QCOMPARE(m_h->request("GET", w.path("/bans"), QByteArray(), w.members.at(1).token).status, 403);
        // Lifting keeps the entry: afterwards it reads isActive false and carries a liftedAt time.
        QCOMPARE(m_h->request("DELETE", w.path(member + "/ban"), QByteArray(), w.owner.token).status, 204);
        bans = m_h->request("GET", w.path("/bans"), QByteArray(), w.owner.token).array();
        QCOMPARE(bans.first().toObject().value("isActive").toBool(), false);
        QVERIFY(!bans.first().toObject().value("liftedAt").toString().isEmpty());
        // Once the ban is lifted, the old invite admits the target again.
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/invites/%1/join").arg(w.inviteCode), QByteArray(), target.token).status, 200);
        QStringList actions;
        for (const QJsonValue &entry : m_h->request("GET", w.path("/moderation/logs"), QByteArray(), w.owner.token).array())
            actions.append(entry.toObject().value("actionType").toString());
        // The log lists newest first and holds exactly these two entries. Neither the refused
        // time-outs nor the mute of an unknown member left one.
        QCOMPARE(actions, (QStringList{"ban_lifted", "ban"}));
    }

    // A rule that denies ViewChannel to a role: its members lose the channel from the list, its
    // history and its hub group at once; the rules read back as saved.
    void viewChannelRuleHidesTheChannel()
    {
        World w(*m_h, 1);
        const Harness::Account member = w.members.at(0);
        // A fresh role is the rule's target. The member is given it so the rule applies to him
        // through the role.
        const QString role = w.createRole(w.owner.token);
        QCOMPARE(w.setRoles(member.id, {role}, w.owner.token), 204);
        QString channelId;
        // If several text channels are listed, the last one wins.
        for (const QJsonValue &channel : m_h->request("GET", w.path("/channels"), QByteArray(), member.token).array())
            if (channel.toObject().value("type").toString() == QLatin1String("text"))
                channelId = channel.toObject().value("id").toString();
        HubPeer peer;
        QVERIFY(peer.connectTo(*m_h, member.token));
        peer.call("JoinServer", {w.serverId});
        // An answer without an error key means the member is in the channel's hub group before the
        // rule exists.
        QVERIFY(peer.call("JoinChannel", {channelId}).value("error").isUndefined());

        const QJsonArray rules{QJsonObject{{"targetType", "Role"}, {"targetRoleId", role}, {"targetUserId", QJsonValue::Null},
                                           {"allowPermissions", QJsonArray{}}, {"denyPermissions", QJsonArray{"ViewChannel"}}}};
        // The member holds no right to edit channel rules, so the same body is refused for him
        // before the owner saves it.
        QCOMPARE(m_h->request("PUT", w.path("/channels/" + channelId + "/permissions"), QJsonObject{{"overrides", rules}}, member.token).status, 403);
        QCOMPARE(m_h->request("PUT", w.path("/channels/" + channelId + "/permissions"), QJsonObject{{"overrides", rules}}, w.owner.token).status, 204);
        // Any ChannelLayoutChanged event counts. It shows the change was pushed at once.
        QVERIFY(!peer.waitForEvent("ChannelLayoutChanged", [](const QJsonObject &) { return true; }).isEmpty());
        for (const QJsonValue &channel : m_h->request("GET", w.path("/channels"), QByteArray(), member.token).array())
            QVERIFY(channel.toObject().value("id").toString() != channelId);
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/channels/%1/messages").arg(channelId), QByteArray(), member.token).status, 403);
        // Joining the channel's group now answers a non-empty error string.
        QVERIFY(!peer.call("JoinChannel", {channelId}).value("error").toString().isEmpty());
        const QJsonArray saved = m_h->request("GET", w.path("/channels/" + channelId + "/permissions"), QByteArray(), w.owner.token).array();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().toObject().value("denyPermissions").toArray(), QJsonArray{"ViewChannel"});
        // A permission both allowed and denied is refused.
        const QJsonArray both{QJsonObject{{"targetType", "Everyone"}, {"allowPermissions", QJsonArray{"Speak"}}, {"denyPermissions", QJsonArray{"Speak"}}}};
        // Speak appears in both allow and deny of one rule, so the whole save is refused as input.
        QCOMPARE(m_h->request("PUT", w.path("/channels/" + channelId + "/permissions"), QJsonObject{{"overrides", both}}, w.owner.token).status, 400);
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestModeration)
#include "tst_moderation.moc"
