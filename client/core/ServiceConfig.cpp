/*
 * Builds the service origins from the build settings, and lets a development build replace both
 * with a loopback address.
 */
#include "ServiceConfig.h"

#include "BuildConfig.h"

#include <QHostAddress>

namespace velmora::core {

ServiceConfig ServiceConfig::fromBuild()
{
    return {BuildConfig::apiOrigin(), BuildConfig::webOrigin()};
}

ServiceConfig ServiceConfig::withOverride(const QUrl& serviceOrigin)
{
    ServiceConfig config = fromBuild();
    if (!BuildConfig::isDevelopmentBuild() || !serviceOrigin.isValid() || !isLoopbackHost(serviceOrigin.host()))
        return config;
    QUrl origin = serviceOrigin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    config.apiOrigin = origin;
    config.webOrigin = origin;
    return config;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host that does not parse as an address gives a null QHostAddress and so false. 127.x.x.x
    // and ::1 count as loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace velmora::core
