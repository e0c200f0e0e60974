// Links into the app: which URLs ask for a handoff or an invite, and which are refused (with a
// reason for the log, never a crash).

#include "DeepLinks.h"

#include <QTest>

using namespace velmora::desktop;

// Table-driven checks of parseLink: each row gives a URL and the handoff code, invite code and
// refusal reason it should yield, with the reason written through the out pointer. The reason
// starts as "(unset)", so rows that expect an empty reason show that parseLink clears it on
// success. firstLinkTarget is checked on its own over argument lists.
class TestDeepLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void firstTargetOfAList();
};

// Rows show that the scheme and host ignore case, that extra slashes and outer spaces are ignored,
// and that a code of only spaces counts as absent while an invite beside it is kept.
void TestDeepLinks::parse_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("handoff");
    QTest::addColumn<QString>("invite");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("invite") << "velmora://invite/abc123" << "" << "abc123" << "";
    QTest::newRow("host in capitals, slashes") << "VELMORA://INVITE//abc123" << "" << "abc123" << "";
    QTest::newRow("invite, spaces around") << "  velmora://invite/AbC-12_x  " << "" << "AbC-12_x" << "";
    QTest::newRow("handoff alone") << "velmora://auth?code=h-1" << "h-1" << "" << "";
    QTest::newRow("handoff with invite") << "velmora://Auth?code=h-1&invite=inv9" << "h-1" << "inv9" << "";
    QTest::newRow("invite alone through auth") << "velmora://auth?invite=inv9" << "" << "inv9" << "";
    QTest::newRow("code of spaces") << "velmora://auth?code=%20%20" << "" << "" << "sign-in link without a code";
    QTest::newRow("code of spaces, invite kept") << "velmora://auth?code=%20&invite=inv9" << "" << "inv9" << "";
    QTest::newRow("invite without a code") << "velmora://invite///" << "" << "" << "invite link without a code";
    QTest::newRow("other host") << "velmora://settings/x" << "" << "" << "unknown link kind";
    QTest::newRow("other scheme") << "https://invite/abc" << "" << "" << "not a velmora link";
    QTest::newRow("not a URL") << "velmora://inv ite/a b" << "" << "" << "malformed link";
    QTest::newRow("empty") << "" << "" << "" << "empty link";
    // Dot and slash segments, or an encoded '?', in an invite code are refused rather than passed
    // on.
    QTest::newRow("path in the code") << "velmora://invite/abc/../../servers" << "" << "" << "invite code with characters no invite has";
    QTest::newRow("query in the code") << "velmora://invite/abc%3Fx=1" << "" << "" << "invite code with characters no invite has";
    // A bad invite refuses the whole link, dropping the valid handoff code too.
    QTest::newRow("bad invite beside a handoff") << "velmora://auth?code=h&invite=a/b" << "" << "" << "invite code with characters no invite has";
    // A 70000-character code is refused with the same reason as bad characters.
    QTest::newRow("very long") << "velmora://invite/" + QString(70000, QLatin1Char('a')) << "" << "" << "invite code with characters no invite has";
}

void TestDeepLinks::parse()
{
    QFETCH(QString, url);
    QFETCH(QString, handoff);
    QFETCH(QString, invite);
    QFETCH(QString, refusal);
    // Sentinel, so a parse that never wrote the reason fails the comparison.
    QString why = QStringLiteral("(unset)");
    const LinkTarget target = parseLink(url, &why);
    QCOMPARE(target.handoffCode, handoff);
    QCOMPARE(target.inviteCode, invite);
    QCOMPARE(why, refusal);
    // Codes never appear in the reason, which goes to the log.
    if (!refusal.isEmpty())
        QVERIFY(!why.contains(QLatin1String("abc")));
}

void TestDeepLinks::firstTargetOfAList()
{
    // Arguments that are not links are skipped, the first velmora link wins and later ones are
    // ignored.
    QCOMPARE(firstLinkTarget({QStringLiteral("--flag"), QStringLiteral("velmora://invite/second"), QStringLiteral("velmora://invite/third")}),
             (LinkTarget{{}, QStringLiteral("second")}));
    // A link with an empty code yields nothing, so the result is empty.
    QVERIFY(firstLinkTarget({QStringLiteral("https://x.org"), QStringLiteral("velmora://auth?code=")}).isEmpty());
    QVERIFY(firstLinkTarget({}).isEmpty());
}

QTEST_GUILESS_MAIN(TestDeepLinks)
#include "tst_deeplinks.moc"
