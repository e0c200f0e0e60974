#pragma once

#include <QElapsedTimer>
#include <QException>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QThreadPool;

namespace velmora::updater {

// major.minor.patch[-pre.release][+build]; build metadata is kept out of the order.
struct SemanticVersion {
    quint64 major = 0, minor = 0, patch = 0;
    QStringList preRelease;

    // A leading "v" is tolerated ("v0.2.0").
    static std::optional<SemanticVersion> parse(const QString& text);
    // <0, 0, >0 by semantic-version precedence: numbers, then a release above its pre-releases,
    // then the pre-release identifiers one by one (numeric below alphanumeric, numbers by value).
    static int compare(const SemanticVersion& a, const SemanticVersion& b);
};

// What this build updates: operating system, architecture and package kind, and the manifest's
// platform keys tried for it in order ("linux-x86_64-tar", then "linux-x86_64").
struct Platform {
    QString target = QStringLiteral("linux");
    QString arch = QStringLiteral("x86_64");
    QString bundleType = QStringLiteral("tar");
    QStringList keys() const;
};

// The manifest address with its placeholders ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, plain or percent-encoded) filled in.
QUrl templateManifestUrl(const QUrl& url, const QString& currentVersion, const Platform& platform);

struct PackageEntry {
    QUrl url;
    QString signature; // Base64 of the signature text
};

struct UpdateManifest {
    QString version;
    SemanticVersion parsedVersion;
    std::optional<QString> notes;
    std::optional<QString> pubDate;
    std::optional<PackageEntry> topLevel;
    QJsonObject platforms;

    static std::optional<UpdateManifest> parse(const QByteArray& body, QString* error);
    // The top-level pair when there is one, else the first platform key that has an entry.
    std::optional<PackageEntry> entryFor(const Platform& platform, QString* error) const;
};

struct AvailableUpdate {
    QString version;
    QString currentVersion;
    std::optional<QString> notes;
    std::optional<QString> pubDate;
    PackageEntry package;
    QJsonObject toInfoJson() const; // the AppUpdateInfo record
};

// One download's progress: a chunk arrived (its length, the running total, the announced size).
struct DownloadProgress {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<qint64> contentLength;
    qint64 chunkLength = 0;
    qint64 downloadedBytes = 0;
};

// How the updater reaches the network and the installed program; tests replace parts of it.
struct UpdaterEnvironment {
    QString currentVersion;   // empty: this build's version
    Platform platform;
    QString installRoot;      // the installed tree; empty: the one this program runs from
    std::chrono::milliseconds lookupLimit{12000};
    // Starts the new program and ends this one. Empty: the host's own restart.
    std::function<void(const QString& program, const QStringList& arguments)> restart;
    QThreadPool* pool = nullptr; // verification and installation; the global pool when null
};

struct CheckOutcome {
    enum class Kind { NoUpdate, Update, Failed, TimedOut } kind = Kind::Failed;
    AvailableUpdate update; // Kind::Update
    QString error;          // Kind::Failed: what went wrong (for the log)
    qint64 elapsedMs = 0;   // Kind::TimedOut
};

// One configured updater: built per command from the manifest address and public key.
class Updater {
public:
    // The built updater, or the user-facing text of why it could not be built.
    static std::variant<Updater, QString> build(const QString& manifestUrl, const QString& publicKey,
                                                UpdaterEnvironment environment);

    const UpdaterEnvironment& environment() const { return m_env; }
    QString userAgent() const;

    // The manifest lookup under the time limit counted from build(). Runs on the calling
    // (main) thread's event loop.
    QFuture<CheckOutcome> check() const;
    // Downloads the package (progress on the calling thread), verifies it against the signature
    // and installs it over the tree; answers the program to start, or fails with the reason.
    QFuture<QString> downloadAndInstall(const AvailableUpdate& update,
                                        std::function<void(const DownloadProgress&)> progress) const;

private:
    Updater() = default;
    QUrl m_endpoint;
    QString m_publicKey;
    UpdaterEnvironment m_env;
    QElapsedTimer m_built;
};

// The relocatable tree the updater replaces: <root>/bin/velmora and this marker file, which only
// the tar.gz package carries (a tree owned by the system's package manager is never replaced).
inline constexpr QLatin1StringView kTreeMarker{"share/velmora/install-layout"};
inline constexpr QLatin1StringView kTreeProgram{"bin/velmora"};

// The installed tree of the running program (the folder above its bin/), when it is one.
QString runningTreeRoot();

// Extracts the gzip-compressed tar archive beside `root`, checks it holds a tree, and swaps it in
// by renaming (the old tree stays beside it under a hidden name until removeReplacedTrees). On
// failure nothing of the installed tree has changed; answers the new program's path or throws
// UpdateFailure.
QString installTreeArchive(const QString& archivePath, const QString& root);
// Removes the trees an update replaced: hidden siblings of `root` named ".<name>.old-*". Called by
// the new program once it started.
int removeReplacedTrees(const QString& root);

// Why a download or installation failed (for the log; the user sees the command's own text).
class UpdateFailure : public QException {
public:
    explicit UpdateFailure(QString why) : reason(std::move(why)) {}
    QString reason;
    void raise() const override { throw *this; }
    UpdateFailure* clone() const override { return new UpdateFailure(*this); }
};

} // namespace velmora::updater
