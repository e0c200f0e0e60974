#pragma once

#include <QList>
#include <QUrl>

namespace velmora::core {

// Where the hosted service lives for this run: the build-time origins, or (development builds
// only) a loopback service given on the command line.
struct ServiceConfig {
    QUrl apiOrigin;
    QUrl webOrigin;

    static ServiceConfig fromBuild();
    // A development build accepts a loopback override; anything else keeps the build's origins.
    static ServiceConfig withOverride(const QUrl& serviceOrigin);

    QList<QUrl> origins() const { return {apiOrigin, webOrigin}; }
};

bool isLoopbackHost(const QString& host);

} // namespace velmora::core
