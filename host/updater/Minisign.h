#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

namespace velmora::updater {

// A trusted minisign public key: the 8-byte key id and the 32-byte Ed25519 key.
struct MinisignPublicKey {
    QByteArray keyId;
    QByteArray key;

    // The form the application is built with: the Base64 encoding of the key file's two lines
    // (comment line and key line, each ending in a newline). The bare key line (56 Base64
    // characters, as `minisign -P` takes it) is accepted too. On failure returns nothing and sets
    // *reason.
    static std::optional<MinisignPublicKey> parse(const QString& encoded, QString* reason);
    // The key line alone.
    static std::optional<MinisignPublicKey> parseKeyLine(const QByteArray& line, QString* reason);
};

// A parsed signature file (`.minisig`): both lines of Base64 checked for their exact lengths.
struct MinisignSignature {
    bool prehashed = true; // `ED`: over BLAKE2b-512 of the file; `Ed` (legacy): over the file itself
    QByteArray keyId;      // 8 bytes
    QByteArray signature;  // 64 bytes
    QByteArray trustedComment; // without its prefix; only trustworthy after verification
    QByteArray globalSignature; // 64 bytes: signature || trusted comment

    static std::optional<MinisignSignature> parse(const QByteArray& text, QString* reason);
};

// The key id the way the minisign tool prints it (the 8 bytes as a little-endian integer, in hex).
QString displayKeyId(const QByteArray& keyId);

struct MinisignVerdict {
    bool valid = false;
    QString reason; // why the file was refused; empty when valid
    QByteArray trustedComment; // set when valid
};

// Checks `data` (read from its current position to the end) against the signature text with the
// trusted key: the key ids must match, the file signature must verify, and so must the global
// signature over the trusted comment.
MinisignVerdict verifyMinisign(QIODevice& data, const QByteArray& signatureText, const MinisignPublicKey& key);
MinisignVerdict verifyMinisign(const QByteArray& data, const QByteArray& signatureText, const MinisignPublicKey& key);
// The same with the key in its built-in form.
MinisignVerdict verifyMinisign(QIODevice& data, const QByteArray& signatureText, const QString& publicKey);

// The signature as an update manifest carries it: the Base64 encoding of the signature text. A
// value that already is signature text is taken as it is.
std::optional<QByteArray> decodeManifestSignature(const QString& value, QString* reason);

} // namespace velmora::updater
