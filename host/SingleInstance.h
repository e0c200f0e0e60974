#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

namespace velmora::host {

// One running program per user and data folder. The first start becomes the primary instance and
// listens on a local endpoint; a later start with the same data folder hands its arguments (a
// `velmora://` link, say) to the primary and exits, so that two processes never share one storage.
//
// Hand-over protocol (version 1), on a local socket readable by the user only:
//   later start -> primary: a 4-byte big-endian length, then that many bytes of UTF-8 JSON
//                           {"version":1,"arguments":[...]} (at most kMaxFrameBytes);
//   primary -> later start: one byte 0x01 once it has taken the arguments, then it closes.
// Anything else (a bad length, JSON that is not this object) is dropped and the connection closed.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        Primary,    // this process listens now; arguments of later starts arrive as argumentsReceived
        HandedOver, // a running instance took the arguments; this process should exit with 0
        Failed,     // a running instance did not confirm, or the endpoint could not be opened
    };

    static constexpr qint64 kMaxFrameBytes = 64 * 1024;

    // The endpoint name for one user and data folder: the bundle identifier and a digest of the
    // user and the folder, so separate data folders (tests, a second profile) stay apart.
    static QString endpointName(const QString& bundleIdentifier, const QString& dataDir);

    // The platform back end for that endpoint.
    static std::unique_ptr<SingleInstance> create(const QString& endpointName);

    // Becomes the primary instance, or hands `arguments` to the one already running. A stale
    // endpoint left by a crashed primary is removed and taken over.
    virtual Claim claim(const QStringList& arguments) = 0;

    // Why claim() failed, for the log.
    virtual QString errorString() const = 0;

    // The arguments' `velmora:` links, in order.
    static QStringList linksIn(const QStringList& arguments);

Q_SIGNALS:
    // On the primary: a later start's arguments (without the program name).
    void argumentsReceived(const QStringList& arguments);

protected:
    using QObject::QObject;
};

} // namespace velmora::host
