// External links leave the app only after the user confirmed them in the dialog; only http(s).

#include "CommandBridge.h"
#include "ExternalLinks.h"
#include "HostCommands.h"
#include "TestClient.h"
#include "Transfers.h"
#include "qml/ClientRegistry.h"

#include <VelmoraQmlPlugins.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velmora;

namespace {
// Depth-first search through the visual child tree. It checks `from` itself before its children
// and returns the first item whose objectName matches. It returns null when `from` is null or
// nothing matches, so callers can probe for an item that may not be built yet.
QQuickItem* findItem(QQuickItem* from, const QString& name)
{
    // The null test also ends the recursion: a leaf has no children, so the loop below is skipped
    // and the search falls through to nullptr.
    if (!from || from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}
} // namespace

// Each slot installs a fresh desktop module on its own TestClient, so no pending link or toast
// carries over from one test to the next.
class TestExternalLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestedLinks_data();
    void requestedLinks();
    void confirmingOpensThroughTheHost();
    void dialogShowsWhereTheLinkGoes();
};

// Each row gives a requested URL, an optional title, whether a pending link must appear, and the
// title and host the pending map must then hold. An invalid QVariant expects the key to be
// missing, since QVariantMap::value answers an invalid QVariant for an absent key.
void TestExternalLinks::requestedLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QVariant>("expectedTitle");
    QTest::addColumn<QVariant>("expectedHost");
    QTest::newRow("plain https") << "https://example.org/a" << "" << true << QVariant() << QVariant("example.org");
    QTest::newRow("www. removed from the host") << "http://WWW.Example.org/x" << "  Docs  " << true << QVariant("Docs")
                                                << QVariant("example.org");
    QTest::newRow("only one www.") << "https://www.www.example.org" << "" << true << QVariant() << QVariant("www.example.org");
    QTest::newRow("mailto ignored") << "mailto:a@example.org" << "" << false << QVariant() << QVariant();
    QTest::newRow("javascript ignored") << "javascript:alert(1)" << "x" << false << QVariant() << QVariant();
    // A space inside the host makes the address fail to parse, so it is refused like a non-http
    // scheme.
    QTest::newRow("not a URL") << "http://exa mple.org" << "" << false << QVariant() << QVariant();
}

void TestExternalLinks::requestedLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, title);
    QFETCH(bool, shown);
    QFETCH(QVariant, expectedTitle);
    QFETCH(QVariant, expectedHost);
    test::TestClient client;
    desktop::DesktopModule* module = desktop::installDesktopModule(*client);
    module->links()->requestExternalLink(url, title);
    const QVariantMap link = module->links()->store()->pendingLink();
    QCOMPARE(module->links()->store()->hasPendingLink(), shown);
    // A refused request leaves no pending link, so there is no map to check.
    if (!shown)
        return;
    QCOMPARE(link.value("url").toString(), url); // the address itself is never changed
    QCOMPARE(link.value("title"), expectedTitle);
    QCOMPARE(link.value("host"), expectedHost);
}

// The opener is a lambda that captures `opened` and `openerWorks` by reference. Setting
// `openerWorks` later changes the answer of the same installed opener, and every attempt is
// recorded in `opened`.
void TestExternalLinks::confirmingOpensThroughTheHost()
{
    QList<QUrl> opened;
    bool openerWorks = false;
    host::TransferEnvironment env;
    env.openUrl = [&](const QUrl& url) {
        opened.append(url);
        return openerWorks;
    };
    host::CommandBridge bridge;
    // The client is built on this bridge, so the links module reaches the test's opener through
    // the host commands registered here.
    host::installOwnCommands(bridge, env);
    test::TestClient client({}, &bridge);
    client->i18n()->setPreference(QStringLiteral("en"));
    desktop::ExternalLinks* links = desktop::installDesktopModule(*client)->links();

    // The opener fails: the dialog stays and the user is told.
    links->requestExternalLink(QStringLiteral("https://example.org/page"));
    // The opener may answer before confirmPendingLink returns, so the busy state is watched
    // through its signal rather than sampled.
    QSignalSpy openingChanges(links, &desktop::ExternalLinks::openingChanged);
    links->confirmPendingLink();
    // Two changes are expected: busy on at the start of the attempt, then off once the opener has
    // answered.
    QTRY_COMPARE(openingChanges.count(), 2);
    QVERIFY(!links->opening());
    // A failed open keeps the pending link, so the same link can be confirmed again without a new
    // request.
    QVERIFY(links->store()->hasPendingLink());
    // (This bare host has no deep-link facility, so the desktop layer's link bootstrap toasted first.)
    QCOMPARE(client->toasts()->data(client->toasts()->index(client->toasts()->rowCount() - 1), core::ToastStore::MessageRole).toString(),
             QStringLiteral("The link could not be opened."));

    openerWorks = true;
    links->confirmPendingLink();
    QTRY_VERIFY(!links->store()->hasPendingLink());
    // Two entries, because both the failed attempt and this one reached the opener with the same
    // address.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.last(), QUrl(QStringLiteral("https://example.org/page")));

    // Outside the host nothing can open a browser: the caller gets a reason, not a silent success.
    test::TestClient headless;
    // This client has no command bridge, so there is no host to open the address.
    QFuture<void> refused = desktop::installDesktopModule(*headless)->links()->openExternalLink("https://example.org");
    QVERIFY_THROWS_EXCEPTION(core::HostError, refused.waitForFinished());
}

void TestExternalLinks::dialogShowsWhereTheLinkGoes()
{
    test::TestClient client;
    client->i18n()->setPreference(QStringLiteral("en"));
    desktop::ExternalLinks* links = desktop::installDesktopModule(*client)->links();
    QQmlEngine engine;
    // Attaching the client to the engine lets the QML tree read the same stores the test drives
    // through `links`.
    core::attachClient(&engine, client.client.get());
    QQuickWindow window;
    window.resize(1000, 700);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/Root.qml")));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    QVERIFY2(root, qPrintable(component.errorString()));
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1000, 700));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The dialog item is waited for before it is looked up, because it must exist in the tree
    // before its visibility is read.
    QTRY_VERIFY(findItem(root.get(), "externalLinkDialog"));
    QQuickItem* dialog = findItem(root.get(), "externalLinkDialog");
    QVERIFY(!dialog->isVisible());
    links->requestExternalLink(QStringLiteral("https://www.example.org/very/long/path?q=<b>x</b>"));
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(findItem(root.get(), "externalLinkHeading")->property("text").toString(), QStringLiteral("example.org"));
    QCOMPARE(findItem(root.get(), "externalLinkUrl")->property("text").toString(),
             QStringLiteral("https://www.example.org/very/long/path?q=<b>x</b>"));
    // Plain-text format makes the "<b>" in the query show as literal characters rather than as
    // bold markup.
    QCOMPARE(findItem(root.get(), "externalLinkUrl")->property("textFormat").toInt(), int(Qt::PlainText));

    // Polishing is awaited so the Cancel button has its final geometry before its centre is mapped
    // to a click position.
    QVERIFY(QQuickTest::qWaitForPolish(&window));
    QQuickItem* cancel = findItem(root.get(), "externalLinkCancel");
    QTest::mouseClick(&window, Qt::LeftButton, {}, cancel->mapToScene({cancel->width() / 2, cancel->height() / 2}).toPoint());
    QTRY_VERIFY(!dialog->isVisible());
    // Cancel clears the pending link as well as hiding the dialog, so a later confirm has nothing
    // to open.
    QVERIFY(!links->store()->hasPendingLink());
}

QTEST_MAIN(TestExternalLinks)
#include "tst_externallinks.moc"
