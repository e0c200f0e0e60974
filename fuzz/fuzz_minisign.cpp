// Signature files and keys of downloaded updates: whatever the download carries, the parser answers
// a signature of exact lengths or a reason, and nothing verifies unless it was signed with the
// trusted key. The trusted key here is a fixed test key; the seed corpus holds one genuine
// signature of kSignedText made with it, so mutations start from a valid file.

#include "FuzzSupport.h"
#include "Minisign.h"

#include <cstdint>

using namespace velmora::updater;

namespace {

// minisign -G; the public key file's key line.
constexpr char kTrustedKey[] = "RWQ+OeApu/Zu/gZqlOd0m1Z1+BgEWF9goBCDzrWB/k3Wp0NY1lfcue2O";
constexpr char kSignedText[] = "velmora update\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    QString reason;
    if (const std::optional<MinisignSignature> signature = MinisignSignature::parse(input, &reason)) {
        FUZZ_CHECK(signature->keyId.size() == 8);
        FUZZ_CHECK(signature->signature.size() == 64);
        FUZZ_CHECK(signature->globalSignature.size() == 64);
        FUZZ_CHECK(!signature->trustedComment.contains('\n'));
    } else {
        FUZZ_CHECK(!reason.isEmpty());
    }

    static const std::optional<MinisignPublicKey> trusted = MinisignPublicKey::parseKeyLine(kTrustedKey, nullptr);
    FUZZ_CHECK(trusted.has_value());
    const MinisignVerdict verdict = verifyMinisign(QByteArray(kSignedText), input, *trusted);
    FUZZ_CHECK(verdict.valid == verdict.reason.isEmpty());
    if (verdict.valid) {
        // Only the genuine signature verifies; the same signature over other bytes never does.
        FUZZ_CHECK(!verifyMinisign(QByteArray(kSignedText) + 'x', input, *trusted).valid);
    }

    // The same bytes as a key (both accepted forms) and as a manifest's signature value.
    QString keyReason;
    if (const std::optional<MinisignPublicKey> key = MinisignPublicKey::parse(QString::fromLatin1(input), &keyReason)) {
        FUZZ_CHECK(key->keyId.size() == 8 && key->key.size() == 32);
    } else {
        FUZZ_CHECK(!keyReason.isEmpty());
    }
    QString manifestReason;
    if (!decodeManifestSignature(QString::fromLatin1(input), &manifestReason))
        FUZZ_CHECK(!manifestReason.isEmpty());
    return 0;
}
