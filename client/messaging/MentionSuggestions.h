#pragma once

#include "MessageText.h"
#include "Records.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora::messaging {

// The "@query" the caret is in: the at sign must open the text or follow whitespace or ( [ {.
struct MentionTrigger {
    QString query;
    int start = 0; // the at sign
    int end = 0;   // the caret
    bool operator==(const MentionTrigger&) const = default;
};
std::optional<MentionTrigger> findMentionTrigger(const QString& text, int caret);

// Editable text with its mention spans and the caret.
struct MentionText {
    QString text;
    QList<MentionSpan> spans;
    int caret = 0;
    bool operator==(const MentionText&) const = default;
};

struct MentionSuggestion {
    QString kind; // "user" or "role"
    QString id;
    QString label;
    QString secondary; // "@username" for users; the role type label for roles
    QString color;     // role colour (users: their highest coloured role), empty for none
    QString avatarUrl;
    QString status;
    QString initial;
};

// Users first, then roles; one running index covers both.
struct MentionSuggestions {
    QList<MentionSuggestion> users;
    QList<MentionSuggestion> roles;
    int count() const { return int(users.size() + roles.size()); }
    const MentionSuggestion& at(int index) const { return index < users.size() ? users.at(index) : roles.at(index - users.size()); }
};

// Texts are compared with the UI language's lower-casing and collator.
struct TextRules {
    std::function<QString(const QString&)> lower;
    std::function<int(const QString&, const QString&)> compare;
};

inline constexpr int kRoleSuggestionsWithoutQuery = 8;
inline constexpr int kRoleSuggestionsWithQuery = 5;
inline constexpr int kUserSuggestions = 8;

// Roles: mentionable, not the default role, name starting with the query; by position (highest
// first), then name. Users (only for a non-empty query): other members who accept mentions and
// whose nickname, display name or username starts with the query; by label.
MentionSuggestions suggestMentions(const QString& query, const QList<ServerMember>& members, const QList<Role>& roles,
                                   const QString& currentUserId, const QString& roleTypeLabel, const TextRules& rules);

// Replaces the trigger's range with "@label " and records the span; spans after the range shift,
// spans overlapping it are dropped; the caret goes after the space.
MentionText applyMention(const MentionText& input, const MentionTrigger& trigger, const MentionSuggestion& item);

// Keeps spans consistent with a free edit: the changed region lies between the common prefix and
// suffix of old and new text; spans before it stay, spans after it shift, spans touching it are
// dropped (their "@label" text stays as plain text).
QList<MentionSpan> reconcileSpans(const QString& oldText, const QString& newText, const QList<MentionSpan>& spans);


} // namespace velmora::messaging
