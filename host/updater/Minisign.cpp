/*
 * Parses minisign public keys and signature files and checks data against them with libsodium. A
 * key arrives either as the Base64 of the two-line key file or as the bare key line, and both
 * paths end in parseKeyLine, which splits the 42-byte blob into algorithm tag, key id and Ed25519
 * key. verifyMinisign parses the signature text and requires its key id to match the trusted one.
 * It then checks the file signature, over a BLAKE2b-512 hash for "ED" or over the raw bytes for
 * "Ed", and after that the global signature over signature plus trusted comment. The other
 * overloads wrap a byte array in a buffer or parse the key string first.
 */
#include "Minisign.h"

#include <QBuffer>
#include <QList>

#include <sodium.h>

namespace velmora::updater {

namespace {

constexpr qsizetype kKeyIdBytes = 8;
constexpr qsizetype kPublicKeyBlobBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES; // 42
constexpr qsizetype kSignatureBlobBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;          // 74
// Both limits count the whole line, prefix included, and are compared with >=, so a line of
// exactly 1024 or 8192 bytes is refused.
constexpr qsizetype kMaxUntrustedLine = 1024;
constexpr qsizetype kMaxTrustedLine = 8192;
const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

bool sodiumReady()
{
    // The function-local static runs sodium_init once per process; a negative return marks
    // failure, and that result is cached, so a failed initialisation is never retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard Base64 with padding, and nothing else: the text must be exactly what encoding the
// decoded bytes gives back.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    // The decoder refuses characters outside the standard alphabet, and comparing the re-encoding
    // with the input then refuses any text that is not the one canonical encoding of its bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

// Lines without their terminators ("\n", a "\r" before it tolerated); a final newline ends the
// last line rather than starting an empty one.
QList<QByteArray> linesOf(const QByteArray& text)
{
    // Splitting "a\nb\n" gives ["a", "b", ""], and dropping the trailing empty entry leaves two
    // lines. Only one empty entry is dropped, so "a\n\n" keeps an empty second line, and empty
    // text yields no lines.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Every trailing "\r" is stripped from each line, not just one.
    for (QByteArray& line : lines)
        while (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// A refusal never carries a trusted comment, so callers cannot mistake an unverified comment for a
// checked one.
MinisignVerdict refused(const QString& reason) { return {false, reason, {}}; }

} // namespace

// The eight id bytes are reversed before hex encoding; for example, bytes 01 02 03 04 05 06 07 08
// print as "0807060504030201".
QString displayKeyId(const QByteArray& keyId)
{
    QByteArray reversed(keyId);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

std::optional<MinisignPublicKey> MinisignPublicKey::parseKeyLine(const QByteArray& line, QString* reason)
{
    // Trimming lets a key line that still has its newline or surrounding spaces pass the strict
    // Base64 check.
    const auto blob = strictBase64(line.trimmed());
    if (!blob) {
        *reason = QStringLiteral("the public key line is not valid Base64");
        return std::nullopt;
    }
    if (blob->size() != kPublicKeyBlobBytes) {
        *reason = QStringLiteral("the public key holds %1 bytes instead of %2").arg(blob->size()).arg(kPublicKeyBlobBytes);
        return std::nullopt;
    }
    if (!blob->startsWith("Ed")) {
        *reason = QStringLiteral("the public key's algorithm is not Ed25519");
        return std::nullopt;
    }
    // Bytes 0–1 are the algorithm tag, bytes 2–9 the key id, and bytes 10–41 the 32-byte Ed25519
    // key.
    return MinisignPublicKey{blob->mid(2, kKeyIdBytes), blob->mid(2 + kKeyIdBytes)};
}

std::optional<MinisignPublicKey> MinisignPublicKey::parse(const QString& encoded, QString* reason)
{
    // toLatin1 turns characters outside Latin-1 into '?', which the strict Base64 check then
    // refuses.
    const QByteArray text = encoded.trimmed().toLatin1();
    if (text.isEmpty()) {
        *reason = QStringLiteral("no public key was given");
        return std::nullopt;
    }
    const auto decoded = strictBase64(text);
    if (!decoded) {
        *reason = QStringLiteral("the public key is not valid Base64");
        return std::nullopt;
    }
    // Only the decoded length decides the form: 42 bytes means the text was the key line itself,
    // so it is parsed again from the original text; any other length is read as a Base64-encoded
    // key file.
    if (decoded->size() == kPublicKeyBlobBytes) // the bare key line
        return parseKeyLine(text, reason);
    const QList<QByteArray> lines = linesOf(*decoded);
    // Exactly two lines must remain after linesOf, so the key file's final newline is accepted but
    // an extra blank line is not.
    if (lines.size() != 2 || !lines[0].startsWith(kUntrustedPrefix)) {
        *reason = QStringLiteral("the public key text is not a comment line followed by a key line");
        return std::nullopt;
    }
    return parseKeyLine(lines[1], reason);
}

std::optional<MinisignSignature> MinisignSignature::parse(const QByteArray& text, QString* reason)
{
    const QList<QByteArray> lines = linesOf(text);
    // The four lines are the untrusted comment, the signature blob, the trusted comment and the
    // global signature, in that order.
    if (lines.size() != 4) {
        *reason = QStringLiteral("the signature has %1 lines instead of 4").arg(lines.size());
        return std::nullopt;
    }
    if (!lines[0].startsWith(kUntrustedPrefix) || lines[0].size() >= kMaxUntrustedLine) {
        *reason = QStringLiteral("the signature's first line is not an untrusted comment");
        return std::nullopt;
    }
    const auto blob = strictBase64(lines[1]);
    if (!blob) {
        *reason = QStringLiteral("the signature line is not valid Base64");
        return std::nullopt;
    }
    if (blob->size() != kSignatureBlobBytes) {
        *reason = QStringLiteral("the signature holds %1 bytes instead of %2").arg(blob->size()).arg(kSignatureBlobBytes);
        return std::nullopt;
    }
    MinisignSignature signature;
    // The 74-byte blob is a 2-byte tag, an 8-byte key id and a 64-byte signature; any tag other
    // than "ED" or "Ed" is refused before the key id is read.
    if (blob->startsWith("ED")) {
        signature.prehashed = true;
    } else if (blob->startsWith("Ed")) {
        signature.prehashed = false;
    } else {
        *reason = QStringLiteral("unsupported signature algorithm");
        return std::nullopt;
    }
    signature.keyId = blob->mid(2, kKeyIdBytes);
    signature.signature = blob->mid(2 + kKeyIdBytes);
    if (!lines[2].startsWith(kTrustedPrefix) || lines[2].size() >= kMaxTrustedLine) {
        *reason = QStringLiteral("the signature's third line is not a trusted comment");
        return std::nullopt;
    }
    // The comment is stored without its prefix because the global signature covers exactly these
    // bytes, appended to the signature bytes.
    signature.trustedComment = lines[2].mid(kTrustedPrefix.size());
    const auto global = strictBase64(lines[3]);
    if (!global) {
        *reason = QStringLiteral("the comment signature is not valid Base64");
        return std::nullopt;
    }
    if (global->size() != crypto_sign_BYTES) {
        *reason = QStringLiteral("the comment signature holds %1 bytes instead of %2").arg(global->size()).arg(crypto_sign_BYTES);
        return std::nullopt;
    }
    signature.globalSignature = *global;
    return signature;
}

MinisignVerdict verifyMinisign(QIODevice& data, const QByteArray& signatureText, const MinisignPublicKey& key)
{
    if (!sodiumReady())
        return refused(QStringLiteral("the signature library could not be initialised"));
    QString reason;
    const auto signature = MinisignSignature::parse(signatureText, &reason);
    if (!signature)
        return refused(reason);
    // Key ids are compared before any cryptography, so a package signed with another key is
    // refused with both ids in the form the minisign tool prints.
    if (signature->keyId != key.keyId)
        return refused(QStringLiteral("signed with key %1, but the trusted key is %2")
                           .arg(displayKeyId(signature->keyId), displayKeyId(key.keyId)));
    const auto* pk = reinterpret_cast<const unsigned char*>(key.key.constData());
    const auto* sig = reinterpret_cast<const unsigned char*>(signature->signature.constData());

    bool fileValid = false;
    // The prehashed form streams the device in 64 KiB chunks into an unkeyed BLAKE2b with the
    // 64-byte maximum output, so a large package is never held in memory at once.
    if (signature->prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (;;) {
            const qint64 n = data.read(chunk.data(), chunk.size());
            // A negative read refuses with the device's error text; zero ends the loop and
            // finalises the hash.
            if (n < 0)
                return refused(QStringLiteral("the package could not be read: %1").arg(data.errorString()));
            if (n == 0)
                break;
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()), quint64(n));
        }
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, hash, sizeof hash);
        fileValid = crypto_sign_verify_detached(sig, hash, sizeof hash, pk) == 0;
    } else {
        // The legacy form signs the raw bytes, so everything from the current position onward is
        // read and verified in one call.
        const QByteArray whole = data.readAll();
        fileValid = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(whole.constData()),
                                                quint64(whole.size()), pk)
                    == 0;
    }
    if (!fileValid)
        return refused(QStringLiteral("signature verification failed"));

