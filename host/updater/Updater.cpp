/*
 * Checks a remote JSON manifest for a newer semantic version and installs a signed gzip tar
 * package by swapping directory trees. build validates the endpoint address and key and starts the
 * clock that bounds the lookup. check fills the placeholders in the manifest address and fetches
 * the manifest within the remaining time. It yields an AvailableUpdate only when the manifest's
 * version is higher and a package entry fits this platform. downloadAndInstall streams the package
 * into a temporary file on the calling thread, then verifies its minisign signature on a pool
 * thread and hands it to installTreeArchive. That function extracts into a hidden staging folder
 * beside the root, checks paths and links, and swaps the trees by renames, while
 * removeReplacedTrees later deletes the old trees the swap left behind.
 */
#include "Updater.h"

#include "BuildConfig.h"
#include "Minisign.h"
#include "ServiceConfig.h"
#include "Transfers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmora::updater {

// ---- versions ---------------------------------------------------------------------------------

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text)
{
    // The pattern allows a leading "v" and three numeric parts without leading zeros, plus
    // optional pre-release identifiers and optional build metadata, which is matched but
    // discarded. For example, "v1.2.3-rc.1+b.5" gives 1, 2, 3 and pre-release ["rc", "1"].
    static const QRegularExpression pattern(QStringLiteral(
        R"(^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    bool ok1 = false, ok2 = false, ok3 = false;
    version.major = match.captured(1).toULongLong(&ok1);
    version.minor = match.captured(2).toULongLong(&ok2);
    version.patch = match.captured(3).toULongLong(&ok3);
    // A part that matches the pattern but exceeds 64 bits, such as 18446744073709551616, fails the
    // conversion, so the whole version is refused.
    if (!ok1 || !ok2 || !ok3)
        return std::nullopt;
    // Group 4 is captured only when a pre-release is present, so a release version keeps an empty
    // list.
    if (match.hasCaptured(4))
        version.preRelease = match.captured(4).split(QLatin1Char('.'));
    return version;
}

// Returns -1, 0 or 1; build metadata plays no part, because parse discards it.
int SemanticVersion::compare(const SemanticVersion& a, const SemanticVersion& b)
{
    auto three = [](quint64 x, quint64 y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = three(a.major, b.major))
        return c;
    if (int c = three(a.minor, b.minor))
        return c;
    if (int c = three(a.patch, b.patch))
        return c;
    // A version without a pre-release ranks above one with it at the same core: for 1.0.0 against
    // 1.0.0-rc, three(1, 0) gives 1. When both lists are empty the result is 0.
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty())
        return three(a.preRelease.isEmpty() ? 1 : 0, b.preRelease.isEmpty() ? 1 : 0);
    // Identifiers are compared pairwise. Numeric identifiers compare by value and rank below
    // alphanumeric ones, and two alphanumeric identifiers compare as strings, which is ASCII
    // order, since the pattern admits only ASCII.
    for (qsizetype i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i) {
        bool aNumeric = false, bNumeric = false;
        const quint64 an = a.preRelease[i].toULongLong(&aNumeric);
        const quint64 bn = b.preRelease[i].toULongLong(&bNumeric);
        int c = 0;
        if (aNumeric && bNumeric)
            c = three(an, bn);
        else if (aNumeric != bNumeric)
            c = aNumeric ? -1 : 1;
        else
            c = a.preRelease[i].compare(b.preRelease[i]) < 0 ? -1 : a.preRelease[i] == b.preRelease[i] ? 0 : 1;
        if (c)
            return c;
    }
    // When every shared identifier is equal, the longer list ranks higher, so 1.0.0-rc sorts
    // before 1.0.0-rc.1.
    return three(quint64(a.preRelease.size()), quint64(b.preRelease.size()));
}

// ---- platform and manifest -------------------------------------------------------------------

QStringList Platform::keys() const
{
    // The bundle-specific key comes first because entryFor takes the first key the manifest holds;
    // for target "linux", arch "x86_64" and bundle "tar", the keys are "linux-x86_64-tar" and then
    // "linux-x86_64".
    const QString base = target + QLatin1Char('-') + arch;
    return {base + QLatin1Char('-') + bundleType, base};
}

QUrl templateManifestUrl(const QUrl& url, const QString& currentVersion, const Platform& platform)
{
    // The fully encoded form may already have turned the braces into %7B and %7D, so each
    // placeholder is replaced in both forms, and the encoded one case-insensitively.
    QString text = url.toString(QUrl::FullyEncoded);
    const std::pair<const char*, QString> values[] = {{"current_version", currentVersion},
                                                      {"target", platform.target},
                                                      {"arch", platform.arch},
                                                      {"bundle_type", platform.bundleType}};
    for (const auto& [name, value] : values) {
        const QString key = QLatin1String(name);
        // Values are percent-encoded before substitution; for example, a current version of
        // "1.0.0+b" is inserted as "1.0.0%2Bb".
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        text.replace(QStringLiteral("{{") + key + QStringLiteral("}}"), encoded);
        text.replace(QStringLiteral("%7B%7B") + key + QStringLiteral("%7D%7D"), encoded, Qt::CaseInsensitive);
    }
    // The result is parsed strictly, so a substitution that yields a malformed address gives an
    // invalid URL.
    return QUrl(text, QUrl::StrictMode);
}

namespace {

// An entry needs a non-empty string url and signature, and the url must be valid and absolute
// under strict parsing. Any error text begins with `where`, so it names the entry that failed.
std::optional<PackageEntry> entryFrom(const QJsonObject& object, const QString& where, QString* error)
{
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue signature = object.value(QStringLiteral("signature"));
    if (!url.isString() || url.toString().trimmed().isEmpty()) {
        *error = where + QStringLiteral(" has no url");
        return std::nullopt;
    }
    if (!signature.isString() || signature.toString().trimmed().isEmpty()) {
        *error = where + QStringLiteral(" has no signature");
        return std::nullopt;
    }
    const QUrl parsed(url.toString().trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) {
        *error = where + QStringLiteral(" has an invalid url");
        return std::nullopt;
    }
    // The signature is kept exactly as given; decodeManifestSignature interprets it only when a
    // download starts.
    return PackageEntry{parsed, signature.toString()};
}

std::optional<QString> optionalString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Values of any other JSON type, null included, count as absent.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

std::optional<UpdateManifest> UpdateManifest::parse(const QByteArray& body, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("the manifest is not a JSON object (%1)").arg(parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject json = document.object();
    UpdateManifest manifest;
    // A missing or non-string version reads as an empty string, which the semantic-version check
    // then refuses.
    manifest.version = json.value(QStringLiteral("version")).toString();
    const auto version = SemanticVersion::parse(manifest.version);
    if (!version) {
        *error = QStringLiteral("the manifest's version \"%1\" is not a semantic version").arg(manifest.version);
        return std::nullopt;
    }
    manifest.parsedVersion = *version;
    manifest.notes = optionalString(json, "notes");
    manifest.pubDate = optionalString(json, "pub_date");
    const QJsonValue topUrl = json.value(QStringLiteral("url"));
    // A non-null top-level url makes this a single-package manifest, which must then be a complete
    // entry; otherwise the whole manifest is refused.
    if (!topUrl.isUndefined() && !topUrl.isNull()) {
        manifest.topLevel = entryFrom(json, QStringLiteral("the manifest"), error);
        if (!manifest.topLevel)
            return std::nullopt;
    }
    // A missing or non-object "platforms" value becomes an empty object, so lookup then finds no
    // entry rather than failing to parse.
    manifest.platforms = json.value(QStringLiteral("platforms")).toObject();
    return manifest;
}

std::optional<PackageEntry> UpdateManifest::entryFor(const Platform& platform, QString* error) const
{
    // A top-level package wins over any per-platform entries.
    if (topLevel)
        return topLevel;
    // The first key present decides the result; if its entry is malformed, the lookup fails rather
    // than falling back to the next key.
    for (const QString& key : platform.keys()) {
        if (!platforms.contains(key))
            continue;
        return entryFrom(platforms.value(key).toObject(), QStringLiteral("the platform entry %1").arg(key), error);
    }
    *error = QStringLiteral("the manifest has no package for %1").arg(platform.keys().join(QStringLiteral(" or ")));
    return std::nullopt;
}

QJsonObject AvailableUpdate::toInfoJson() const
{
    // Absent notes and dates are written as JSON null rather than left out.
    auto orNull = [](const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); };
    return {{QStringLiteral("version"), version},
            {QStringLiteral("currentVersion"), currentVersion},
            {QStringLiteral("notes"), orNull(notes)},
            {QStringLiteral("pubDate"), orNull(pubDate)}};
}

// ---- the updater -------------------------------------------------------------------------------

std::variant<Updater, QString> Updater::build(const QString& manifestUrl, const QString& publicKey,
                                              UpdaterEnvironment environment)
{
    const QString url = manifestUrl.trimmed();
    if (url.isEmpty())
        return QStringLiteral("Updater endpoint henüz yapılandırılmadı.");
    const QString key = publicKey.trimmed();
    if (key.isEmpty())
        return QStringLiteral("Updater public key henüz yapılandırılmadı.");
    // Tolerant: the address may hold {{placeholders}}, filled in before each request.
    const QUrl parsed(url, QUrl::TolerantMode);
    // The placeholder-tolerant parse must still give an absolute address with a host.
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
        return QStringLiteral("Updater endpoint geçersiz.");
    // Manifests come over https only; a development build may use a loopback service over http.
    const QString scheme = parsed.scheme().toLower();
    // Plain http is accepted only in a development build and only for a loopback host; any other
    // scheme is refused.
    const bool loopbackHttp = scheme == QLatin1String("http") && core::BuildConfig::isDevelopmentBuild()
                              && core::isLoopbackHost(parsed.host());
    if (scheme != QLatin1String("https") && !loopbackHttp)
        return QStringLiteral("Updater endpoint tanımlanamadı.");

    Updater updater;
    updater.m_endpoint = parsed;
    updater.m_publicKey = key;
    updater.m_env = std::move(environment);
    // An empty version falls back to the build's version, which must also parse, because check
    // dereferences the parsed current version without testing it.
    if (updater.m_env.currentVersion.isEmpty())
        updater.m_env.currentVersion = core::BuildConfig::version();
    if (!SemanticVersion::parse(updater.m_env.currentVersion))
        return QStringLiteral("Updater başlatılamadı.");
    // check measures its time budget from this moment, not from its own call.
    updater.m_built.start();
    return updater;
}

QString Updater::userAgent() const
{
    return QStringLiteral("Velmora-Updater/%1 (%2; %3)").arg(m_env.currentVersion, m_env.platform.target, m_env.platform.arch);
}

QFuture<CheckOutcome> Updater::check() const
{
    // The promise is shared so that the reply's callbacks can still finish it after check has
    // returned.
    auto promise = std::make_shared<QPromise<CheckOutcome>>();
    promise->start();
    auto finish = [promise](CheckOutcome outcome) {
        promise->addResult(std::move(outcome));
        promise->finish();
    };
    const QUrl url = templateManifestUrl(m_endpoint, m_env.currentVersion, m_env.platform);
    // The subtraction treats the lookup limit's count as milliseconds, the unit of elapsed(); for
    // example, a limit of 10000 after 2500 elapsed leaves a 7500 ms timer.
    const qint64 remaining = m_env.lookupLimit.count() - m_built.elapsed();
    if (remaining <= 0) {
        // A timeout reports the elapsed milliseconds; every other outcome reports 0.
        finish({CheckOutcome::Kind::TimedOut, {}, {}, m_built.elapsed()});
        return promise->future();
    }
    std::unique_ptr<QNetworkAccessManager> owned = host::buildLocalAwareHttpClient(url);
    // The client is released from the unique pointer and parented to the application so that it
    // outlives this call; the finished handler deletes it later.
    QNetworkAccessManager* client = owned.release();
    client->setParent(QCoreApplication::instance());
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    QNetworkReply* reply = client->get(request);
    // As a child of the reply, the timer is destroyed together with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    // The flag tells this abort apart from other failures, since an aborted reply also ends in
    // finished with an error set.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(int(remaining));
    const QElapsedTimer built = m_built;
    // The lambda runs after check has returned, so it captures a copy of the updater instead of
    // this.
    const Updater self = *this;
    QObject::connect(reply, &QNetworkReply::finished, client, [=] {
        client->deleteLater();
        reply->deleteLater();
        if (*timedOut)
            return finish({CheckOutcome::Kind::TimedOut, {}, {}, built.elapsed()});
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An error with no HTTP status means no answer arrived at all, so the network error text
        // is reported.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            return finish({CheckOutcome::Kind::Failed, {}, reply->errorString(), 0});
        if (status == 204)
            return finish({CheckOutcome::Kind::NoUpdate, {}, {}, 0});
        // Status is checked before the reply's error because HTTP error statuses also set an
        // error, and the status gives the clearer message.
        if (status < 200 || status > 299)
            return finish({CheckOutcome::Kind::Failed, {}, QStringLiteral("the manifest answered status %1").arg(status), 0});
        if (reply->error() != QNetworkReply::NoError)
            return finish({CheckOutcome::Kind::Failed, {}, reply->errorString(), 0});
        QString error;
        const auto manifest = UpdateManifest::parse(reply->readAll(), &error);
        if (!manifest)
            return finish({CheckOutcome::Kind::Failed, {}, error, 0});
        const auto current = SemanticVersion::parse(self.m_env.currentVersion);
        // The version is compared before the platform entry is looked up, so a manifest that is
        // not newer never fails for lacking this platform's package.
        if (SemanticVersion::compare(manifest->parsedVersion, *current) <= 0)
            return finish({CheckOutcome::Kind::NoUpdate, {}, {}, 0});
        const auto entry = manifest->entryFor(self.m_env.platform, &error);
        if (!entry)
            return finish({CheckOutcome::Kind::Failed, {}, error, 0});
        AvailableUpdate update{manifest->version, self.m_env.currentVersion, manifest->notes, manifest->pubDate, *entry};
        finish({CheckOutcome::Kind::Update, std::move(update), {}, 0});
    });
    return promise->future();
}

QFuture<QString> Updater::downloadAndInstall(const AvailableUpdate& update,
                                             std::function<void(const DownloadProgress&)> progress) const
{
    // The future carries the new program's path, and every failure arrives as an UpdateFailure
    // exception.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto fail = [promise](const QString& reason) {
        promise->setException(UpdateFailure{reason});
        promise->finish();
    };
    // An explicit install root overrides the tree this program runs from.
    const QString root = m_env.installRoot.isEmpty() ? runningTreeRoot() : m_env.installRoot;
    if (root.isEmpty()) {
        fail(QStringLiteral("this program does not run from a tree the updater can replace (%1 is missing)")
                 .arg(kTreeMarker));
        return promise->future();
    }
    QString reason;
    // The signature is decoded before anything is downloaded, so a malformed manifest value fails
    // without network traffic.
    const auto signature = decodeManifestSignature(update.package.signature, &reason);
    if (!signature) {
        fail(reason);
        return promise->future();
    }
    // The package waits in a temporary file until it is verified and extracted.
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velmora-update-XXXXXX.tar.gz"));
    // The temporary file is shared with every continuation below, so it stays on disk until the
    // last one has run and is removed once its final owner drops it.
    if (!file->open()) {
        fail(QStringLiteral("no temporary file for the download: %1").arg(file->errorString()));
        return promise->future();
    }
    QNetworkAccessManager* client = host::buildLocalAwareHttpClient(update.package.url).release();
    client->setParent(QCoreApplication::instance());
    QNetworkRequest request(update.package.url);
    request.setRawHeader("Accept", "application/octet-stream");
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    QNetworkReply* reply = client->get(request);

    // The download state is shared between the readyRead and finished handlers; a recorded error
    // makes later chunks be ignored.
    struct Download {
        bool started = false;
        qint64 received = 0;
        std::optional<qint64> contentLength;
        QString error;
    };
    auto state = std::make_shared<Download>();
    auto statusOk = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, client, [=] {
        if (!state->error.isEmpty())
            return;
        if (!statusOk()) {
            // An error page is not the package: read and dropped, the answer fails when it ends.
            reply->readAll();
            state->error = QStringLiteral("the package answered status %1")
                               .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // The first non-empty chunk announces the start, with the Content-Length header's value
        // when the server sent one.
        if (!state->started) {
            state->started = true;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                state->contentLength = length.toLongLong();
            if (progress)
                progress({DownloadProgress::Kind::Started, state->contentLength, 0, 0});
        }
        // On a short write the reply is aborted; the finished handler then reports the recorded
        // error before any network error.
        if (file->write(chunk) != chunk.size()) {
            state->error = QStringLiteral("the package could not be written: %1").arg(file->errorString());
            reply->abort();
            return;
        }
        // Each progress event carries the chunk's size and the running total.
        state->received += chunk.size();
        if (progress)
            progress({DownloadProgress::Kind::Progress, state->contentLength, chunk.size(), state->received});
    });
    QThreadPool* pool = m_env.pool ? m_env.pool : QThreadPool::globalInstance();
    const QString publicKey = m_publicKey;
    const QByteArray signatureText = *signature;
    QObject::connect(reply, &QNetworkReply::finished, client, [=] {
        client->deleteLater();
        reply->deleteLater();
        // The order of checks matters: a recorded error wins, then a non-2xx status, then the
        // network error.
        if (!state->error.isEmpty())
            return fail(state->error);
        if (!statusOk())
            return fail(QStringLiteral("the package answered status %1")
                            .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        if (reply->error() != QNetworkReply::NoError)
            return fail(QStringLiteral("the download broke off: %1").arg(reply->errorString()));
        if (progress)
            progress({DownloadProgress::Kind::Finished, {}, 0, state->received});
        // Flushing puts all bytes on disk before the pool thread reads the file again and
        // libarchive reopens it by name.
        if (!file->flush())
            return fail(QStringLiteral("the package could not be written: %1").arg(file->errorString()));
        // Verification and installation read and write files: off the main thread.
        QtConcurrent::run(pool, [file, publicKey, signatureText, root]() -> QString {
            // Writing left the position at the end, and verifyMinisign reads from the current
            // position onward, so the file is rewound first.
            file->seek(0);
            const MinisignVerdict verdict = verifyMinisign(*file, signatureText, publicKey);
            if (!verdict.valid)
                throw UpdateFailure{QStringLiteral("the package's signature was refused: %1").arg(verdict.reason)};
            // Extraction starts only after the signature has passed.
            return installTreeArchive(file->fileName(), root);
        }).then([promise, file](const QString& program) {
              promise->addResult(program);
              promise->finish();
          }).onFailed([promise, file](const UpdateFailure& failure) {
              promise->setException(failure);
              promise->finish();
          }).onFailed([promise, file] {
              promise->setException(UpdateFailure{QStringLiteral("the installation failed")});
              promise->finish();
          });
    });
    return promise->future();
}

// ---- the installed tree --------------------------------------------------------------------------

QString runningTreeRoot()
{
    // The root is the canonical parent of the executable's folder; for example,
    // /opt/app/bin/program gives /opt/app, which must hold the marker file.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString root = QFileInfo(bin.absoluteFilePath(QStringLiteral(".."))).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo::exists(root + QLatin1Char('/') + kTreeMarker))
        return {};
    return root;
}

namespace {

// Normalises an entry's path inside the tree: relative, no "..", no empty result.
std::optional<QString> safeRelativePath(const QString& raw)
{
    // Empty and absolute paths are refused, and so is any "..", even one that would stay inside.
    // "." and empty segments are dropped, so "./a//b" becomes "a/b", and "./" alone gives the
    // empty string that marks the archive's own root.
    if (raw.isEmpty() || raw.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : raw.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        parts << part;
    }
    if (parts.isEmpty())
        return QString();
    return parts.join(QLatin1Char('/'));
}

// Whether a symbolic link at `entry` pointing at `target` stays inside the tree.
bool linkStaysInside(const QString& entry, const QString& target)
{
    // The walk starts in the link's folder and fails once ".." climbs above the tree; for example,
    // "lib/x" pointing to "../bin/y" stays inside, while "x" pointing to "../y" does not.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts = entry.split(QLatin1Char('/'));
    parts.removeLast();
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts << part;
        }
    }
    return true;
}

// No entry is written through a symbolic link the archive made earlier.
bool passesThroughLink(const QString& base, const QString& relative)
{
    // Only the parent folders are checked; the final component, if it is a link, is removed by the
    // caller before writing.
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = base;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

// Only the nine permission bits are read, and the world-write bit 0002 is not mapped, so no
// extracted file is writable by others.
QFile::Permissions permissionsOf(mode_t mode)
{
    QFile::Permissions permissions;
    if (mode & 0400) permissions |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200) permissions |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100) permissions |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 0040) permissions |= QFile::ReadGroup;
    if (mode & 0020) permissions |= QFile::WriteGroup;
    if (mode & 0010) permissions |= QFile::ExeGroup;
    if (mode & 0004) permissions |= QFile::ReadOther;
    if (mode & 0001) permissions |= QFile::ExeOther;
    return permissions;
}

