/*
 * Mirrors the host window's maximised state and forwards title-bar actions to the host as window
 * commands through the bridge. With no bridge, every method returns at once and maximized stays
 * false. With a bridge, a resize-event listener and a queued first query keep the state current,
 * and a reply emits maximizedChanged only when the state actually changes.
 */
#include "host/WindowControls.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWindow, "velmora.window")

namespace velmora::core {

WindowControls::WindowControls(HostBridge* bridge, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
{
    if (!m_bridge)
        return;
    // The handler captures this, so the destructor must remove the listener before the object is
    // gone.
    m_removeResizeListener = m_bridge->listen(QStringLiteral("velmora://window-resized"),
                                              [this](const QJsonValue&) { refreshMaximized(); });
    // The host installs its window commands once the window exists, possibly after this constructor.
    QMetaObject::invokeMethod(this, &WindowControls::refreshMaximized, Qt::QueuedConnection);
}

WindowControls::~WindowControls()
{
    // Without this removal, a later resize event would call refreshMaximized on a destroyed
    // object.
    if (m_removeResizeListener)
        m_removeResizeListener();
}

void WindowControls::minimize() { run(QStringLiteral("window:minimize")); }
void WindowControls::toggleMaximize() { run(QStringLiteral("window:toggle_maximize")); }
void WindowControls::close() { run(QStringLiteral("window:close")); }
void WindowControls::startDragging() { run(QStringLiteral("window:start_dragging")); }

void WindowControls::refreshMaximized()
{
    if (!m_bridge)
        return;
    m_bridge->invoke(QStringLiteral("window:is_maximized"), {})
        .then(this, [this](const QJsonValue& value) { setMaximized(value.toBool()); })
        .onFailed(this, [](const HostError& error) {
            qCWarning(lcWindow) << "[app] window state query failed:" << error.message();
        });
}

void WindowControls::run(const QString& command)
{
    if (!m_bridge)
        return;
    // onCanceled first: Qt 6.4 reads the result of a cancelled future in onFailed.
    m_bridge->invoke(command, {}).onCanceled(this, [] { return QJsonValue(); }).onFailed(this, [command](const HostError& error) {
        qCWarning(lcWindow) << "[app] window command" << command << "failed:" << error.message();
        return QJsonValue();
    });
}

void WindowControls::setMaximized(bool maximized)
{
    // Repeated resize reports with an unchanged state emit nothing.
    if (m_maximized == maximized)
        return;
    m_maximized = maximized;
    Q_EMIT maximizedChanged();
}

} // namespace velmora::core
