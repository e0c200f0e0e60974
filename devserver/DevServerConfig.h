#pragma once

#include <QString>
#include <QStringList>

namespace velmora::devserver {

// Start-up settings of the service. Everything has a default so tests only set what they need.
struct DevServerConfig
{
    quint16 port = 0;                   // 0: any free port (tests)
    QString dataDir;                    // SQLite file, signing key and stored objects live here
    QString seed;                       // "", "demo" or "large"
    QString origin;                     // public origin for upload and download URLs; default http://127.0.0.1:<port>
    int accessTokenTtlSeconds = 900;    // short on purpose so clients exercise refresh
    int refreshTokenTtlSeconds = 30 * 24 * 3600;
    qint64 maxUploadBytes = 25 * 1024 * 1024; // per file, the same limit the client applies
    int maxHubMessageBytes = 32 * 1024; // largest hub record accepted from a client
    int linkPreviewTimeoutMs = 5000;    // a link preview gives up on a page after this long
    QString signingKey;                 // HS256 key; empty: read or generate <dataDir>/signing-key
    QString downloadsDir;               // the web host's /downloads/desktop/ (update manifest and packages); empty: none

    // LiveKit media: by default the embedded relay on its own loopback port, with an API key and
    // secret read from or generated into <dataDir>/livekit-keys. With livekitUrl set, voice grants
    // point at that external server instead (key and secret then required) and no relay starts.
    QString livekitUrl;
    QString livekitApiKey;
    QString livekitApiSecret;
    quint16 livekitPort = 0;                 // embedded relay; 0: any free port
    int livekitTokenTtlSeconds = 6 * 3600;

    // Parses command-line arguments; on failure returns false and sets *error.
    static bool fromArguments(const QStringList &arguments, DevServerConfig *config, QString *error);
};

} // namespace velmora::devserver
