/*
 * Finds the @query around the caret, builds role and user suggestions for it, and keeps mention
 * spans in step with edits to the text. findMentionTrigger yields the query that suggestMentions
 * filters on and the range that applyMention replaces. reconcileSpans handles any other change to
 * the text. Spans hold character offsets into the text, so any insert or delete before a span
 * shifts it by the change in length.
 */
#include "MentionSuggestions.h"

#include <QHash>

#include <algorithm>

namespace velmora::messaging {

namespace {
// An at sign preceded by any other character is part of a word and starts no mention.
bool opensMention(QChar before)
{
    return before.isSpace() || before == QLatin1Char('(') || before == QLatin1Char('[') || before == QLatin1Char('{');
}

// The member's colour: the highest role (by position) that has one.
QString memberColor(const ServerMember& member, const QHash<QString, const Role*>& roles)
{
    const Role* best = nullptr;
    for (const QString& id : member.roleIds) {
        const Role* role = roles.value(id);
        // Role ids with no known role are skipped; on equal positions the first coloured role in
        // roleIds wins because the comparison is strict.
        if (role && !role->colorHex.isEmpty() && (!best || role->position > best->position))
            best = role;
    }
    return best ? best->colorHex : QString();
}
} // namespace

std::optional<MentionTrigger> findMentionTrigger(const QString& text, int caret)
{
    // The scan walks back from the caret and stops at the first whitespace. For "hi @al" with
    // caret 6 it reaches '@' at 3, sees a space before it, and answers query "al", start 3, end 6.
    // A caret past the end is clamped first.
    caret = std::clamp(caret, 0, int(text.size()));
    for (int i = caret - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            return std::nullopt;
        if (c == QLatin1Char('@')) {
            if (i > 0 && !opensMention(text.at(i - 1)))
                return std::nullopt;
            return MentionTrigger{text.mid(i + 1, caret - i - 1), i, caret};
        }
    }
    return std::nullopt;
}

MentionSuggestions suggestMentions(const QString& rawQuery, const QList<ServerMember>& members, const QList<Role>& roles,
                                   const QString& currentUserId, const QString& roleTypeLabel, const TextRules& rules)
{
    // The query is lower-cased once and each name per comparison, so prefix matching ignores case
    // as the UI language's rules define it.
    const QString query = rules.lower(rawQuery.trimmed());
    MentionSuggestions out;

    QList<Role> matchingRoles;
    QHash<QString, const Role*> rolesById;
    for (const Role& role : roles) {
        rolesById.insert(role.id, &role);
        if (role.mentionable && !role.isSystemDefault && rules.lower(role.name).startsWith(query))
            matchingRoles.append(role);
    }
    std::sort(matchingRoles.begin(), matchingRoles.end(), [&](const Role& a, const Role& b) {
        if (a.position != b.position)
            return a.position > b.position;
        return rules.compare(a.name, b.name) < 0;
    });
    // An empty query is a prefix of every role name, so all eligible roles match; the cap is then
    // 8 instead of 5.
    matchingRoles = matchingRoles.mid(0, query.isEmpty() ? kRoleSuggestionsWithoutQuery : kRoleSuggestionsWithQuery);
    for (const Role& role : matchingRoles)
        out.roles.append({QStringLiteral("role"), role.id, role.name, roleTypeLabel, role.colorHex, {}, {},
                          role.name.left(1).toUpper()});

    // Users are offered only once at least one non-space character is typed.
    if (query.isEmpty())
        return out;
    QList<ServerMember> matchingUsers;
    for (const ServerMember& member : members) {
        if (member.userId == currentUserId || !member.mentionsEnabled)
            continue;
        const bool matches = (!member.nickname.isEmpty() && rules.lower(member.nickname).startsWith(query))
                             || rules.lower(member.displayName).startsWith(query)
                             || rules.lower(member.username).startsWith(query);
        if (matches)
            matchingUsers.append(member);
    }
    // A stable sort keeps the members' given order among equal labels.
    std::stable_sort(matchingUsers.begin(), matchingUsers.end(),
                     [&](const ServerMember& a, const ServerMember& b) { return rules.compare(a.label(), b.label()) < 0; });
    for (const ServerMember& member : matchingUsers.mid(0, kUserSuggestions))
        out.users.append({QStringLiteral("user"), member.userId, member.label(), QLatin1Char('@') + member.username,
                          memberColor(member, rolesById), member.avatarUrl, member.status, member.label().left(1).toUpper()});
    return out;
}

MentionText applyMention(const MentionText& input, const MentionTrigger& trigger, const MentionSuggestion& item)
{
    const QString mention = QLatin1Char('@') + item.label;
    const QString inserted = mention + QLatin1Char(' ');
    // Example: trigger "@al" at 3..6 and label "Alice" insert "@Alice " (7 characters), so delta
    // is 7 - 3 = 4 and a span at 10..15 moves to 14..19.
    const int delta = int(inserted.size()) - (trigger.end - trigger.start);
    MentionText out;
    out.text = input.text.left(trigger.start) + inserted + input.text.mid(trigger.end);
    // A span overlapping the trigger range matches neither branch and is dropped.
    for (MentionSpan span : input.spans) {
        if (span.end <= trigger.start) {
            out.spans.append(span);
        } else if (span.start >= trigger.end) {
            span.start += delta;
            span.end += delta;
            out.spans.append(span);
        }
    }
    // The new span covers "@label" but not the trailing space.
    out.spans.append({item.id, item.kind == QLatin1String("role"), item.label, trigger.start, trigger.start + int(mention.size())});
    // Spans stay ordered by start so later shifts and lookups can rely on it.
    std::sort(out.spans.begin(), out.spans.end(), [](const MentionSpan& a, const MentionSpan& b) { return a.start < b.start; });
    out.caret = trigger.start + int(inserted.size());
    return out;
}

QList<MentionSpan> reconcileSpans(const QString& oldText, const QString& newText, const QList<MentionSpan>& spans)
{
    // An unchanged text keeps every span as it is.
    if (oldText == newText)
        return spans;
    // Example: "ab@Bo cd" to "ab@Bo Xcd" gives prefix 6 and suffix 2, so changeEnd is 6 and delta
    // 1. The span "@Bo" at 2..5 ends before 6 and stays; a span at 6..8 would move to 7..9.
    const int shorter = int(std::min(oldText.size(), newText.size()));
    int prefix = 0;
    while (prefix < shorter && oldText.at(prefix) == newText.at(prefix))
        ++prefix;
    int suffix = 0;
    // The suffix is capped at the length left after the prefix, so prefix and suffix never overlap
    // in the shorter text, even for repeats such as "aa" to "aaa".
    while (suffix < shorter - prefix
           && oldText.at(oldText.size() - 1 - suffix) == newText.at(newText.size() - 1 - suffix))
        ++suffix;
    const int changeEnd = int(oldText.size()) - suffix; // in the old text
    const int delta = int(newText.size() - oldText.size());
    QList<MentionSpan> out;
    for (MentionSpan span : spans) {
        if (span.end <= prefix) {
            out.append(span);
        } else if (span.start >= changeEnd) {
            span.start += delta;
            span.end += delta;
            out.append(span);
        }
    }
    return out;
}

} // namespace velmora::messaging
