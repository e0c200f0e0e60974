#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::devserver {

// Argon2id password hashes through libsodium's crypto_pwhash_str (interactive limits). The stored
// string carries its own salt and parameters.
class PasswordHasher
{
public:
    static bool initialize(); // sodium_init; safe to call more than once
    static QString hash(const QString &password);
    static bool verify(const QString &storedHash, const QString &password);
    static QByteArray randomBytes(int count);
};

} // namespace velmora::devserver
