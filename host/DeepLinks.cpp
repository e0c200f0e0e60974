#include "CommandBridge.h"
#include "Facilities.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcDeepLinks, "velmora.host.deeplinks")

namespace velmora::host {

void DeepLinkFacility::attach(CommandBridge& bridge)
{
    m_events = &bridge.events();
    bridge.registerCommand(QStringLiteral("deep-link:get_current"), {}, Threading::MainThread,
                           [this](const CommandArgs&) -> QJsonValue {
                               if (m_current.isEmpty())
                                   return QJsonValue(QJsonValue::Null);
                               return QJsonArray::fromStringList(m_current);
                           });
}

void DeepLinkFacility::deliver(const QStringList& urls)
{
    if (urls.isEmpty())
        return;
    m_current = urls;
    QStringList kinds;
    for (const QString& url : urls)
        kinds.append(loggableForm(url));
    qCInfo(lcDeepLinks).noquote() << "[app] deep link received:" << kinds.join(QLatin1String(", "));
    if (m_events)
        m_events->emitEvent(QString(kNewUrlEvent), QJsonArray::fromStringList(urls));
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
