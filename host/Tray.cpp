#include "Tray.h"

#include "EventHub.h"
#include "MainWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTray, "velmora.host.tray")

namespace velmora::host {

bool TrayMenuState::setPresence(const QString& preference)
{
    // The order here matches the items array below, so known.at(i) is the name of items[i].
    static const QStringList known{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd"), QStringLiteral("offline")};
    QString chosen = preference;
    if (!known.contains(chosen)) {
        qCWarning(lcTray).noquote() << "unknown presence preference received:" << preference;
        // Any other string is shown as online rather than leaving no item marked.
        chosen = QStringLiteral("online");
    }
    const QPointer<QAction> items[] = {presenceOnline, presenceIdle, presenceDnd, presenceOffline};
    // Stops at the first item that is gone; items before it keep their new marks.
    for (int i = 0; i < 4; ++i) {
        if (!items[i])
            return false;
        // For "dnd" only index 2 ends up checked; the other three are unchecked.
        items[i]->setChecked(known.at(i) == chosen);
    }
    return true;
}

bool TrayMenuState::sync(bool isAuthenticated, const QString& presencePreference)
{
    // A missing submenu returns false before sign-out or presence is touched.
    if (!statusMenu)
        return false;
    statusMenu->setEnabled(isAuthenticated);
    // The submenu and its entry in the parent menu are separate objects, so both are enabled or
    // disabled.
    statusMenu->menuAction()->setEnabled(isAuthenticated);
    if (!logout)
        return false;
    logout->setEnabled(isAuthenticated);
    return setPresence(presencePreference);
}

Tray::Tray(MainWindow& window, EventHub& events, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_events(events)
    , m_menu(std::make_unique<QMenu>())
{
    auto item = [this](QMenu* menu, const char* id, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(id));
        // The identifier is copied into the lambda as a QString and compared as text in
        // handleMenuAction.
        connect(action, &QAction::triggered, this, [this, id = QString::fromLatin1(id)] { handleMenuAction(id); });
        return action;
    };
    item(m_menu.get(), "show", QStringLiteral("Velmora'i Göster"));
    QMenu* status = m_menu->addMenu(QStringLiteral("Durum değiştir"));
    status->setObjectName(QStringLiteral("status"));
    auto check = [&](const char* id, const QString& text, bool marked) {
        QAction* action = item(status, id, text);
        action->setCheckable(true);
        action->setChecked(marked);
        return action;
    };
    m_state.statusMenu = status;
    // Online starts marked; the sync call at the end applies the same state through setPresence.
    m_state.presenceOnline = check("presence_online", QStringLiteral("Çevrim içi"), true);
    m_state.presenceIdle = check("presence_idle", QStringLiteral("Dışarıda"), false);
    m_state.presenceDnd = check("presence_dnd", QStringLiteral("Meşgul"), false);
    m_state.presenceOffline = check("presence_offline", QStringLiteral("Çevrim dışı"), false);
    m_menu->addSeparator();
    m_state.logout = item(m_menu.get(), "logout", QStringLiteral("Çıkış yap"));
    item(m_menu.get(), "quit", QStringLiteral("Uygulamayı kapat"));
    // Starts as signed out: the status submenu and sign-out stay disabled until the client syncs.
    m_state.sync(false, QStringLiteral("online"));
}

Tray::~Tray() = default;

bool Tray::showIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcTray) << "no system tray on this desktop";
        return false;
    }
    if (!m_icon) {
        // Created on the first call and parented to this; later calls only show it again.
        m_icon = new QSystemTrayIcon(this);
        // Falls back to the main window's icon when the application has none set.
        m_icon->setIcon(QGuiApplication::windowIcon().isNull() ? m_window.icon() : QGuiApplication::windowIcon());
        m_icon->setToolTip(QStringLiteral("Velmora"));
        // The icon only borrows the menu; m_menu keeps owning it.
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon, &QSystemTrayIcon::activated, this, &Tray::handleActivation);
    }
    m_icon->show();
    return true;
}

void Tray::handleMenuAction(const QString& id)
{
    if (id == QLatin1String("show")) {
        m_window.showMainWindow();
    } else if (id == QLatin1String("quit")) {
        Q_EMIT quitRequested();
    } else if (id == QLatin1String("logout")) {
        emitAction(QStringLiteral("logout"), {});
    } else if (id.startsWith(QLatin1String("presence_"))) {
        // Drops the nine characters of "presence_", so "presence_dnd" gives "dnd".
        const QString presence = id.mid(9);
        // Unknown suffixes send no event and change no mark.
        if (presence != QLatin1String("online") && presence != QLatin1String("idle") && presence != QLatin1String("dnd")
            && presence != QLatin1String("offline"))
            return;
        // A check item toggles its own mark when clicked; this puts all four right at once, before
        // the client answers with its own sync.
        m_state.setPresence(presence);
        emitAction(QStringLiteral("setPresence"), presence);
    }
}

void Tray::handleActivation(QSystemTrayIcon::ActivationReason reason)
{
    // Context-menu, double-click and middle-click activations are ignored.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A visible, unminimized window is hidden; a hidden or minimized one is shown.
    if (m_window.isVisible() && !(m_window.windowStates() & Qt::WindowMinimized))
        m_window.hide();
    else
        m_window.showMainWindow();
}

void Tray::emitAction(const QString& kind, const QString& presence)
{
    // An empty presence becomes JSON null, so sign-out sends {"kind":"logout","presence":null}.
    m_events.emitEvent(QString(kActionEvent),
                       QJsonObject{{QStringLiteral("kind"), kind},
                                   {QStringLiteral("presence"), presence.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(presence)}});
}

} // namespace velmora::host
