/*
 * Supports slash commands in the message input: finding the command word under the caret, ranking
 * matching commands, rendering a usage line, inserting a chosen name, and resolving submitted text
 * to one command. While typing, findCommandContext feeds suggestCommands and its context is later
 * handed to applyCommand; on send, parseCommand feeds chooseCommand. Both finders require the
 * first non-blank character to be "/".
 */
#include "SlashCommands.h"

#include <QJsonObject>

#include <algorithm>

namespace velmora::messaging {

namespace {
// Returns -1 for empty or all-whitespace text.
int firstNonBlank(const QString& text)
{
    for (int i = 0; i < text.size(); ++i)
        if (!text.at(i).isSpace())
            return i;
    return -1;
}

// from may equal the length, in which case the length is returned.
int wordEndFrom(const QString& text, int from)
{
    int end = from;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    return end;
}
} // namespace

std::optional<CommandContext> findCommandContext(const QString& text, int caret)
{
    const int slash = firstNonBlank(text);
    // Leading whitespace is allowed: in "  /ban x" the slash is at index 2.
    if (slash < 0 || text.at(slash) != QLatin1Char('/'))
        return std::nullopt;
    const int start = slash + 1;
    const int end = wordEndFrom(text, start);
    // For "/ban x" start is 1 and end is 4: caret 0 gives none, caret 2 gives query "b", caret 4
    // gives "ban". Only the text before the caret forms the query.
    if (caret < start || caret > end)
        return std::nullopt;
    return CommandContext{text.mid(start, caret - start).trimmed().toLower(), start, end};
}

QList<BotCommand> suggestCommands(const QString& query, const QList<BotCommand>& commands, const TextRules& rules)
{
    QList<BotCommand> matches;
    for (const BotCommand& command : commands) {
        // The name is matched as stored, while description and bot name are lowered through rules
        // first; the query comes lower-cased from findCommandContext.
        if (query.isEmpty() || command.name.contains(query) || rules.lower(command.description).contains(query)
            || rules.lower(command.botDisplayName).contains(query))
            matches.append(command);
    }
    // stable_sort keeps the input order of full ties. With an empty query every name starts with
    // it, so ordering falls to name and then bot name.
    std::stable_sort(matches.begin(), matches.end(), [&](const BotCommand& a, const BotCommand& b) {
        const bool aStarts = a.name.startsWith(query);
        const bool bStarts = b.name.startsWith(query);
        if (aStarts != bStarts)
            return aStarts;
        if (const int byName = rules.compare(a.name, b.name); byName != 0)
            return byName < 0;
        return rules.compare(a.botDisplayName, b.botDisplayName) < 0;
    });
    return matches.mid(0, kCommandSuggestions);
}

QString commandSyntax(const BotCommand& command)
{
    // An option without "name" yields empty brackets, and one without "required" is shown as
    // optional.
    QString syntax = QLatin1Char('/') + command.name;
    for (const QJsonValue& value : command.options) {
        const QJsonObject option = value.toObject();
        const QString name = option.value(QLatin1String("name")).toString();
        syntax += option.value(QLatin1String("required")).toBool() ? QStringLiteral(" <%1>").arg(name)
                                                                   : QStringLiteral(" [%1]").arg(name);
    }
    return syntax;
}

MentionText applyCommand(const QString& text, const CommandContext& context, const BotCommand& command)
{
    // For "/ba hi" with wordStart 1 and wordEnd 3, name "ban" gives "/ban" plus " hi"; rest
    // already starts with a space, so the text is "/ban hi" and the caret is 5, just after that
    // space. With nothing after the word it becomes "/ban " with the same caret.
    QString out = text.left(context.wordStart) + command.name;
    const int afterName = int(out.size());
    const QString rest = text.mid(context.wordEnd);
    if (rest.isEmpty() || !rest.at(0).isSpace())
        out += QLatin1Char(' ');
    out += rest;
    return MentionText{out, {}, afterName + 1};
}

std::optional<ParsedCommand> parseCommand(const QString& text)
{
    const int slash = firstNonBlank(text);
    if (slash < 0 || text.at(slash) != QLatin1Char('/'))
        return std::nullopt;
    const int end = wordEndFrom(text, slash + 1);
    // "/" alone or followed by a space gives an empty name, which chooseCommand treats as no
    // command.
    return ParsedCommand{text.mid(slash + 1, end - slash - 1).toLower(), text.mid(end).trimmed()};
}

CommandChoice chooseCommand(const QString& text, const QList<BotCommand>& commands, const QString& rememberedId)
{
    const std::optional<ParsedCommand> parsed = parseCommand(text);
    if (!parsed || parsed->name.isEmpty())
        return {};
    QList<BotCommand> named;
    for (const BotCommand& command : commands)
        if (command.name.toLower() == parsed->name)
            named.append(command);
    for (const BotCommand& command : named)
        if (command.id == rememberedId)
            return {command, false};
    // A remembered id that matches none of the named commands is ignored; no match at all gives a
    // choice with no command that is not ambiguous.
    if (named.size() == 1)
        return {named.first(), false};
    return {std::nullopt, named.size() > 1};
}

} // namespace velmora::messaging
