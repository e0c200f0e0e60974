// The composer's text rules without a service: where a mention starts, which users and roles are
// offered and in what order, what inserting one puts into the text and the stored form, how free
// edits keep or drop mentions, slash-command parsing and choice, and attachment content types.
#include "ComposerAttachments.h"
#include "MessageText.h"
#include "MentionSuggestions.h"
#include "SlashCommands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velmora::messaging;

namespace {

const QString kAda = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kAdam = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002");
const QString kMe = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000003");
const QString kQuiet = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000004");
const QString kMods = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000001");

const TextRules kRules{[](const QString& s) { return s.toLower(); }, [](const QString& a, const QString& b) {
                           return QString::compare(a, b, Qt::CaseInsensitive);
                       }};

ServerMember member(const QString& id, const QString& username, const QString& displayName, const QString& nickname = {},
                    bool mentionsEnabled = true)
{
    ServerMember m;
    m.userId = id;
    m.username = username;
    m.displayName = displayName;
    m.nickname = nickname;
    m.mentionsEnabled = mentionsEnabled;
    return m;
}

Role role(const QString& id, const QString& name, int position, bool mentionable = true, bool isDefault = false)
{
    Role r;
    r.id = id;
    r.name = name;
    r.position = position;
    r.mentionable = mentionable;
    r.isSystemDefault = isDefault;
    return r;
}

QList<ServerMember> members()
{
    return {member(kAdam, "adam", "Adam"), member(kAda, "lovelace", "Lovelace", "Ada"), member(kMe, "admin", "Admin"),
            member(kQuiet, "adrian", "Adrian", {}, false)};
}

// Ten mentionable roles r0..r9 (position = index), one not mentionable, and the default role.
QList<Role> manyRoles()
{
    QList<Role> roles;
    for (int i = 0; i < 10; ++i)
        roles.append(role(QStringLiteral("cccccccc-0000-4000-8000-00000000000%1").arg(i), QStringLiteral("r%1").arg(i), i));
    roles.append(role(kMods, "mods", 20, false));
    roles.append(role("everyone", "@everyone", 0, true, true));
    return roles;
}

QStringList labels(const QList<MentionSuggestion>& items)
{
    QStringList out;
    for (const MentionSuggestion& item : items)
        out.append(item.label);
    return out;
}

BotCommand command(const QString& id, const QString& name, const QString& bot, const QJsonArray& options = {})
{
    BotCommand c;
    c.id = id;
    c.name = name;
    c.botDisplayName = bot;
    c.description = QStringLiteral("Does %1").arg(name);
    c.options = options;
    return c;
}

} // namespace

class TestComposerRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mentionTrigger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("start");
        QTest::newRow("at the start") << "@ad" << 3 << true << "ad" << 0;
        QTest::newRow("alone") << "@" << 1 << true << "" << 0;
        QTest::newRow("after a space") << "hi @ad" << 6 << true << "ad" << 3;
        QTest::newRow("after a bracket") << "(@ad" << 4 << true << "ad" << 1;
        QTest::newRow("inside a word") << "mail@ad" << 7 << false << "" << 0;
        QTest::newRow("a space before the caret") << "@ad x" << 5 << false << "" << 0;
        QTest::newRow("caret inside the query") << "@adam" << 3 << true << "ad" << 0;
        QTest::newRow("second at sign") << "@a@b" << 4 << false << "" << 0;
    }
    void mentionTrigger()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(bool, found);
        const auto trigger = findMentionTrigger(text, caret);
        QCOMPARE(trigger.has_value(), found);
        if (found) {
            QFETCH(QString, query);
            QFETCH(int, start);
            QCOMPARE(trigger->query, query);
            QCOMPARE(trigger->start, start);
            QCOMPARE(trigger->end, caret);
        }
    }

    void suggestions_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("roles");
        // Highest position first; the unmentionable and default roles never show.
        QTest::newRow("empty query: eight roles, no users")
            << "" << QStringList{} << QStringList{"r9", "r8", "r7", "r6", "r5", "r4", "r3", "r2"};
        QTest::newRow("a query caps roles at five") << "r" << QStringList{} << QStringList{"r9", "r8", "r7", "r6", "r5"};
        // By nickname, display name or username; not the user himself nor members who refuse mentions;
        // ordered by label.
        QTest::newRow("users by any name") << " AD " << QStringList{"Ada", "Adam"} << QStringList{};
        QTest::newRow("username only") << "love" << QStringList{"Ada"} << QStringList{};
    }
    void suggestions()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, users);
        QFETCH(QStringList, roles);
        const MentionSuggestions found = suggestMentions(query, members(), manyRoles(), kMe, "Role", kRules);
        QCOMPARE(labels(found.users), users);
        QCOMPARE(labels(found.roles), roles);
        if (!users.isEmpty())
            QCOMPARE(found.at(0).secondary, QStringLiteral("@lovelace"));
    }

    void insertingAMentionEncodesItsId_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored");
        QTest::newRow("user") << "user" << QStringLiteral("hi <@%1>  and <@&%2> x").arg(kAda, kMods);
        QTest::newRow("role") << "role" << QStringLiteral("hi <@&%1>  and <@&%1> x").arg(kMods);
    }
    void insertingAMentionEncodesItsId()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        // An existing role mention after the caret must shift with the insertion.
        MentionText input{QStringLiteral("hi @Ad and @mods x"), {{kMods, true, "mods", 11, 16}}, 6};
        const auto trigger = findMentionTrigger(input.text, input.caret);
        QVERIFY(trigger);
        MentionSuggestion item;
        item.kind = kind;
        item.id = kind == "user" ? kAda : kMods;
        item.label = kind == "user" ? QStringLiteral("Ada") : QStringLiteral("mods");
        const MentionText out = applyMention(input, *trigger, item);
        QCOMPARE(out.text, QStringLiteral("hi @%1  and @mods x").arg(item.label));
        QCOMPARE(out.caret, 3 + 1 + int(item.label.size()) + 1);
        QCOMPARE(encodeMentions(out.text, out.spans), stored);
        // Stored text decodes back into the same editable text and spans.
        MentionDirectory names;
        names.userLabel = [](const QString& id) { return id == kAda ? QStringLiteral("Ada") : QString(); };
        names.roleName = [](const QString& id) { return id == kMods ? QStringLiteral("mods") : QString(); };
        const EditableText decoded = decodeForEditing(stored, names);
        QCOMPARE(decoded.text, out.text);
        QCOMPARE(decoded.spans, out.spans);
    }

    void freeEditsKeepOrDropMentions_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("stored");
        const QString before = QStringLiteral("x @Ada y");
        QTest::newRow("typing after it") << before + "z" << QStringLiteral("x <@%1> yz").arg(kAda);
        QTest::newRow("typing before it") << "ab" + before << QStringLiteral("abx <@%1> y").arg(kAda);
        QTest::newRow("deleting inside it") << QStringLiteral("x @Aa y") << QStringLiteral("x @Aa y");
        QTest::newRow("replacing all of it") << QStringLiteral("x q y") << QStringLiteral("x q y");
    }
    void freeEditsKeepOrDropMentions()
    {
        QFETCH(QString, after);
        QFETCH(QString, stored);
        const QString before = QStringLiteral("x @Ada y");
        const QList<MentionSpan> spans{{kAda, false, "Ada", 2, 6}};
        QCOMPARE(encodeMentions(after, reconcileSpans(before, after, spans)), stored);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("ambiguous");
        QTest::newRow("two bots offer ban") << "/ban @x" << "" << "" << true;
        QTest::newRow("picked from the list") << "/ban @x" << "ban-b" << "ban-b" << false;
        QTest::newRow("only one kick, any case") << "  /KICK x" << "" << "kick" << false;
        QTest::newRow("remembered id of another name") << "/kick" << "ban-a" << "kick" << false;
        QTest::newRow("unknown name") << "/dance" << "" << "" << false;
        QTest::newRow("not a command") << "ban" << "" << "" << false;
    }
    void commands()
    {
        QFETCH(QString, text);
        QFETCH(QString, remembered);
        QFETCH(QString, chosen);
        QFETCH(bool, ambiguous);
        const QList<BotCommand> all{command("ban-a", "ban", "Alpha"), command("ban-b", "ban", "Beta"), command("kick", "kick", "Alpha")};
        const CommandChoice choice = chooseCommand(text, all, remembered);
        QCOMPARE(choice.command ? choice.command->id : QString(), chosen);
        QCOMPARE(choice.ambiguous, ambiguous);
    }

    void commandSuggestionsAndApplying()
    {
        const QJsonArray options{QJsonObject{{"name", "user"}, {"required", true}}, QJsonObject{{"name", "reason"}, {"required", false}}};
        const QList<BotCommand> all{command("1", "unban", "Zed"), command("2", "ban", "Beta", options), command("3", "ban", "Alpha"),
                                    command("4", "ping", "Albatross")};
        // Names starting with the query first, then name, then bot name; "al" matches bot names.
        QStringList order;
        for (const BotCommand& c : suggestCommands("ban", all, kRules))
            order.append(c.id);
        QCOMPARE(order, (QStringList{"3", "2", "1"}));
        QCOMPARE(suggestCommands("al", all, kRules).size(), 2); // by bot name
        QCOMPARE(commandSyntax(all.at(1)), QStringLiteral("/ban <user> [reason]"));

        QVERIFY(!findCommandContext("/ba x", 5)); // the caret is past the command word
        const auto context = findCommandContext("/ba x", 2);
        QVERIFY(context);
        QCOMPARE(context->query, QStringLiteral("b"));
        const MentionText applied = applyCommand("/ba x", *context, all.at(1));
        QCOMPARE(applied.text, QStringLiteral("/ban x"));
        QCOMPARE(applied.caret, 5);
        const MentionText atEnd = applyCommand("/b", *findCommandContext("/b", 2), all.at(1));
        QCOMPARE(atEnd.text, QStringLiteral("/ban "));
        QCOMPARE(atEnd.caret, 5);
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("type");
        QTest::newRow("own type wins") << "a.png" << "text/plain" << "text/plain";
        QTest::newRow("upper-case extension") << "PHOTO.JPEG" << "" << "image/jpeg";
        QTest::newRow("pdf") << "x.tar.pdf" << "" << "application/pdf";
        QTest::newRow("unknown") << "notes" << "" << "application/octet-stream";
    }
    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QString, own);
        QFETCH(QString, type);
        QCOMPARE(attachmentContentType(name, own), type);
    }
};

QTEST_GUILESS_MAIN(TestComposerRules)
#include "tst_composerrules.moc"
