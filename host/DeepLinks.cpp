#include "CommandBridge.h"
#include "Facilities.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrl>

#include <utility>

Q_LOGGING_CATEGORY(lcDeepLinks, "velmora.host.deeplinks")

namespace velmora::host {

void DeepLinkFacility::attach(CommandBridge& bridge)
{
    m_events = &bridge.events();
    bridge.registerCommand(QStringLiteral("deep-link:get_current"), {}, Threading::MainThread,
                           [this](const CommandArgs&) -> QJsonValue {
                               if (m_current.isEmpty())
                                   return QJsonValue(QJsonValue::Null);
                               // Handed out once: a client rebuilt later (a soft reload) must not
                               // act on a spent handoff code again.
                               const QStringList links = std::exchange(m_current, {});
                               return QJsonArray::fromStringList(links);
                           });
}

void DeepLinkFacility::deliver(const QStringList& urls)
{
    if (urls.isEmpty())
        return;
    QStringList kinds;
    for (const QString& url : urls)
        kinds.append(loggableForm(url));
    qCInfo(lcDeepLinks).noquote() << "[app] deep link received:" << kinds.join(QLatin1String(", "));
    // With a client listening the event carries them; otherwise they wait for its get_current.
    if (m_events && m_events->listenerCount(QString(kNewUrlEvent)) > 0)
        m_events->emitEvent(QString(kNewUrlEvent), QJsonArray::fromStringList(urls));
    else
        m_current = urls;
}

QString DeepLinkFacility::loggableForm(const QString& url)
{
    // Handoff codes ride in the query and invite codes in the path: only scheme and host are logged.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return QStringLiteral("(malformed link)");
    return parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower();
}

} // namespace velmora::host
