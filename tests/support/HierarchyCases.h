#pragma once

// Who may moderate whom: one table read by the client's rule test and by the service's test, so
// the two ends cannot drift apart. Roles have positions 1 (lowest) to 3; 0 = no role besides
// @everyone. "Same role" targets share the actor's role (an equal top position).

#include <QString>
#include <QStringList>
#include <QTest>

namespace velmora::test {

enum class Target { Member, Self, Owner };

struct HierarchyCase {
    const char* name;
    bool actorIsOwner;
    int actorPosition;            // the actor's one role; 0 = none
    QStringList actorPermissions; // what that role grants
    QStringList everyone;         // extra grants of @everyone
    Target target;
    int targetPosition;           // 0 = none
    QString permission;           // KickMembers, MuteMembers, BanMembers, TimeoutMembers
    bool allowed;
};

inline QList<HierarchyCase> hierarchyCases()
{
    const QStringList kick{"KickMembers"};
    return {
        {"owner acts on a member without roles", true, 0, {}, {}, Target::Member, 0, "KickMembers", true},
        {"owner acts on a member above every role", true, 0, {}, {}, Target::Member, 3, "BanMembers", true},
        {"owner never acts on himself", true, 0, {}, {}, Target::Self, 0, "KickMembers", false},
        {"moderator acts on a lower member", false, 2, kick, {}, Target::Member, 1, "KickMembers", true},
        {"moderator acts on a member without roles", false, 2, {"MuteMembers"}, {}, Target::Member, 0, "MuteMembers", true},
        {"equal top position: refused", false, 2, kick, {}, Target::Member, 2, "KickMembers", false},
        {"higher target: refused", false, 2, kick, {}, Target::Member, 3, "KickMembers", false},
        {"administrator still respects the hierarchy", false, 2, {"Administrator"}, {}, Target::Member, 3, "BanMembers", false},
        {"administrator below him: allowed", false, 2, {"Administrator"}, {}, Target::Member, 1, "TimeoutMembers", true},
        {"another permission does not count", false, 3, {"MuteMembers"}, {}, Target::Member, 1, "KickMembers", false},
        {"the owner is untouchable", false, 3, {"Administrator"}, {}, Target::Owner, 0, "KickMembers", false},
        {"nobody acts on himself", false, 3, {"TimeoutMembers"}, {}, Target::Self, 3, "TimeoutMembers", false},
        {"default-role rights alone reach nobody", false, 0, {}, {"KickMembers"}, Target::Member, 0, "KickMembers", false},
    };
}

// QTest rows named after the cases; the test reads the case by its row index.
inline void addHierarchyRows()
{
    QTest::addColumn<int>("index");
    const QList<HierarchyCase> cases = hierarchyCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).name) << i;
}

} // namespace velmora::test
