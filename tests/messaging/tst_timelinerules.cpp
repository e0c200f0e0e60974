// The timeline's pure rules and its store: mention tokens, links, rich text that never interprets
// message markup, file sizes, grouping and day separators, the store's duplicate-free append and
// paging, and the timeline model following the store row by row.
#include "MessageText.h"
#include "MessagesStore.h"
#include "TimelineController.h"
#include "TimelineModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace velmora::messaging;

namespace {

const QString kUser = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kRole = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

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
        switch (p.kind) {
        case ContentPiece::Text: out += p.text; break;
        case ContentPiece::Link: out += "[" + p.text + "]"; break;
        case ContentPiece::UserMention: out += "{" + p.text + "}"; break;
        case ContentPiece::RoleMention: out += "{&" + p.text + "}"; break;
        }
    }
    return out;
}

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

class TimelineRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayPieces_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("known user") << "hi <@" + kUser + ">!" << "hi {@Ada}!";
        QTest::newRow("unknown user") << "<@" + kUser.left(35) + "0>" << "{@mention}";
        QTest::newRow("role with name") << "<@&" + kRole + "> go" << "{&@Crew} go";
        QTest::newRow("unknown role") << "<@&" + QString(36, '0') + ">" << "{&@role}";
        QTest::newRow("id of 35 stays text") << "<@" + kUser.left(35) + ">" << "<@" + kUser.left(35) + ">";
        QTest::newRow("id with a non-hex letter") << "<@" + kUser.left(35) + "g>" << "<@" + kUser.left(35) + "g>";
        QTest::newRow("link in parentheses then stop") << "(see https://x.org/a)." << "(see [https://x.org/a]).";
        QTest::newRow("balanced parentheses in path")
            << "https://en.wiki.org/Foo_(bar) ok" << "[https://en.wiki.org/Foo_(bar)] ok";
        QTest::newRow("trailing punctuation") << "HTTPS://x.org/q?a=1!?;:" << "[HTTPS://x.org/q?a=1]!?;:";
        QTest::newRow("stops at <") << "https://x.org<@" + kUser + ">" << "[https://x.org]{@Ada}";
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
        const QString stored = "a <@" + kUser + "> b <@&" + kRole + ">";
        const EditableText editable = decodeForEditing(stored, directory());
        QCOMPARE(editable.text, QStringLiteral("a @Ada b @Crew"));
        QCOMPARE(editable.spans.size(), 2);
        QCOMPARE(editable.text.mid(editable.spans[1].start, editable.spans[1].end - editable.spans[1].start), QStringLiteral("@Crew"));
        QCOMPARE(encodeMentions(editable.text, editable.spans), stored);
        // Out of order, overlapping and too long spans.
        QList<MentionSpan> spans{{kRole, true, "Crew", 9, 14}, {kUser, false, "Ada", 2, 6}, {kUser, false, "Ada", 3, 5},
                                 {kUser, false, "Ada", 12, 40}};
        QCOMPARE(encodeMentions(editable.text, spans), stored);
        // An edit that removed the first mention keeps the second.
        QCOMPARE(encodeEditedText("a b @Crew!", editable.spans), "a b <@&" + kRole + ">!");
    }

    void markupIsShownLiterally()
    {
        const QString stored = "<b>bold</b> & <a href=\"javascript:x\">x</a> <img src=x> https://x.org/?a<b";
        const QString html = piecesToRichText(decodeForDisplay(stored, directory()));
        QTextDocument document;
        document.setHtml(html);
        QCOMPARE(document.toPlainText(), stored);
        QVERIFY(!html.contains("<b>"));
        QVERIFY(!html.contains("<img"));
        QVERIFY(html.contains("<a href=\"https://x.org/?a\""));
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("just under 1 MB") << qint64(1024 * 1024 - 1) << "1024.0 KB";
        QTest::newRow("1 MB") << qint64(1024 * 1024) << "1.0 MB";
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
        QCOMPARE(replyPreview("  hi\n\n<@" + kUser + ">\t there ", directory()), QStringLiteral("hi @Ada there"));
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
        QTest::newRow("same author 300 s") << "a" << localTime(2, 12, 0) << localTime(2, 12, 5) << false << false;
        QTest::newRow("same author 301 s") << "a" << localTime(2, 12, 0) << localTime(2, 12, 5, 1) << true << false;
        QTest::newRow("other author 1 s") << "b" << localTime(2, 12, 0) << localTime(2, 12, 0, 1) << true << false;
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
        TimelineModel model(&store, {});
        model.setChannelId("c1");
        store.appendMessage(message("m1", "a", first));
        store.appendMessage(message("m2", secondAuthor, second));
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
        store.setMessages("c1", {message("m3", "a", localTime(2, 10, 3)), message("m4", "a", localTime(2, 10, 4))}, true, "m3");
        store.appendMessage(message("m5", "a", localTime(2, 10, 5)));
        QSignalSpy prepended(&store, &MessagesStore::messagesPrepended);
        store.prependMessages("c1", {message("m1", "a", localTime(2, 10, 1)), message("m2", "a", localTime(2, 10, 2)),
                                     message("m3", "a", localTime(2, 10, 3))},
                              false, "m1");
        QCOMPARE(ids(store.messagesFor("c1")), QStringList({"m1", "m2", "m3", "m4", "m5"}));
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
        store.queueJumpTarget(target); // already pending and loading
        QCOMPARE(jumps.size(), 1);
        store.setJumpLoading(false);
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
        store.updateAuthorProfile("a", {{"authorDisplayName", "Ada"}, {"authorUsername", "ada"}});
        QCOMPARE(store.messagesFor("c1").at(0).authorDisplayName, "Ada");
        QCOMPARE(store.messagesFor("c1").at(0).authorUsername, "ada");
        QCOMPARE(store.messagesFor("c1").at(1).authorDisplayName, "B");
        QCOMPARE(store.messagesFor("c1").at(1).replyTo->authorDisplayName, "Ada");
        QCOMPARE(store.replyTarget("c1")->authorDisplayName, "Ada");
    }

    // The model follows appends, pages, updates and deletes under the model tester; the row after
    // a removed or prepended one gets its header recomputed.
    void modelFollowsStore()
    {
        MessagesStore store;
        TimelineModel model(&store, {[] { return QStringLiteral("a"); }, {}, {}});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChannelId("c1");
        store.setMessages("c1", {message("m3", "a", localTime(2, 10, 3)), message("m4", "b", localTime(2, 10, 4))}, true, "m3");
        QCOMPARE(model.rowCount(), 2);
        store.appendMessage(message("x", "a", localTime(2, 10, 4), "c2"));
        QCOMPARE(model.rowCount(), 2);
        store.appendMessage(message("m5", "b", localTime(2, 10, 5)));
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(2), TimelineModel::HasHeaderRole).toBool(), false);
        QCOMPARE(model.data(model.index(0), TimelineModel::IsOwnRole).toBool(), true);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        store.prependMessages("c1", {message("m2", "a", localTime(2, 10, 2))}, false, "m2");
        QCOMPARE(model.data(model.index(0), TimelineModel::MessageIdRole).toString(), "m2");
        QCOMPARE(model.data(model.index(1), TimelineModel::HasHeaderRole).toBool(), false);
        QCOMPARE(changed.size(), 1);

        store.deleteMessage("c1", "m4"); // m5 (b) now follows m3 (a)
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(2), TimelineModel::MessageIdRole).toString(), "m5");
        QCOMPARE(model.data(model.index(2), TimelineModel::HasHeaderRole).toBool(), true);

        ChannelMessage edited = store.messagesFor("c1").at(1);
        edited.editedAt = "2026-03-02T10:00:09Z";
        store.updateMessage(edited);
        QCOMPARE(model.data(model.index(1), TimelineModel::EditedRole).toBool(), true);

        store.reset();
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TimelineRules)
#include "tst_timelinerules.moc"