    // The global signature is checked only after the file signature passes; because it covers the
    // file signature followed by the comment, the comment is bound to this exact signature.
    const QByteArray signedComment = signature->signature + signature->trustedComment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->globalSignature.constData()),
                                    reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                    quint64(signedComment.size()), pk)
        != 0)
        return refused(QStringLiteral("comment signature verification failed"));
    // Only this path returns valid, and only here is the trusted comment passed on.
    return {true, {}, signature->trustedComment};
}

MinisignVerdict verifyMinisign(const QByteArray& data, const QByteArray& signatureText, const MinisignPublicKey& key)
{
    // The buffer is opened read-only at position 0, so the whole array is checked.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return verifyMinisign(buffer, signatureText, key);
}

MinisignVerdict verifyMinisign(QIODevice& data, const QByteArray& signatureText, const QString& publicKey)
{
    QString reason;
    const auto key = MinisignPublicKey::parse(publicKey, &reason);
    if (!key)
        return refused(reason);
    return verifyMinisign(data, signatureText, *key);
}

std::optional<QByteArray> decodeManifestSignature(const QString& value, QString* reason)
{
    const QByteArray text = value.trimmed().toLatin1();
    // Text that already begins with the untrusted-comment prefix is returned from the original,
    // untrimmed value as UTF-8 rather than decoded.
    if (text.startsWith(kUntrustedPrefix))
        return value.toUtf8();
    const auto decoded = strictBase64(text);
    if (!decoded) {
        *reason = QStringLiteral("the manifest's signature is not valid Base64");
        return std::nullopt;
    }
    return decoded;
}

} // namespace velmora::updater