void extractArchive(const QString& archivePath, const QString& destination)
{
    // The deleter frees the reader on every exit, the thrown failures included.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    // Only gzip and tar are enabled, so any other package format fails at open or at the first
    // header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        throw UpdateFailure{QStringLiteral("the package is not a gzip-compressed tar archive: %1")
                                .arg(QString::fromUtf8(archive_error_string(reader.get())))};
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            throw UpdateFailure{QStringLiteral("the package archive is damaged: %1")
                                    .arg(QString::fromUtf8(archive_error_string(reader.get())))};
        // The UTF-8 pathname is preferred when the archive provides one, with the raw pathname as
        // fallback.
        const QString raw = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
        const auto relative = safeRelativePath(raw);
        if (!relative)
            throw UpdateFailure{QStringLiteral("the package holds a path outside its tree: %1").arg(raw)};
        if (relative->isEmpty())
            continue;
        // An entry is refused when any folder on its path is a link an earlier entry created, so
        // nothing lands outside the destination.
        if (passesThroughLink(destination, *relative))
            throw UpdateFailure{QStringLiteral("the package writes through a link: %1").arg(raw)};
        const QString path = destination + QLatin1Char('/') + *relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Whatever non-folder or link already sits at the path is removed, so the new entry
        // replaces it instead of writing through it.
        if (QFileInfo(path).isSymLink() || (QFileInfo::exists(path) && !QFileInfo(path).isDir()))
            QFile::remove(path);

        // A hard link becomes a copy of a regular file already extracted; its target must pass the
        // same path checks and must not itself be a link.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const auto target = safeRelativePath(QString::fromUtf8(hardlink));
            if (!target || target->isEmpty() || passesThroughLink(destination, *target)
                || !QFileInfo(destination + QLatin1Char('/') + *target).isFile()
                || QFileInfo(destination + QLatin1Char('/') + *target).isSymLink())
                throw UpdateFailure{QStringLiteral("the package links outside its tree: %1").arg(raw)};
            if (!QFile::copy(destination + QLatin1Char('/') + *target, path))
                throw UpdateFailure{QStringLiteral("could not write %1").arg(*relative)};
            continue;
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            if (!QDir().mkpath(path))
                throw UpdateFailure{QStringLiteral("could not create %1").arg(*relative)};
            break;
        case AE_IFLNK: {
            const QString target = QString::fromUtf8(archive_entry_symlink(entry));
            if (!linkStaysInside(*relative, target))
                throw UpdateFailure{QStringLiteral("the package links outside its tree: %1 -> %2").arg(raw, target)};
            // The link keeps its relative target exactly as the archive gives it, checked above
            // against the entry's own folder.
            if (!QFile::link(target, path))
                throw UpdateFailure{QStringLiteral("could not create the link %1").arg(*relative)};
            break;
        }
        case AE_IFREG: {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw UpdateFailure{QStringLiteral("could not write %1: %2").arg(*relative, out.errorString())};
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            // The block's offset may skip ahead for sparse entries, so the file seeks to it before
            // writing.
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (out.pos() != offset && !out.seek(offset))
                    throw UpdateFailure{QStringLiteral("could not write %1").arg(*relative)};
                if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size))
                    throw UpdateFailure{QStringLiteral("could not write %1: %2").arg(*relative, out.errorString())};
            }
            // Any ending other than end-of-data, warnings included, is treated as a damaged
            // archive.
            if (read != ARCHIVE_EOF)
                throw UpdateFailure{QStringLiteral("the package archive is damaged at %1: %2")
                                        .arg(*relative, QString::fromUtf8(archive_error_string(reader.get())))};
            out.close();
            // Owner read and write are always added, so the tree can later be replaced or removed.
            out.setPermissions(permissionsOf(archive_entry_perm(entry)) | QFile::ReadOwner | QFile::WriteOwner);
            break;
        }
        default:
            throw UpdateFailure{QStringLiteral("the package holds an entry that is neither file, folder nor link: %1").arg(raw)};
        }
    }
}

