#pragma once

#include "host/HostBridge.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>

namespace velmora::core {
class ClientContext;
}

namespace velmora::desktop {

// What a desktop notification is made of: the fields of an inbox notification it uses.
struct DesktopNotice {
    QString notificationId;
    QString friendshipId;
    QString serverId;
    QString serverName;
    QString channelId;
    QString channelName;
    QString messageId;
    QString conversationId;
    QString conversationName;
    QString conversationMessageId;
    QString actorDisplayName;
    QString title;
    QString body;
};

struct DesktopNoticeText {
    QString title;
    QString body;
    bool operator==(const DesktopNoticeText&) const = default;
};

// Title "{actor} · {context}" (or the context alone), context the conversation, else the server,
// else "Velmora"; body "#channel: " or "conversation: " before the text (else the title, else
// "Yeni bildirim"), white space collapsed, at most 180 characters ("…" after a cut).
DesktopNoticeText composeNoticeText(const DesktopNotice& notice);

// The record a shown notification carries and a click hands back.
QJsonObject clickRecordOf(const DesktopNotice& notice);
// Reads a click record back from an action's extra data: none unless `kind` is "notification"
// and `notificationId` is a string; other fields are kept only when they are strings.
std::optional<QJsonObject> readClickRecord(const QJsonValue& extra);

// System notifications for new inbox notifications while the user is away from the window, and
// the routing of a click on one (the notification itself or its "Aç" button): the window comes
// to the front, then the registered click handler gets the notification's record.
//
// Away means: the main window is unfocused, hidden or minimised. A window state the host could
// not tell counts as present. The window is the page here, so its focus and visibility are the
// page's too.
class DesktopNotifications : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool actionsReady READ actionsReady NOTIFY actionsReadyChanged)

public:
    static constexpr QLatin1StringView kActionTypeId{"velmora-notification-actions"};
    static constexpr QLatin1StringView kOpenActionId{"open-notification"};

    explicit DesktopNotifications(core::ClientContext& client, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Once per client; later calls do nothing. Not awaited by anyone.
    void bootstrap();
    bool actionsReady() const { return m_actionsReady; }

    // Shows the notice when the user is away and notifications are allowed; answers whether it
    // was shown. Every failure answers false.
    QFuture<bool> show(const DesktopNotice& notice);

    // At most one handler; the remover takes it away only while it is still the registered one.
    core::ListenerRemover setClickHandler(std::function<void(const QJsonObject& record)> handler);

    // Whether the user counts as away with the window state last read.
    bool userAway() const;

Q_SIGNALS:
    void actionsReadyChanged();
    // What became of a notice given to show().
    void delivered(const QString& notificationId, bool shown);
    // A click was routed to the handler (after the window came to the front).
    void clickRouted(const QJsonObject& record);

private:
    QFuture<void> refreshWindowState();
    QFuture<bool> ensurePermission();
    QFuture<void> bringToFront();
    void onAction(const QJsonValue& payload);
    void setActionsReady(bool ready);

    core::ClientContext& m_client;
    bool m_bootstrapped = false;
    bool m_actionsReady = false;
    bool m_permissionGranted = false;
    std::optional<bool> m_hostFocused;
    std::optional<bool> m_hostVisible;
    std::optional<bool> m_hostMinimized;
    std::function<void(const QJsonObject&)> m_clickHandler;
    quint64 m_handlerGeneration = 0;
    std::vector<core::ListenerRemover> m_listeners;
};

} // namespace velmora::desktop
