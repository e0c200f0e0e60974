#pragma once

#include "MentionSuggestions.h"
#include "Records.h"

#include <optional>

namespace velmora::messaging {

inline constexpr int kCommandSuggestions = 8;

// The command word the caret is in: the input's first non-blank character is "/" and the caret
// lies between it and the first whitespace after it. The query is trimmed and lower-cased.
struct CommandContext {
    QString query;
    int wordStart = 0; // just after the "/"
    int wordEnd = 0;   // the first whitespace after it, or the end
};
std::optional<CommandContext> findCommandContext(const QString& text, int caret);

// All commands for an empty query; otherwise those whose name, lower-cased description or bot
// name contains it. Names starting with the query first, then by name, then by bot name; at most 8.
QList<BotCommand> suggestCommands(const QString& query, const QList<BotCommand>& commands, const TextRules& rules);

// "/name <required> [optional]".
QString commandSyntax(const BotCommand& command);

// The command word replaced by the name, exactly one space after it, the caret after that space.
MentionText applyCommand(const QString& text, const CommandContext& context, const BotCommand& command);

// What the input asks for when it starts with "/": the lower-cased first word and the rest.
struct ParsedCommand {
    QString name;
    QString arguments;
};
std::optional<ParsedCommand> parseCommand(const QString& text);

// The chosen command: the remembered one when its name equals the parsed name, else the only
// command of that name, else none. `ambiguous` tells whether several commands carry the name.
struct CommandChoice {
    std::optional<BotCommand> command;
    bool ambiguous = false;
};
CommandChoice chooseCommand(const QString& text, const QList<BotCommand>& commands, const QString& rememberedId);

} // namespace velmora::messaging
