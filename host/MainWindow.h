#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora::host {

class EventHub;

// The one application window, labelled `main`: frameless (the client draws its own title bar),
// 1280 x 800 logical pixels at start, at least 900 x 600. What closing it means depends on the
// tray: with a tray icon to bring it back, closing only hides it and the process keeps running
// until the tray's quit item; without one, closing it quits the program (a hidden window nobody can
// reach again would strand the process).
class MainWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kLabel{"main"};

    explicit MainWindow(EventHub* events);

    QString label() const { return kLabel; }

    // Un-minimise, show, focus, in that order; a step that fails does not stop the next.
    void showMainWindow();
    void toggleMaximize();

    // True once a tray icon can show the window again; false (the default) makes a close quit.
    void setHidesOnClose(bool hides) { m_hidesOnClose = hides; }
    bool hidesOnClose() const { return m_hidesOnClose; }

    // The client's root item, sized to the window. The window keeps existing across soft reloads of
    // the client; only its root is replaced.
    void setClientRoot(QQuickItem* root);
    QQuickItem* clientRoot() const { return m_root; }

Q_SIGNALS:
    // The user closed the window while no tray can bring it back: the program should end.
    void quitRequested();

protected:
    bool event(QEvent* event) override;

private:
    void fitRoot();

    EventHub* m_events;
    QPointer<QQuickItem> m_root;
    bool m_hidesOnClose = false;
};

} // namespace velmora::host