// The tree inside the extracted folder: the folder itself or its one top-level folder.
QString treeIn(const QString& extracted)
{
    // A folder counts as a tree only when its program is an executable regular file, not a link,
    // and the marker file sits beside it.
    auto isTree = [](const QString& dir) {
        const QFileInfo program(dir + QLatin1Char('/') + kTreeProgram);
        return program.isFile() && program.isExecutable() && !program.isSymLink()
               && QFileInfo::exists(dir + QLatin1Char('/') + kTreeMarker);
    };
    if (isTree(extracted))
        return extracted;
    // Hidden entries are counted too, so a stray hidden file next to the single top-level folder
    // makes two entries and no tree is found.
    const QFileInfoList entries = QDir(extracted).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() == 1 && entries.first().isDir() && !entries.first().isSymLink()
        && isTree(entries.first().absoluteFilePath()))
        return entries.first().absoluteFilePath();
    return {};
}

// What a symbolic link holds, unresolved.
QString rawLinkTarget(const QString& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    // readlink does not terminate the buffer, so only the returned count of bytes is decoded; on
    // failure the empty result makes linkStaysInside refuse the link.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

// Gives a 64-bit random number written in base 36.
QString randomSuffix() { return QString::number(QRandomGenerator::system()->generate64(), 36); }

} // namespace

