/*
 * Caches secret values in memory and mirrors them through QtKeychain jobs under one service name.
 * load starts one read job per key and resolves its future when the last job finishes. setValue
 * and remove change the cache first, then start a write or delete job and resolve when it
 * finishes. Backend-type read errors and any write error clear m_persistent through
 * markUnavailable, and the cache stays usable either way.
 */
#include "session/CredentialStore.h"

#include <QLoggingCategory>
#include <QPromise>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcCredentials, "velmora.credentials")

namespace velmora::core {

CredentialStore::CredentialStore(QString service, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
{
}

void CredentialStore::markUnavailable(const QString& why)
{
    // Only the first failure logs; m_persistent never becomes true again.
    if (!m_persistent)
        return;
    m_persistent = false;
    qCWarning(lcCredentials).noquote() << "[app] no credential store available; the session will not survive a restart:"
                                       << why;
}

// Jobs have no parent: the Secret Service answers asynchronously and may do so after this store is
// gone, so each job lives until it finished and deletes itself; the connection to us is dropped
// with us.

QFuture<void> CredentialStore::load(const QStringList& keys)
{
    // Held in a shared_ptr so every job's callback shares one promise that outlives this call.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Counts jobs still out. With two keys it starts at 2; each finished callback decrements it,
    // and the one that reaches 0 marks the store loaded and finishes the future.
    auto remaining = std::make_shared<int>(int(keys.size()));
    // With no keys no job would ever finish, so the future has to be finished here.
    if (keys.isEmpty()) {
        m_loaded = true;
        promise->finish();
        return promise->future();
    }
    for (const QString& key : keys) {
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setAutoDelete(true);
        job->setKey(key);
        job->setInsecureFallback(false);
        connect(job, &QKeychain::Job::finished, this, [this, job, key, promise, remaining] {
            // Other errors, such as an entry never stored, leave the key absent without marking
            // the store unavailable.
            if (job->error() == QKeychain::NoError)
                m_values.insert(key, job->textData());
            else if (job->error() == QKeychain::NoBackendAvailable || job->error() == QKeychain::AccessDenied
                     || job->error() == QKeychain::OtherError)
                markUnavailable(job->errorString());
            if (--*remaining == 0) {
                m_loaded = true;
                promise->finish();
            }
        });
        job->start();
    }
    return promise->future();
}

QFuture<void> CredentialStore::setValue(const QString& key, const QString& value)
{
    // The cache changes before the job runs, so value() returns the new value at once, even if the
    // write later fails.
    m_values.insert(key, value);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, job, promise] {
        if (job->error() != QKeychain::NoError)
            markUnavailable(job->errorString());
        promise->finish();
    });
    job->start();
    return promise->future();
}

QFuture<void> CredentialStore::remove(const QString& key)
{
    m_values.remove(key);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setInsecureFallback(false);
    // The delete's outcome is not inspected: a failed delete neither logs nor changes
    // m_persistent, and the future resolves either way.
    connect(job, &QKeychain::Job::finished, this, [promise] { promise->finish(); });
    job->start();
    return promise->future();
}

} // namespace velmora::core
