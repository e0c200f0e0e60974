#pragma once

#include <QQuickView>

namespace velmora::host {

class EventHub;

// The one application window, labelled `main`: frameless (the client draws its own title bar),
// 1280 x 800 logical pixels at start, at least 900 x 600. Closing it only hides it; the process
// keeps running until the tray's quit item or the application's quit request.
class MainWindow : public QQuickView {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kLabel{"main"};

    MainWindow(QQmlEngine* engine, EventHub* events);

    QString label() const { return kLabel; }

    // Un-minimise, show, focus, in that order; a step that fails does not stop the next.
    void showMainWindow();
    void toggleMaximize();

protected:
    bool event(QEvent* event) override;

private:
    EventHub* m_events;
};

} // namespace velmora::host
