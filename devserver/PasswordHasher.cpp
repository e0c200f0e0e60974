/*
 * Wraps libsodium for password storage and random bytes: initialize runs sodium_init and reports
 * whether it worked, hash makes a self-contained Argon2id string with interactive limits, verify
 * checks a password against such a string, and randomBytes fills a buffer from libsodium's
 * generator.
 */
#include "PasswordHasher.h"

#include <sodium.h>

namespace velmora::devserver {

bool PasswordHasher::initialize()
{
    // sodium_init gives 0 on first success, 1 when already initialized and -1 on failure, so both
    // non-negative results count as ready.
    return sodium_init() >= 0;
}

QString PasswordHasher::hash(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {}; // out of memory; callers treat an empty hash as a failure
    return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString &storedHash, const QString &password)
{
    const QByteArray stored = storedHash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    // An empty stored string, or one that cannot fit with its terminator in a
    // crypto_pwhash_STRBYTES buffer, fails without reaching libsodium.
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

QByteArray PasswordHasher::randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

} // namespace velmora::devserver
