#pragma once

#include <QString>
#include <QUrl>

namespace velmora::core {

// Values fixed when the executable is built; the development build may point the client at a
// loopback service instead (see ServiceConfig).
struct BuildConfig {
    static QString version() { return QStringLiteral(VELMORA_VERSION); }
    static QString productName() { return QStringLiteral("Velmora"); }
    static QString bundleIdentifier() { return QStringLiteral(VELMORA_BUNDLE_ID); }
    static QUrl apiOrigin() { return QUrl(QStringLiteral(VELMORA_API_ORIGIN)); }
    static QUrl webOrigin() { return QUrl(QStringLiteral(VELMORA_WEB_ORIGIN)); }
    // The update manifest's address and the updater's public key; a build without either has no
    // updater. (Generated into one source file, so changing them rebuilds only that file.)
    static QString updateManifestUrl();
    static QString updaterPublicKey();
    static constexpr bool isDevelopmentBuild()
    {
#ifdef VELMORA_DEV_BUILD
        return true;
#else
        return false;
#endif
    }
};

} // namespace velmora::core
