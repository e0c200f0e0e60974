#pragma once

#include "host/HostBridge.h"

#include <QObject>

namespace velmora::core {

// The title bar's view of the host window. Every action goes through the command bridge's granted
// window commands; outside the host there is no window to control and the actions do nothing.
class WindowControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)

public:
    explicit WindowControls(HostBridge* bridge, QObject* parent = nullptr);
    ~WindowControls() override;

    bool available() const { return m_bridge != nullptr; }
    bool maximized() const { return m_maximized; }

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void close();
    Q_INVOKABLE void startDragging();
    // Re-reads the maximised state; runs on every resize of the window.
    Q_INVOKABLE void refreshMaximized();

Q_SIGNALS:
    void maximizedChanged();

private:
    void run(const QString& command);
    void setMaximized(bool maximized);

    HostBridge* m_bridge;
    bool m_maximized = false;
    ListenerRemover m_removeResizeListener;
};

} // namespace velmora::core
