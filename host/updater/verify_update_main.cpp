// velmora-verify-update PACKAGE SIGNATURE_FILE PUBLIC_KEY_BASE64
//
// Runs the updater's own signature check on a release before it is published: exit 0 when the
// package verifies, 1 with the reason on standard error when it is refused, 2 for usage errors.

#include "Minisign.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: velmora-verify-update PACKAGE SIGNATURE_FILE PUBLIC_KEY_BASE64\n");
        return 2;
    }
    QFile package(args[0]);
    if (!package.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "refused: the package cannot be read: %s\n", qPrintable(package.errorString()));
        return 1;
    }
    QFile signatureFile(args[1]);
    if (!signatureFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "refused: the signature file cannot be read: %s\n", qPrintable(signatureFile.errorString()));
        return 1;
    }
    // The file may hold the signature text itself or, as a manifest carries it, its Base64 form.
    QString reason;
    const auto signature = velmora::updater::decodeManifestSignature(QString::fromUtf8(signatureFile.readAll()), &reason);
    if (!signature) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(reason));
        return 1;
    }
    const auto verdict = velmora::updater::verifyMinisign(package, *signature, args[2]);
    if (!verdict.valid) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(verdict.reason));
        return 1;
    }
    std::printf("valid; trusted comment: %s\n", verdict.trustedComment.constData());
    return 0;
}