QString installTreeArchive(const QString& archivePath, const QString& root)
{
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || !QFileInfo::exists(root + QLatin1Char('/') + kTreeMarker))
        throw UpdateFailure{QStringLiteral("%1 is not a tree the updater can replace").arg(root)};
    const QString parent = rootInfo.absolutePath();
    const QString name = rootInfo.fileName();
    // The staging folder sits in the root's own parent, so the later renames stay inside one
    // folder; it is removed when this function returns, whatever has not been moved out of it.
    QTemporaryDir staging(parent + QStringLiteral("/.") + name + QStringLiteral(".update-XXXXXX"));
    if (!staging.isValid())
        throw UpdateFailure{QStringLiteral("no room beside %1 for the new tree: %2").arg(root, staging.errorString())};
    extractArchive(archivePath, staging.path());
    const QString tree = treeIn(staging.path());
    if (tree.isEmpty())
        throw UpdateFailure{QStringLiteral("the package holds no program tree (%1 and %2)").arg(kTreeProgram, kTreeMarker)};
    // Links were checked against the extracted folder; the tree may be one folder inside it, and
    // none of its links may leave it either.
    QDirIterator links(tree, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (links.hasNext()) {
        const QFileInfo entry(links.next());
        if (!entry.isSymLink())
            continue;
        const QString relative = QDir(tree).relativeFilePath(entry.filePath());
        if (!linkStaysInside(relative, rawLinkTarget(entry.filePath())))
            throw UpdateFailure{QStringLiteral("the package links outside its tree: %1").arg(relative)};
    }

    // The swap: two renames in one folder. The old tree keeps a hidden name until the new
    // program has started and removes it.
    const QString old = parent + QStringLiteral("/.") + name + QStringLiteral(".old-") + randomSuffix();
    // The installed tree moves aside first; if the new tree then cannot take its place, the old
    // one is renamed back before the failure is thrown.
    if (!QDir().rename(root, old))
        throw UpdateFailure{QStringLiteral("could not move the installed tree aside")};
    if (!QDir().rename(tree, root)) {
        QDir().rename(old, root);
        throw UpdateFailure{QStringLiteral("could not move the new tree into place")};
    }
    // The returned path points into the new tree at the root's usual location.
    return root + QLatin1Char('/') + kTreeProgram;
}

int removeReplacedTrees(const QString& root)
{
    const QFileInfo rootInfo(root);
    // The prefix matches the hidden names installTreeArchive gives to trees it moved aside.
    const QString prefix = QStringLiteral(".") + rootInfo.fileName() + QStringLiteral(".old-");
    int removed = 0;
    const QFileInfoList siblings = QDir(rootInfo.absolutePath())
                                       .entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& sibling : siblings) {
        // Links are skipped, and each name is checked again against the prefix, so only real
        // folders of that pattern are removed.
        if (sibling.isSymLink() || !sibling.fileName().startsWith(prefix))
            continue;
        if (QDir(sibling.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    // Only folders removed completely are counted.
    return removed;
}

} // namespace velmora::updater
