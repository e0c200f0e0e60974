#include "MainWindow.h"

#include "EventHub.h"

#include <QIcon>

namespace velmora::host {

MainWindow::MainWindow(EventHub* events)
    : m_events(events)
{
    setObjectName(QString(kLabel));
    setTitle(QStringLiteral("Velmora"));
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
             | Qt::WindowCloseButtonHint);
    setIcon(QIcon(QStringLiteral(":/qt/qml/Velmora/Theme/icons/velmora-mark.svg")));
    resize(1280, 800);
    setMinimumSize(QSize(900, 600));
    setColor(QColor(0x0b, 0x12, 0x20));

    // The client re-reads the maximised state and its focus-dependent behaviour from these events.
    auto resized = [this] { m_events->emitEvent(QStringLiteral("velmora://window-resized"), QJsonValue()); };
    connect(this, &QWindow::widthChanged, this, resized);
    connect(this, &QWindow::heightChanged, this, resized);
    connect(this, &QWindow::windowStateChanged, this, resized);
    connect(this, &QWindow::widthChanged, this, &MainWindow::fitRoot);
    connect(this, &QWindow::heightChanged, this, &MainWindow::fitRoot);
    connect(this, &QWindow::activeChanged, this, [this] {
        m_events->emitEvent(QStringLiteral("velmora://window-focus-changed"), isActive());
    });
}

void MainWindow::showMainWindow()
{
    if (windowStates() & Qt::WindowMinimized)
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    show();
    raise();
    requestActivate();
}

void MainWindow::setClientRoot(QQuickItem* root)
{
    m_root = root;
    if (!root)
        return;
    root->setParentItem(contentItem());
    fitRoot();
}

void MainWindow::fitRoot()
{
    if (m_root)
        m_root->setSize(QSizeF(width(), height()));
}

void MainWindow::toggleMaximize()
{
    if (windowStates() & Qt::WindowMaximized)
        showNormal();
    else
        showMaximized();
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        // With a tray the close request hides the window and is cancelled: the client keeps running
        // behind the tray icon. Without one the window closes and the program ends.
        if (m_hidesOnClose) {
            hide();
            event->ignore();
            return true;
        }
        const bool handled = QQuickWindow::event(event);
        if (event->isAccepted())
            Q_EMIT quitRequested();
        return handled;
    }
    return QQuickWindow::event(event);
}

} // namespace velmora::host
