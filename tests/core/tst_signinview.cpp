// The sign-in screen as a user meets it: typing into the real fields and pressing the real button
// against the local service, in both modes.

#include "../devserver/DevServerHarness.h"
#include "TestClient.h"
#include "qml/ClientRegistry.h"

#include <VelmoraQmlPlugins.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;

class TestSignInView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void signInReachesTheApplicationPage();
    void registrationNeedsEveryAgreement();

private:
    // Walks the visual tree: items made by repeaters are not QObject children of the root.
    static QQuickItem* findItem(QQuickItem* from, const QString& objectName)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == objectName)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = findItem(child, objectName))
                return found;
        return nullptr;
    }
    QQuickItem* item(const QString& objectName) const { return findItem(m_root.get(), objectName); }
    // Scrolls the enclosing flickable, if any, so the item is on screen, as a person would.
    static void scrollIntoView(QQuickItem* target)
    {
        for (QQuickItem* p = target->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            const QPointF inContent = target->mapToItem(p->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
            const qreal top = p->property("contentY").toReal();
            if (inContent.y() < top || inContent.y() + target->height() > top + p->height())
                p->setProperty("contentY", std::max<qreal>(0, inContent.y() + target->height() - p->height()));
            return;
        }
    }

    void click(QQuickItem* target)
    {
        QVERIFY(target);
        // Positions are final once the layouts are polished, as they are before a person can click.
        QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));
        scrollIntoView(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void type(const QString& field, const QString& text)
    {
        QQuickItem* input = item(field) ? item(field)->property("input").value<QQuickItem*>() : nullptr;
        QVERIFY2(input, qPrintable(field));
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        for (QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }
    bool pageReady() const
    {
        QQuickItem* page = item("applicationPage");
        return page && !m_client->client->page()->loading();
    }

    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<test::TestClient> m_client;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_root;
};

void TestSignInView::init()
{
    m_harness = std::make_unique<Harness>();
    QVERIFY(m_harness->started());
    m_client = std::make_unique<test::TestClient>(
        core::ServiceConfig{QUrl(m_harness->origin()), QUrl(m_harness->origin())});
    (*m_client)->i18n()->setPreference(QStringLiteral("en"));
    m_engine = std::make_unique<QQmlEngine>();
    core::attachClient(m_engine.get(), m_client->client.get());
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(1280, 800);
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/Root.qml")));
    m_root.reset(qobject_cast<QQuickItem*>(component.create()));
    QVERIFY2(m_root, qPrintable(component.errorString()));
    m_root->setParentItem(m_window->contentItem());
    m_root->setSize(QSizeF(1280, 800));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(item("signInScreen"));
}

void TestSignInView::cleanup()
{
    m_root.reset();
    m_window.reset();
    m_engine.reset();
    m_client.reset();
    m_harness.reset();
}

void TestSignInView::signInReachesTheApplicationPage()
{
    m_harness->registerUser(QStringLiteral("deniz"), QStringLiteral("denizpass1"));

    // A wrong password: the error shows under the form, nothing else changes.
    type("identifierField", QStringLiteral("deniz"));
    type("passwordField", QStringLiteral("wrongpass1"));
    click(item("submitButton"));
    QTRY_COMPARE_WITH_TIMEOUT(item("formError")->property("text").toString(), QStringLiteral("The username or password is incorrect."), 20000);
    QVERIFY(item("signInScreen"));

    // Select what was typed and type over it.
    click(item("passwordField")->property("input").value<QQuickItem*>());
    QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_window.get(), Qt::Key_Backspace);
    QCOMPARE(m_client->client->signIn()->password(), QString());
    type("passwordField", QStringLiteral("denizpass1"));
    click(item("submitButton"));

    QTRY_VERIFY_WITH_TIMEOUT(pageReady(), 20000);
    QVERIFY(!item("signInScreen"));
    // A new account has no servers: the empty state, with the user's name in the dock.
    QTRY_VERIFY(item("emptyState") && item("emptyState")->isVisible());
    QCOMPARE(item("userDisplayName")->property("text").toString(), QStringLiteral("deniz"));
}

void TestSignInView::registrationNeedsEveryAgreement()
{
    click(item("switchModeButton"));
    QTRY_VERIFY(item("usernameField") && item("usernameField")->isVisible());
    type("usernameField", QStringLiteral("Yeni.Uye"));
    QCOMPARE(m_client->client->signIn()->username(), QStringLiteral("yeni.uye")); // lower-cased while typing
    type("emailField", QStringLiteral("yeni@velmora.chat"));
    type("passwordField", QStringLiteral("longenough1"));

    // The agreements load; nothing ticked yet: refused before anything is sent.
    QTRY_VERIFY(!m_client->client->signIn()->documents().isEmpty());
    click(item("submitButton"));
    QTRY_COMPARE_WITH_TIMEOUT(item("formError")->property("text").toString(),
                 QStringLiteral("You must accept every current agreement to complete registration."), 20000);

    const QVariantList documents = m_client->client->signIn()->documents();
    for (int i = 0; i < documents.size(); ++i) {
        const QString slug = documents.at(i).toMap().value("slug").toString();
        QQuickItem* box = nullptr;
        QTRY_VERIFY((box = item("accept-" + slug)));
        click(box);
        QTRY_VERIFY(item("accept-" + slug)->property("checked").toBool());
        QCOMPARE(item("accept-" + slug), box); // ticking keeps the list as it is
        if (i + 1 < documents.size()) {
            click(item("submitButton")); // still one missing
            QTRY_COMPARE_WITH_TIMEOUT(item("formError")->property("text").toString(),
                         QStringLiteral("You must accept every current agreement to complete registration."), 20000);
        }
    }
    click(item("submitButton"));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(), 20000);
    QCOMPARE(m_client->client->auth()->user()->username, QStringLiteral("yeni.uye"));
}

QTEST_MAIN(TestSignInView)
#include "tst_signinview.moc"
