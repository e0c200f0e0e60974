#pragma once

#include "screen/ScreenCapture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <functional>
#include <memory>

template<typename T>
class QPromise;

namespace velmora::voice {

// Screen capture through the desktop portal's ScreenCast interface (Wayland desktops, and X11
// desktops that run the portal): the desktop shows its own picker, and the chosen screen or
// window arrives as a PipeWire stream (a node on a remote whose file descriptor the portal
// hands over). Each step (CreateSession, SelectSources, Start) answers through a Request
// object's Response signal; the user's cancellation in the desktop's dialog cancels select()'s
// future. A session the desktop closes (the user stopped sharing from the desktop) ends the share.
class PortalScreenCast final : public ScreenCaptureBackend {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kService{"org.freedesktop.portal.Desktop"};
    static constexpr QLatin1StringView kPath{"/org/freedesktop/portal/desktop"};
    static constexpr QLatin1StringView kInterface{"org.freedesktop.portal.ScreenCast"};

    // Source types and cursor modes as the portal numbers them.
    enum SourceType : uint { Monitor = 1, WindowSource = 2, Virtual = 4 };
    enum CursorMode : uint { CursorHidden = 1, CursorEmbedded = 2, CursorMetadata = 4 };

    explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalScreenCast() override;

    // Whether `bus` offers the ScreenCast portal: its version property answers within `timeoutMs`
    // (the portal is started on demand, so its name need not be on the bus yet). Blocks.
    static bool isOffered(QDBusConnection bus, int timeoutMs, QString* reason = nullptr);

    // The window the desktop's dialog belongs to ("x11:1a00004"; "" for none).
    void setParentWindow(const QString& parentWindow) { m_parentWindow = parentWindow; }

    QString kind() const override { return QStringLiteral("portal"); }
    bool hasOwnPicker() const override { return true; }
    QList<ScreenSource> sources(quint64) override { return {}; }
    QFuture<CaptureTarget> select(const QString& sourceId, bool showCursor) override;
    void release() override;

    // The cursor mode asked for, from the wish and what the portal offers (0: leave it to the portal).
    static uint cursorModeFor(bool showCursor, uint availableModes);

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage& signal);

private:
    struct Selection;
    using Answer = std::function<void(uint response, const QVariantMap& results, const QString& error)>;

    // Calls a portal method answered through a Request object; `answer` gets the Response, or
    // response 2 with the D-Bus error of a refused call.
    void request(const QString& method, const QList<QVariant>& arguments, const QString& token, Answer answer);
    QString nextToken();
    void step(const std::shared_ptr<Selection>& selection);
    void finishSelection(const std::shared_ptr<Selection>& selection, const QString& error, bool cancelled, bool refused = false);
    void closeSession(const QString& session);

    QDBusConnection m_bus;
    QString m_parentWindow;
    int m_tokens = 0;
    // The session of the current share, or of the selection under way.
    QString m_session;
    std::shared_ptr<Selection> m_selection;
};

} // namespace velmora::voice
