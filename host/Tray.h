#pragma once

#include "TrayMenuState.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace velmora::host {

class EventHub;
class MainWindow;

// The tray icon for the whole life of the process: tooltip "Velmora", the application icon, and a
// Turkish menu (the texts do not follow the client's language):
//   show "Velmora'i Göster" | "Durum değiştir" > presence_online/idle/dnd/offline | -- |
//   logout "Çıkış yap" | quit "Uygulamayı kapat"
// The status submenu and sign-out start disabled; presence and sign-out choices go to the client
// as the `velmora://tray-action` event and never show the window. A left click (on release)
// toggles the window.
class Tray : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kActionEvent{"velmora://tray-action"};

    Tray(MainWindow& window, EventHub& events, QObject* parent = nullptr);
    ~Tray() override;

    // Shows the icon when the desktop has a tray; answers whether it does.
    bool showIcon();
    bool iconVisible() const { return m_icon && m_icon->isVisible(); }

    TrayMenuState& state() { return m_state; }
    QMenu& menu() { return *m_menu; }

    // A menu item by identifier (show, presence_online, ..., logout, quit); unknown ones do nothing.
    void handleMenuAction(const QString& id);
    // The icon's own events: only a left click toggles the window.
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

Q_SIGNALS:
    // The quit item: the program ends with status 0.
    void quitRequested();

private:
    void emitAction(const QString& kind, const QString& presence);

    MainWindow& m_window;
    EventHub& m_events;
    std::unique_ptr<QMenu> m_menu;
    TrayMenuState m_state;
    QSystemTrayIcon* m_icon = nullptr;
};

} // namespace velmora::host
