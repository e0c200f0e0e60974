// The timeline's pure rules and its store: mention tokens, links, rich text that never interprets
// message markup, file sizes, grouping and day separators, the store's duplicate-free append and
// paging, the timeline model following the store row by row, the reaction list after the user's
// own toggle, and the lenient reading of search and pin answers.
#include "MessageReactions.h"
#include "MessageSearch.h"
#include "MessageText.h"
#include "MessagesStore.h"
#include "TimelineController.h"
#include "TimelineModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QJsonDocument>
#include <QTextDocument>

#include "api/ApiFamilies.h"

using namespace velmora::messaging;

namespace {

// These fixed ids are 36 characters long. The mention rows below build near misses from them: 35
// characters, or a non-hex last character.
const QString kUser = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kRole = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

// The directory resolves only the two fixed ids and returns an empty string for any other id. That
// lets the "unknown" rows show the fallback labels "mention" and "role".
MentionDirectory directory()
{
    MentionDirectory d;
    d.userLabel = [](const QString& id) { return id == kUser ? QStringLiteral("Ada") : QString(); };
    d.roleName = [](const QString& id) { return id == kRole ? QStringLiteral("Crew") : QString(); };
    d.roleColor = [](const QString& id) { return id == kRole ? QStringLiteral("#ff8800") : QString(); };
    return d;
}

// Pieces as one line: text as is, links [url], user mentions {@label}, role mentions {&@label}.
QString describe(const QList<ContentPiece>& pieces)
{
    QString out;
    for (const ContentPiece& p : pieces) {
        // The switch covers the four piece kinds. A kind outside them would add nothing to the
        // line.
        switch (p.kind) {
        case ContentPiece::Text: out += p.text; break;
        case ContentPiece::Link: out += "[" + p.text + "]"; break;
        case ContentPiece::UserMention: out += "{" + p.text + "}"; break;
        case ContentPiece::RoleMention: out += "{&" + p.text + "}"; break;
        }
    }
    return out;
}

// Builds a message in channel "c1" by default. The author's display name is the id uppercased ("b"
// gives "B"), and the content is "text " plus the id. createdAt is a UTC ISO string and
// createdAtMs is the same instant in milliseconds.
ChannelMessage message(const QString& id, const QString& author, const QDateTime& at, const QString& channel = "c1")
{
    ChannelMessage m;
    m.id = id;
    m.channelId = channel;
    m.authorId = author;
    m.authorDisplayName = author.toUpper();
    m.content = "text " + id;
    m.createdAt = at.toUTC().toString(Qt::ISODateWithMs);
    m.createdAtMs = at.toMSecsSinceEpoch();
    return m;
}

// The time is built in the local time zone, so the day-separator rows cross local midnight
// whatever zone the machine uses.
QDateTime localTime(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second));
}

QStringList ids(const QList<ChannelMessage>& list)
{
    QStringList out;
    for (const ChannelMessage& m : list)
        out.append(m.id);
    return out;
}

} // namespace

