/*
 * Turns the command line into a DevServerConfig, checking each value and stopping at the first bad
 * one with a message in error and a false return. Values already in config serve as the defaults
 * for the token lifetime and the upload limit. The signing key and LiveKit secret come from files
 * named by options, falling back to environment variables. A help request also returns false, with
 * the help text in error.
 */
#include "DevServerConfig.h"

#include <QCommandLineParser>
#include <QFile>
#include <QProcessEnvironment>

namespace velmora::devserver {

bool DevServerConfig::fromArguments(const QStringList &arguments, DevServerConfig *config, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora local service: HTTP API, realtime hub and storage"));
    parser.addHelpOption();
    // Both ports default to 0 and are parsed as unsigned, so -1 fails the conversion and 70000
    // fails the range check.
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Directory for the database and stored files."),
                                  QStringLiteral("dir"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Fill an empty database: demo or large."),
                                  QStringLiteral("name"));
    const QCommandLineOption origin(QStringLiteral("origin"),
                                    QStringLiteral("Public origin used in upload and download URLs."),
                                    QStringLiteral("url"));
    // The defaults shown in help and used when the option is absent are whatever the caller put in
    // config before the call.
    const QCommandLineOption ttl(QStringLiteral("access-token-ttl"), QStringLiteral("Access token lifetime in seconds."),
                                 QStringLiteral("seconds"), QString::number(config->accessTokenTtlSeconds));
    const QCommandLineOption maxUpload(QStringLiteral("max-upload-bytes"), QStringLiteral("Largest accepted file."),
                                       QStringLiteral("bytes"), QString::number(config->maxUploadBytes));
    const QCommandLineOption key(QStringLiteral("signing-key-file"),
                                 QStringLiteral("File holding the token signing key (default: generated in the data "
                                                "directory; the VELMORA_DEVSERVER_SIGNING_KEY variable also works)."),
                                 QStringLiteral("file"));
    const QCommandLineOption livekitUrl(QStringLiteral("livekit-url"),
                                        QStringLiteral("External LiveKit server for voice grants (default: the embedded "
                                                       "relay). Needs --livekit-api-key and a secret."),
                                        QStringLiteral("url"));
    const QCommandLineOption livekitKey(QStringLiteral("livekit-api-key"), QStringLiteral("LiveKit API key."),
                                        QStringLiteral("key"));
    const QCommandLineOption livekitSecret(QStringLiteral("livekit-api-secret-file"),
                                           QStringLiteral("File holding the LiveKit API secret (the "
                                                          "VELMORA_LIVEKIT_API_SECRET variable also works)."),
                                           QStringLiteral("file"));
    const QCommandLineOption livekitPort(QStringLiteral("livekit-port"),
                                         QStringLiteral("TCP port of the embedded media relay on 127.0.0.1 (0: any free port)."),
                                         QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption downloads(QStringLiteral("downloads"),
                                       QStringLiteral("Folder served as the web host's /downloads/desktop/ (update manifest and packages)."),
                                       QStringLiteral("dir"));
    parser.addOptions({port, data, seed, origin, ttl, maxUpload, key, livekitUrl, livekitKey, livekitSecret, livekitPort, downloads});
    // parse() rather than process(), so unknown options and help do not end the program but come
    // back through error.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return false;
    }
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535) {
        *error = QStringLiteral("--port must be a number from 0 to 65535");
        return false;
    }
    config->port = quint16(portValue);
    // --data has no default value, so it must be given explicitly.
    if (!parser.isSet(data)) {
        *error = QStringLiteral("--data DIR is required");
        return false;
    }
    config->dataDir = parser.value(data);
    config->seed = parser.value(seed);
    // An empty seed means no seeding; otherwise only demo and large are accepted.
    if (!config->seed.isEmpty() && config->seed != QLatin1String("demo") && config->seed != QLatin1String("large")) {
        *error = QStringLiteral("--seed must be demo or large");
        return false;
    }
    config->origin = parser.value(origin);
    config->downloadsDir = parser.value(downloads);
    // ok is reset by each conversion, so a value such as 0 or abc is rejected here on its own.
    config->accessTokenTtlSeconds = parser.value(ttl).toInt(&ok);
    if (!ok || config->accessTokenTtlSeconds < 1) {
        *error = QStringLiteral("--access-token-ttl must be a positive number of seconds");
        return false;
    }
    config->maxUploadBytes = parser.value(maxUpload).toLongLong(&ok);
    if (!ok || config->maxUploadBytes < 1) {
        *error = QStringLiteral("--max-upload-bytes must be a positive number");
        return false;
    }
    // The option file wins over the environment variable, and its contents are trimmed so a
    // trailing newline is not part of the key; an empty result is later resolved by
    // loadSigningKey() from the data directory.
    if (parser.isSet(key)) {
        QFile file(parser.value(key));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the signing key file");
            return false;
        }
        config->signingKey = QString::fromUtf8(file.readAll().trimmed());
    } else {
        config->signingKey = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VELMORA_DEVSERVER_SIGNING_KEY"));
    }
    const uint relayPort = parser.value(livekitPort).toUInt(&ok);
    if (!ok || relayPort > 65535) {
        *error = QStringLiteral("--livekit-port must be a number from 0 to 65535");
        return false;
    }
    config->livekitPort = quint16(relayPort);
    config->livekitUrl = parser.value(livekitUrl);
    config->livekitApiKey = parser.value(livekitKey);
    // Same precedence and trimming as the signing key: the secret file first, then the environment
    // variable.
    if (parser.isSet(livekitSecret)) {
        QFile file(parser.value(livekitSecret));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the LiveKit API secret file");
            return false;
        }
        config->livekitApiSecret = QString::fromUtf8(file.readAll().trimmed());
    } else {
        config->livekitApiSecret = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VELMORA_LIVEKIT_API_SECRET"));
    }
    // With an external URL, setUpLivekit() uses the configured key and secret as they are and
    // generates none, so both must be present; without a URL, any missing value is filled in
    // there.
    if (!config->livekitUrl.isEmpty() && (config->livekitApiKey.isEmpty() || config->livekitApiSecret.isEmpty())) {
        *error = QStringLiteral("--livekit-url needs --livekit-api-key and a secret (--livekit-api-secret-file)");
        return false;
    }
    return true;
}

} // namespace velmora::devserver
