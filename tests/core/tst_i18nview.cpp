// Switching the language in a running client re-translates what is on screen: the same items,
// new texts, nothing reloaded.
#include "ClientContext.h"
#include "TestClient.h"
#include "qml/ClientRegistry.h"

#include <VelmoraQmlPlugins.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTest>

#include <memory>

using velmora::core::ClientContext;
using velmora::core::ServiceConfig;

namespace {

// A small scene using every kind of binding the views use: a plain text, a text with a count,
// a date and the resolved language.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core

Item {
    property string when: "2024-08-01T09:07:00Z"
    Text { objectName: "plain"; text: I18n.t("settings.audio.localeTitle") }
    Text { objectName: "count"; text: I18n.t("common.membersCount", { "count": 3 }) }
    Text { objectName: "date"; text: I18n.formatDate(parent.when) }
    Text { objectName: "language"; text: I18n.locale }
}
)";

QString textOf(QObject* root, const QString& name)
{
    auto* item = root->findChild<QObject*>(name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

} // namespace

class TestI18nView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sceneFollowsLanguage_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("turkish");
        QTest::newRow("plain") << "plain" << "Language & formatting" << "Dil ve biçimlendirme";
        QTest::newRow("count") << "count" << "3 members" << "3 üye";
        QTest::newRow("date") << "date" << "August 01, 2024" << "01 Ağustos 2024";
        QTest::newRow("language") << "language" << "en" << "tr";
    }
    void sceneFollowsLanguage()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, english);
        QFETCH(QString, turkish);

        velmora::test::TestClient testClient;
        ClientContext& client = *testClient;
        client.i18n()->setSystemLanguageTag(QStringLiteral("en-US"));
        client.i18n()->formats().setTimeZone("UTC");
        QQmlEngine engine;
        velmora::core::attachClient(&engine, &client);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tst_i18nview/Scene.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QObject* item = root->findChild<QObject*>(objectName);
        QVERIFY(item);

        // Following the system (en-US), then the views' own setter, then back to the system.
        QCOMPARE(textOf(root.get(), objectName), english);
        QQmlExpression setTurkish(qmlContext(root.get()), root.get(), QStringLiteral("I18n.setLocalePreference('tr')"));
        setTurkish.evaluate();
        QVERIFY2(!setTurkish.hasError(), qPrintable(setTurkish.error().toString()));
        QCOMPARE(client.i18n()->preference(), QStringLiteral("tr"));
        QCOMPARE(textOf(root.get(), objectName), turkish);
        client.i18n()->setPreference(QStringLiteral("system"));
        QCOMPARE(textOf(root.get(), objectName), english);
        // A system language change is followed too.
        client.i18n()->setSystemLanguageTag(QStringLiteral("de-DE"));
        QCOMPARE(textOf(root.get(), objectName), turkish);
        QCOMPARE(root->findChild<QObject*>(objectName), item);
    }

    // The shell itself: the sign-in screen's title changes in place.
    void rootStageRetranslates()
    {
        velmora::test::TestClient testClient;
        ClientContext& client = *testClient;
        client.i18n()->setPreference(QStringLiteral("en"));
        QQmlEngine engine;
        velmora::core::attachClient(&engine, &client);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/Root.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QTRY_VERIFY(root->findChild<QObject*>(QStringLiteral("signInTitle")));
        QObject* title = root->findChild<QObject*>(QStringLiteral("signInTitle"));

        QCOMPARE(title->property("text").toString(), QStringLiteral("Return to chat"));
        client.i18n()->setPreference(QStringLiteral("tr"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Sohbete dönün"));
        QCOMPARE(root->findChild<QObject*>(QStringLiteral("signInTitle")), title);

        // Two clients in one process keep their own languages.
        velmora::test::TestClient other;
        other->i18n()->setPreference(QStringLiteral("en"));
        QCOMPARE(client.i18n()->language(), QStringLiteral("tr"));
    }
};

QTEST_MAIN(TestI18nView)
#include "tst_i18nview.moc"