// Covers the pure rules, with no network and no service. Each test builds its own store and model.
class TimelineRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayPieces_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // A known 36-character user id becomes a mention piece labelled with the directory's name.
        QTest::newRow("known user") << "hi <@" + kUser + ">!" << "hi {@Ada}!";
        // A well-formed id the directory does not know still becomes a mention, with the fallback
        // label.
        QTest::newRow("unknown user") << "<@" + kUser.left(35) + "0>" << "{@mention}";
        QTest::newRow("role with name") << "<@&" + kRole + "> go" << "{&@Crew} go";
        // A role id of valid length and form that the directory does not know falls back to the
        // label "role".
        QTest::newRow("unknown role") << "<@&" + QString(36, '0') + ">" << "{&@role}";
        // A 35-character id is not a mention, so the whole token stays plain text.
        QTest::newRow("id of 35 stays text") << "<@" + kUser.left(35) + ">" << "<@" + kUser.left(35) + ">";
        QTest::newRow("id with a non-hex letter") << "<@" + kUser.left(35) + "g>" << "<@" + kUser.left(35) + "g>";
        // The closing parenthesis has no opening one inside the link, so it and the final period
        // stay outside the link.
        QTest::newRow("link in parentheses then stop") << "(see https://x.org/a)." << "(see [https://x.org/a]).";
        // A balanced pair inside the path is kept as part of the link.
        QTest::newRow("balanced parentheses in path")
            << "https://en.wiki.org/Foo_(bar) ok" << "[https://en.wiki.org/Foo_(bar)] ok";
        // The scheme matches in any case. Trailing "!?;:" is cut off, but the query "?a=1" stays.
        QTest::newRow("trailing punctuation") << "HTTPS://x.org/q?a=1!?;:" << "[HTTPS://x.org/q?a=1]!?;:";
        // A link ends at '<', so a mention right after it is still recognised.
        QTest::newRow("stops at <") << "https://x.org<@" + kUser + ">" << "[https://x.org]{@Ada}";
        // A scheme that directly follows a letter does not start a link.
        QTest::newRow("not at a word boundary") << "xhttps://x.org" << "xhttps://x.org";
        QTest::newRow("no host stays text") << "http:// nothing" << "http:// nothing";
        QTest::newRow("ftp is text") << "ftp://x.org" << "ftp://x.org";
    }
    void displayPieces()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(describe(decodeForDisplay(stored, directory())), expected);
    }

    void editingRoundTrip()
    {
        // The stored form mixes a user mention and a role mention.
        const QString stored = "a <@" + kUser + "> b <@&" + kRole + ">";
        const EditableText editable = decodeForEditing(stored, directory());
        QCOMPARE(editable.text, QStringLiteral("a @Ada b @Crew"));
        QCOMPARE(editable.spans.size(), 2);
        // "a @Ada b @Crew" places "@Crew" at 9 to 14 and "@Ada" at 2 to 6. Those bounds are what
        // encodeMentions uses to put the tokens back.
        QCOMPARE(editable.text.mid(editable.spans[1].start, editable.spans[1].end - editable.spans[1].start), QStringLiteral("@Crew"));
        QCOMPARE(encodeMentions(editable.text, editable.spans), stored);
        // Out of order, overlapping and too long spans.
        QList<MentionSpan> spans{{kRole, true, "Crew", 9, 14}, {kUser, false, "Ada", 2, 6}, {kUser, false, "Ada", 3, 5},
                                 {kUser, false, "Ada", 12, 40}};
        // The result still equals the stored text. So the spans are applied in start order, the
        // span nested inside 2 to 6 is ignored, and the span running past the text's length of 14
        // is ignored too.
        QCOMPARE(encodeMentions(editable.text, spans), stored);
        // An edit that removed the first mention keeps the second.
        QCOMPARE(encodeEditedText("a b @Crew!", editable.spans), "a b <@&" + kRole + ">!");
    }

    void markupIsShownLiterally()
    {
        // The input mixes tags, an ampersand, a javascript link, an image tag and a URL followed
        // by "<b".
        const QString stored = "<b>bold</b> & <a href=\"javascript:x\">x</a> <img src=x> https://x.org/?a<b";
        const QString html = piecesToRichText(decodeForDisplay(stored, directory()));
        QTextDocument document;
        document.setHtml(html);
        // Rendering the rich text gives back exactly the stored characters, so every piece of
        // markup is shown as text.
        QCOMPARE(document.toPlainText(), stored);
        QVERIFY(!html.contains("<b>"));
        QVERIFY(!html.contains("<img"));
        // The only anchor is the real URL, cut off at the '<' that follows it.
        QVERIFY(html.contains("<a href=\"https://x.org/?a\""));
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        // The unit steps at 1024, not 1000.
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // 1048575 bytes is 1023.999 KB. It rounds to "1024.0 KB", because the unit is chosen
        // before rounding.
        QTest::newRow("just under 1 MB") << qint64(1024 * 1024 - 1) << "1024.0 KB";
        QTest::newRow("1 MB") << qint64(1024 * 1024) << "1.0 MB";
        // 2359296 bytes is exactly 2.25 MB, shown with one decimal as "2.3 MB".
        QTest::newRow("2.25 MB") << qint64(2359296) << "2.3 MB";
    }
    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatFileSize(bytes), text);
    }

    void replyPreviewText()
    {
        // Whitespace runs, including newlines and tabs, collapse to single spaces and the ends are
        // trimmed. The mention shows as "@Ada".
        QCOMPARE(replyPreview("  hi\n\n<@" + kUser + ">\t there ", directory()), QStringLiteral("hi @Ada there"));
        // A 100-character text is shortened to 72 characters.
        QCOMPARE(replyPreview(QString(100, 'x'), directory()).size(), 72);
    }

    void typingLines_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("line");
        QTest::newRow("nobody") << QStringList() << "";
        QTest::newRow("one") << QStringList{"Ada"} << "typing.one name=Ada";
        QTest::newRow("two") << QStringList{"Ada", "Bo"} << "typing.two first=Ada second=Bo";
        QTest::newRow("three") << QStringList{"Ada", "Bo", "Cy"} << "typing.many count=3";
    }
    void typingLines()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, line);
        // This stub prints the key and every parameter, so the expected line shows which key and
        // values typingLine chose. QVariantMap iterates its keys sorted, so "first" always prints
        // before "second".
        auto translate = [](const QString& key, const QVariantMap& params) {
            QStringList parts{key};
            for (auto it = params.begin(); it != params.end(); ++it)
                parts.append(it.key() + "=" + it.value().toString());
            return parts.join(' ');
        };
        QCOMPARE(typingLine(names, translate), line);
    }

    void grouping_data()
    {
        QTest::addColumn<QString>("secondAuthor");
        QTest::addColumn<QDateTime>("first");
        QTest::addColumn<QDateTime>("second");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("daySeparator");
        // 12:00 to 12:05 is exactly 300 s, so the second message joins the first message's group.
        QTest::newRow("same author 300 s") << "a" << localTime(2, 12, 0) << localTime(2, 12, 5) << false << false;
        // One more second, 301 s, starts a new header, so the grouping limit is 300 s inclusive.
        QTest::newRow("same author 301 s") << "a" << localTime(2, 12, 0) << localTime(2, 12, 5, 1) << true << false;
        QTest::newRow("other author 1 s") << "b" << localTime(2, 12, 0) << localTime(2, 12, 0, 1) << true << false;
        // 23:59 to 00:01 is 120 s by the same author. The message stays grouped but still gets a
        // day separator, because grouping ignores the day boundary.
        QTest::newRow("over midnight, grouped") << "a" << localTime(2, 23, 59) << localTime(3, 0, 1) << false << true;
        QTest::newRow("next day") << "a" << localTime(2, 9, 0) << localTime(3, 9, 0) << true << true;
    }
    void grouping()
    {
        QFETCH(QString, secondAuthor);
        QFETCH(QDateTime, first);
        QFETCH(QDateTime, second);
        QFETCH(bool, header);
        QFETCH(bool, daySeparator);
        MessagesStore store;
        // The model watches the store before any message arrives, so it builds its rows from the
        // appends alone.
        TimelineModel model(&store, {});
        model.setChannelId("c1");
        store.appendMessage(message("m1", "a", first));
        store.appendMessage(message("m2", secondAuthor, second));
        // The first row always has both a header and a day separator.
        QCOMPARE(model.data(model.index(0), TimelineModel::HasHeaderRole).toBool(), true);
        QCOMPARE(model.data(model.index(0), TimelineModel::DaySeparatorRole).toBool(), true);
        QCOMPARE(model.data(model.index(1), TimelineModel::HasHeaderRole).toBool(), header);
        QCOMPARE(model.data(model.index(1), TimelineModel::DaySeparatorRole).toBool(), daySeparator);
    }

    void appendIgnoresKnownIds()
    {
        MessagesStore store;
        QSignalSpy appended(&store, &MessagesStore::messageAppended);
        QVERIFY(store.appendMessage(message("m1", "a", localTime(2, 10, 0))));
        ChannelMessage again = message("m1", "b", localTime(2, 11, 0));
        again.content = "changed";
        // The repeated id is refused, even with another author, time and content, and the stored
        // copy stays "text m1".
        QVERIFY(!store.appendMessage(again));
        QCOMPARE(appended.size(), 1);
        QCOMPARE(store.messagesFor("c1").size(), 1);
        QCOMPARE(store.messagesFor("c1").first().content, "text m1");
        // The sender's own answer replaces what the hub delivered first.
        store.upsertMessage(again);
        QCOMPARE(store.messagesFor("c1").first().content, "changed");
        QCOMPARE(store.messagesFor("c1").size(), 1);
        // Deleting in a channel never opened changes nothing.
        QSignalSpy removed(&store, &MessagesStore::messageRemoved);
        store.deleteMessage("elsewhere", "m1");
        QCOMPARE(removed.size(), 0);
    }

    void prependSkipsListedIds()
    {
        MessagesStore store;
        // The third argument sets whether more pages exist and the fourth sets the oldest id, as
        // the checks after the prepend show.
        store.setMessages("c1", {message("m3", "a", localTime(2, 10, 3)), message("m4", "a", localTime(2, 10, 4))}, true, "m3");
        store.appendMessage(message("m5", "a", localTime(2, 10, 5)));
        QSignalSpy prepended(&store, &MessagesStore::messagesPrepended);
        // The page repeats m3, which is already listed.
        store.prependMessages("c1", {message("m1", "a", localTime(2, 10, 1)), message("m2", "a", localTime(2, 10, 2)),
                                     message("m3", "a", localTime(2, 10, 3))},
                              false, "m1");
        QCOMPARE(ids(store.messagesFor("c1")), QStringList({"m1", "m2", "m3", "m4", "m5"}));
        // The signal's second argument is 2: only m1 and m2 were added, and m3 was skipped.
        QCOMPARE(prepended.first().at(1).toInt(), 2);
        QCOMPARE(store.hasMore("c1"), false);
        QCOMPARE(store.oldestId("c1"), "m1");
    }

    void jumpTargetQueue()
    {
        MessagesStore store;
        QSignalSpy jumps(&store, &MessagesStore::jumpChanged);
        const JumpTarget target{"s", "c1", "m1", "reply"};
        store.queueJumpTarget(target);
        // While the same target is pending and loading, the repeat emits nothing.
        store.queueJumpTarget(target); // already pending and loading
        QCOMPARE(jumps.size(), 1);
        store.setJumpLoading(false);
        // Once loading is cleared, the same target is accepted again, emits again and sets loading
        // back on.
        store.queueJumpTarget(target);
        QCOMPARE(jumps.size(), 2);
        QVERIFY(store.jumpLoading());
    }

    void authorProfileChanges()
    {
        MessagesStore store;
        ChannelMessage replying = message("m2", "b", localTime(2, 10, 1));
        replying.replyTo = ReplyReference{"m1", "a", "A", {}, "hello", false};
        store.setMessages("c1", {message("m1", "a", localTime(2, 10, 0)), replying}, false, "m1");
        store.setReplyTarget("c1", store.messagesFor("c1").first());
        // A profile change for author "a" reaches m1's own fields, m2's reply reference to m1 and
        // the stored reply target. m2's own author stays "B".
        store.updateAuthorProfile("a", {{"authorDisplayName", "Ada"}, {"authorUsername", "ada"}});
        QCOMPARE(store.messagesFor("c1").at(0).authorDisplayName, "Ada");
        QCOMPARE(store.messagesFor("c1").at(0).authorUsername, "ada");
        QCOMPARE(store.messagesFor("c1").at(1).authorDisplayName, "B");
        QCOMPARE(store.messagesFor("c1").at(1).replyTo->authorDisplayName, "Ada");
        QCOMPARE(store.replyTarget("c1")->authorDisplayName, "Ada");
    }

    // The model follows appends, pages, updates and deletes under the model tester; the row after
    // a removed or prepended one gets its header recomputed.
    // Each row: the list before (emoji:count:mine, ...), the toggled emoji (a leading "c:" is a
    // custom emoji id), removal or not, and the list after.
    void reactionToggle_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("removal");
        QTest::addColumn<QString>("after");
        // An emoji not yet listed is appended with count 1, marked as the user's own.
        QTest::newRow("new emoji appended") << "a:2:0" << "b" << false << "a:2:0,b:1:1";
        QTest::newRow("another's emoji joined") << "a:2:0" << "a" << false << "a:3:1";
        // An emoji already marked as the user's own is not counted twice.
        QTest::newRow("own emoji again unchanged") << "a:2:1" << "a" << false << "a:2:1";
        QTest::newRow("own removed") << "a:2:1,b:1:0" << "a" << true << "a:1:0,b:1:0";
        // Removing the last reaction drops the whole entry.
        QTest::newRow("last one removes the entry") << "a:1:1,b:3:0" << "a" << true << "b:3:0";
        QTest::newRow("removing a missing emoji changes nothing") << "a:1:0" << "b" << true << "a:1:0";
        // A custom emoji is matched by its id, not by name.
        QTest::newRow("custom matched by id") << "c:e1:1:0" << "c:e1" << false << "c:e1:2:1";
        QTest::newRow("custom added") << "a:1:0" << "c:e2" << false << "a:1:0,c:e2:1:1";
    }
    void reactionToggle()
    {
        QFETCH(QString, before);
        QFETCH(QString, emoji);
        QFETCH(bool, removal);
        QFETCH(QString, after);
        // A "c:" prefix makes a custom-emoji key from the rest of the text; anything else is a
        // unicode emoji.
        auto keyOf = [](const QString& text) {
            velmora::core::ReactionKey key;
            if (text.startsWith("c:"))
                key.customEmojiId = text.mid(2);
            else
                key.unicodeEmoji = text;
            return key;
        };
        QJsonArray list;
        // Parses each "emoji:count:mine" item. For "c:e1:1:0", the "c" marks the item as custom
        // and the parts become e1, 1, 0.
        for (const QString& item : before.split(',', Qt::SkipEmptyParts)) {
            QStringList parts = item.split(':');
            const bool custom = parts.first() == "c";
            if (custom)
                parts.removeFirst();
            list.append(QJsonObject{{"key", parts[0]}, {"kind", custom ? "custom" : "unicode"},
                                    {"unicodeEmoji", custom ? QJsonValue() : QJsonValue(parts[0])},
                                    {"customEmoji", custom ? QJsonValue(QJsonObject{{"id", parts[0]}, {"name", "n"}}) : QJsonValue()},
                                    {"count", parts[1].toInt()}, {"reactedByCurrentUser", parts[2] == "1"}});
        }
        // A custom emoji added for the first time takes its details from the object passed here.
        const QJsonArray next = MessageReactions::applyToggle(list, keyOf(emoji), QJsonObject{{"name", "new"}}, removal);
        QStringList described;
        for (const QJsonValue& value : next) {
            const QJsonObject e = value.toObject();
            // Writes the result back in the same notation, so before and after compare as plain
            // strings.
            const QString key = e.value("kind").toString() == "custom" ? "c:" + e.value("customEmoji").toObject().value("id").toString()
                                                                        : e.value("unicodeEmoji").toString();
            described.append(QStringLiteral("%1:%2:%3").arg(key).arg(e.value("count").toInt()).arg(e.value("reactedByCurrentUser").toBool() ? 1 : 0));
        }
        QCOMPARE(described.join(','), after);
    }

    void searchAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("cursor");
        QTest::newRow("messages with cursor") << QByteArray(R"({"messages":[{"id":"a"},{"id":"b"}],"beforeMessageId":"b"})") << "a,b" << "b";
        QTest::newRow("bare list") << QByteArray(R"([{"id":"a"},{"message":{"id":"b"},"excerpt":"x"}])") << "a,b" << "";
        QTest::newRow("results and nextCursor") << QByteArray(R"({"results":[{"message":{"id":"a"}}],"nextCursor":"z"})") << "a" << "z";
        // Only items with a string id are kept, so the numeric id and the item without an id both
        // drop out.
        QTest::newRow("items and cursor") << QByteArray(R"({"items":[{"id":"a"},{"id":7},{"text":"no id"}],"cursor":"c"})") << "a" << "c";
        // An object with no known list gives no results and an empty cursor.
        QTest::newRow("anything else") << QByteArray(R"({"total":3})") << "" << "";
    }
    void searchAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, ids);
        QFETCH(QString, cursor);
        const QJsonDocument doc = QJsonDocument::fromJson(answer);
        // fromJson is given either the bare array or the object, whichever the answer was.
        const SearchPage page = SearchPage::fromJson(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
        QStringList found;
        for (const FoundMessage& result : page.results)
            found.append(result.message.value("id").toString());
        QCOMPARE(found.join(','), ids);
        QCOMPARE(page.cursor, cursor);
    }

    void excerpts_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("excerpt");
        // 161 characters exceed the limit of 160, so 157 characters plus "..." are kept, 160 in
        // total.
        QTest::newRow("161 characters cut") << QJsonObject{{"content", QString(161, 'x')}} << 160 << QString(157, 'x') + "...";
        // The padding is trimmed before counting, leaving exactly 160 characters, which are kept
        // whole.
        QTest::newRow("160 characters whole") << QJsonObject{{"content", "  " + QString(160, 'x') + " "}} << 160 << QString(160, 'x');
        // Content that is only blank, with two attachments, gives the attachment-count key with
        // count 2.
        QTest::newRow("attachments only") << QJsonObject{{"content", " "}, {"attachments", QJsonArray{QJsonObject{}, QJsonObject{}}}} << 180 << "chat.attachmentCount=2";
        // No content and no attachments gives the unavailable key with no count.
        QTest::newRow("nothing") << QJsonObject{} << 180 << "chat.contentUnavailable=";
    }
    void excerpts()
    {
        QFETCH(QJsonObject, message);
        QFETCH(int, limit);
        QFETCH(QString, excerpt);
        QCOMPARE(messageExcerpt(message, limit, [](const QString& key, const QVariantMap& params) {
                     return key + "=" + params.value("count").toString();
                 }),
                 excerpt);
    }

    void modelFollowsStore()
    {
        MessagesStore store;
        // The first callable returns "a". Row 0 is by author "a" and is expected to be the user's
        // own, so "a" acts as the current user.
        TimelineModel model(&store, {[] { return QStringLiteral("a"); }, {}, {}});
        // The tester checks the model's consistency after every change and reports failures
        // through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChannelId("c1");
        store.setMessages("c1", {message("m3", "a", localTime(2, 10, 3)), message("m4", "b", localTime(2, 10, 4))}, true, "m3");
        QCOMPARE(model.rowCount(), 2);
        // A message for channel c2 does not reach a model showing c1.
        store.appendMessage(message("x", "a", localTime(2, 10, 4), "c2"));
        QCOMPARE(model.rowCount(), 2);
        store.appendMessage(message("m5", "b", localTime(2, 10, 5)));
        QCOMPARE(model.rowCount(), 3);
        // m5 follows m4 by the same author one second later, so it gets no header.
        QCOMPARE(model.data(model.index(2), TimelineModel::HasHeaderRole).toBool(), false);
        QCOMPARE(model.data(model.index(0), TimelineModel::IsOwnRole).toBool(), true);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        store.prependMessages("c1", {message("m2", "a", localTime(2, 10, 2))}, false, "m2");
        QCOMPARE(model.data(model.index(0), TimelineModel::MessageIdRole).toString(), "m2");
        // m2 (a) now comes before m3 (a), so m3's header is recomputed to false. That
        // recomputation is the one dataChanged counted below.
        QCOMPARE(model.data(model.index(1), TimelineModel::HasHeaderRole).toBool(), false);
        QCOMPARE(changed.size(), 1);

        store.deleteMessage("c1", "m4"); // m5 (b) now follows m3 (a)
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(2), TimelineModel::MessageIdRole).toString(), "m5");
        // m5 (b) now follows m3 (a), so it gains a header.
        QCOMPARE(model.data(model.index(2), TimelineModel::HasHeaderRole).toBool(), true);

        ChannelMessage edited = store.messagesFor("c1").at(1);
        edited.editedAt = "2026-03-02T10:00:09Z";
        // An update with editedAt set makes the row report itself as edited.
        store.updateMessage(edited);
        QCOMPARE(model.data(model.index(1), TimelineModel::EditedRole).toBool(), true);

        store.reset();
        // Resetting the store empties the model as well.
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TimelineRules)
#include "tst_timelinerules.moc"
