#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora::host {

class EventHub;

// The one application window, labelled `main`: frameless (the client draws its own title bar),
// 1280 x 800 logical pixels at start, at least 900 x 600. Closing it only hides it; the process
// keeps running until the tray's quit item or the application's quit request.
class MainWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kLabel{"main"};

    explicit MainWindow(EventHub* events);

    QString label() const { return kLabel; }

    // Un-minimise, show, focus, in that order; a step that fails does not stop the next.
    void showMainWindow();
    void toggleMaximize();

    // The client's root item, sized to the window. The window keeps existing across soft reloads of
    // the client; only its root is replaced.
    void setClientRoot(QQuickItem* root);
    QQuickItem* clientRoot() const { return m_root; }

protected:
    bool event(QEvent* event) override;

private:
    void fitRoot();

    EventHub* m_events;
    QPointer<QQuickItem> m_root;
};

} // namespace velmora::host
