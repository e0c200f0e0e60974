#pragma once

// One client's views in an offscreen window: a scene given as QML text over the client attached
// to the engine, lookups by objectName through the visual tree, and mouse clicks.

#include "ClientContext.h"
#include "qml/ClientRegistry.h"

#include <VelmoraQmlPlugins.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace velmora::test {

struct ViewScreen {
    ViewScreen(core::ClientContext* client, const QByteArray& scene, QSize size = {1280, 800})
    {
        core::attachClient(&engine, client);
        QQmlComponent component(&engine);
        component.setData(scene, QUrl(QStringLiteral("qrc:/velmora-tests/Scene.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root) {
            qWarning().noquote() << component.errorString();
            return;
        }
        window.resize(size);
        root->setParentItem(window.contentItem());
        window.show();
    }

    // Depth-first through the visual tree (popups live in the window's overlay).
    QQuickItem* find(const QString& name, QQuickItem* from = nullptr) const
    {
        QQuickItem* start = from ? from : window.contentItem();
        for (QQuickItem* child : start->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem* found = find(name, child))
                return found;
        }
        return nullptr;
    }

    // How many visible items carry `name`.
    int countNamed(const QString& name, QQuickItem* from = nullptr) const
    {
        int n = 0;
        for (QQuickItem* child : (from ? from : window.contentItem())->childItems())
            n += (child->objectName() == name && child->isVisible() ? 1 : 0) + countNamed(name, child);
        return n;
    }

    // What the user reads in a rich text item.
    QString shownText(const QString& name) const
    {
        QQuickItem* item = find(name);
        if (!item)
            return {};
        QTextDocument document;
        document.setHtml(item->property("text").toString());
        return document.toPlainText();
    }

    QPoint centre(QQuickItem* item, qreal dy = 0) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2 + dy)).toPoint();
    }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(&window, button, {}, centre(item));
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

} // namespace velmora::test
