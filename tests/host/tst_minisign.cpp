// Minisign verification against signatures made by Debian's minisign at test time: both
// algorithms, the trusted comment bound by its global signature, exact lengths, and one clear
// reason for every refusal; the public key in its built-in form; the release-check tool.

#include "Minisign.h"
#include "MinisignTool.h"

#include <QBuffer>
#include <QProcess>
#include <QTest>

using namespace velmora::updater;
using velmora::test::MinisignTool;

class TstMinisign : public QObject {
    Q_OBJECT

private:
    MinisignTool m_signer;
    MinisignTool m_other;
    // 18 bytes of text plus 100000 'x' bytes gives 100018; the byte flipped at offset 5000 lies
    // inside the run of 'x'.
    QByteArray m_file = QByteArrayLiteral("the package bytes\n") + QByteArray(100000, 'x');
    // Signatures shared by every data row, made once in initTestCase: m_prehashed and m_fromOther
    // carry the same trusted comment but come from different keys; m_legacy uses the legacy
    // algorithm.
    QByteArray m_prehashed;
    QByteArray m_legacy;
    QByteArray m_fromOther;

    // Parses the signer's public key afresh on each call; the dereference assumes the parse
    // succeeded, and the reason is discarded.
    MinisignPublicKey key() const
    {
        QString reason;
        return *MinisignPublicKey::parse(m_signer.publicKeyForm(), &reason);
    }

    // Splitting keeps the empty piece after a final newline, so joining restores it; indices are 0
    // untrusted comment, 1 signature, 2 trusted comment, 3 global signature.
    static QByteArray replaceLine(const QByteArray& text, int index, const QByteArray& line)
    {
        QList<QByteArray> lines = text.split('\n');
        lines[index] = line;
        return lines.join('\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A missing tool fails the test rather than skipping it, so a machine without minisign
        // cannot pass silently.
        if (!MinisignTool::available())
            QFAIL("Debian's minisign is needed (tools/debian-packages.txt)");
        QVERIFY2(m_signer.generate(), qPrintable(m_signer.error()));
        QVERIFY2(m_other.generate(), qPrintable(m_other.error()));
        m_prehashed = m_signer.signBytes(m_file, QStringLiteral("timestamp:1\tfile:velmora.tar.gz\thashed"));
        // The third argument asks for the legacy form, which the RW check below confirms.
        m_legacy = m_signer.signBytes(m_file, QStringLiteral("legacy vector"), true);
        m_fromOther = m_other.signBytes(m_file, QStringLiteral("timestamp:1\tfile:velmora.tar.gz\thashed"));
        QVERIFY(m_prehashed.contains("\nRU")); // "ED"
        QVERIFY(m_legacy.contains("\nRW"));    // "Ed"
        QVERIFY(!m_fromOther.isEmpty());
    }

    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("reason"); // empty: valid

        QByteArray flipped = m_file;
        // XOR with 1 changes only the lowest bit of a single byte.
        flipped[5000] = char(flipped[5000] ^ 0x01);
        const QList<QByteArray> lines = m_prehashed.split('\n');
        // The other key's signature carrying the trusted key's id: the check itself must refuse it.
        QByteArray forgedBlob = QByteArray::fromBase64(m_fromOther.split('\n')[1]);
        // The decoded blob is 2 algorithm bytes, 8 key id bytes and 64 signature bytes; replacing
        // bytes 2 to 9 passes the key id check, so only the Ed25519 check can refuse it.
        forgedBlob.replace(2, 8, key().keyId);

        QTest::newRow("pre-hashed") << m_file << m_prehashed << QString();
        QTest::newRow("legacy") << m_file << m_legacy << QString();
        // CRLF line ends are accepted as well as LF.
        QTest::newRow("CRLF lines") << m_file << QByteArray(m_prehashed).replace("\n", "\r\n") << QString();
        QTest::newRow("one flipped byte") << flipped << m_prehashed << QStringLiteral("signature verification failed");
        QTest::newRow("legacy, one flipped byte") << flipped << m_legacy << QStringLiteral("signature verification failed");
        QTest::newRow("another key")
            << m_file << m_fromOther
            << QStringLiteral("signed with key %1, but the trusted key is %2")
                   .arg(displayKeyId(QByteArray::fromBase64(m_fromOther.split('\n')[1]).mid(2, 8)), displayKeyId(key().keyId));
        QTest::newRow("another key under the trusted id")
            << m_file << replaceLine(m_prehashed, 1, forgedBlob.toBase64()) << QStringLiteral("signature verification failed");
        QTest::newRow("changed trusted comment")
            << m_file << replaceLine(m_prehashed, 2, "trusted comment: timestamp:1\tfile:velmora.tar.gz\thashed ")
            << QStringLiteral("comment signature verification failed");
        // Three lines joined without a final newline count as 3, not 4.
        QTest::newRow("three lines") << m_file << lines.mid(0, 3).join('\n') << QStringLiteral("the signature has 3 lines instead of 4");
        QTest::newRow("truncated signature line")
            << m_file << replaceLine(m_prehashed, 1, lines[1].left(lines[1].size() - 4))
            << QStringLiteral("the signature holds 72 bytes instead of 74");
        QTest::newRow("signature line cut mid-way")
            << m_file << replaceLine(m_prehashed, 1, lines[1].left(50)) << QStringLiteral("the signature line is not valid Base64");
        QTest::newRow("garbled signature line")
            << m_file << replaceLine(m_prehashed, 1, QByteArray(lines[1]).replace(10, 3, "%%%"))
            << QStringLiteral("the signature line is not valid Base64");
        QTest::newRow("unknown algorithm")
            << m_file << replaceLine(m_prehashed, 1, QByteArray("Xx" + QByteArray::fromBase64(lines[1]).mid(2)).toBase64())
            << QStringLiteral("unsupported signature algorithm");
        QTest::newRow("short comment signature")
            << m_file << replaceLine(m_prehashed, 3, QByteArray::fromBase64(lines[3]).left(63).toBase64())
            << QStringLiteral("the comment signature holds 63 bytes instead of 64");
        QTest::newRow("no untrusted comment")
            << m_file << replaceLine(m_prehashed, 0, "comment: x") << QStringLiteral("the signature's first line is not an untrusted comment");
        QTest::newRow("no trusted comment prefix")
            << m_file << replaceLine(m_prehashed, 2, "timestamp:1") << QStringLiteral("the signature's third line is not a trusted comment");
        // An empty signature counts as 0 lines, not as one empty line.
        QTest::newRow("empty") << m_file << QByteArray() << QStringLiteral("the signature has 0 lines instead of 4");
    }

    void verdicts()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, signature);
        QFETCH(QString, reason);
        const MinisignVerdict verdict = verifyMinisign(file, signature, key());
        QCOMPARE(verdict.reason, reason);
        // A signature is valid exactly when no reason is given, and a valid one always yields its
        // trusted comment.
        QCOMPARE(verdict.valid, reason.isEmpty());
        if (verdict.valid)
            QVERIFY(!verdict.trustedComment.isEmpty());
    }

    // The worked vector of the format's documentation, fixed here: the hash and both signatures
    // as libsodium must compute them, independent of the tool on this machine.
    void knownVector()
    {
        const QString keyForm = QString::fromLatin1(
            QByteArray("untrusted comment: minisign public key 43DA5558368A1640\n"
                       "RWRAFoo2WFXaQ2kjtgzZoyayTAf2EuNMareYv7Mz7LDRe7ieKJ6bMsrO\n")
                .toBase64());
        QCOMPARE(keyForm.size(), 152);
        const QByteArray signature = "untrusted comment: signature from minisign secret key\n"
                                     "RURAFoo2WFXaQwIllMgNGvmhylnR3OFEbN/mDhqp7vVbCbECV6jzrqz1juDe/CDy1XmCp6kzpkgfYVd/L+tTZ7XgpAbobVC2/gM=\n"
                                     "trusted comment: test vector 1\n"
                                     "utNeh8dw0DL7Xs/fKNIhVDvyub4GxxLWE/GaNpn8SbJOdGvOBqxX4clTYN4Rix+h8aXYLPFXxcd87WuZXDGLBQ==\n";
        QBuffer file;
        file.setData("hello minisign\n");
        file.open(QIODevice::ReadOnly);
        // This overload takes the file as a QIODevice and the key in its text form.
        const MinisignVerdict verdict = verifyMinisign(file, signature, keyForm);
        QVERIFY2(verdict.valid, qPrintable(verdict.reason));
        QCOMPARE(verdict.trustedComment, QByteArray("test vector 1"));
        QString reason;
        // displayKeyId prints the key id in the same upper-case hex the key file's comment shows.
        QCOMPARE(displayKeyId(MinisignPublicKey::parse(keyForm, &reason)->keyId), QStringLiteral("43DA5558368A1640"));
        // One added character in the file is enough to fail the verification.
        QCOMPARE(verifyMinisign(QByteArray("hello minisign!\n"), signature, *MinisignPublicKey::parse(keyForm, &reason)).reason,
                 QStringLiteral("signature verification failed"));
    }

    void publicKeyForms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("reason"); // empty: accepted
        // The second line of the public key file is the bare key line.
        const QByteArray keyLine = m_signer.publicKeyFile().split('\n')[1];
        QTest::newRow("two lines, Base64") << m_signer.publicKeyForm() << QString();
        QTest::newRow("bare key line") << QString::fromLatin1(keyLine) << QString();
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("no public key was given");
        QTest::newRow("not Base64") << QStringLiteral("not a key!") << QStringLiteral("the public key is not valid Base64");
        QTest::newRow("key line alone, Base64 again")
            << QString::fromLatin1(keyLine.toBase64()) << QStringLiteral("the public key text is not a comment line followed by a key line");
        QTest::newRow("short key")
            << QString::fromLatin1(("untrusted comment: k\n" + QByteArray::fromBase64(keyLine).left(41).toBase64() + "\n").toBase64())
            << QStringLiteral("the public key holds 41 bytes instead of 42");
        QTest::newRow("not Ed25519")
            << QString::fromLatin1(("untrusted comment: k\n" + ("EC" + QByteArray::fromBase64(keyLine).mid(2)).toBase64() + "\n").toBase64())
            << QStringLiteral("the public key's algorithm is not Ed25519");
    }

    void publicKeyForms()
    {
        QFETCH(QString, form);
        QFETCH(QString, reason);
        QString why;
        const auto parsed = MinisignPublicKey::parse(form, &why);
        QCOMPARE(why, reason);
        // The reason is empty exactly when parsing succeeds, and both accepted forms yield the
        // signer's key id.
        QCOMPARE(bool(parsed), reason.isEmpty());
        if (parsed)
            QCOMPARE(parsed->keyId, key().keyId);
    }

    // The release check: exit 0 for a valid package, 1 with the reason for a refused one; the
    // signature file may hold the text or its Base64 (the manifest's form).
    void verifyTool()
    {
        QTemporaryDir dir;
        const QString package = dir.filePath(QStringLiteral("velmora.tar.gz"));
        QFile out(package);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(m_file);
        out.close();
        // The first run below reads the signature from the package path plus ".minisig", where
        // signing leaves it; the returned text is also written in Base64 for the manifest form.
        const QByteArray signature = m_signer.sign(package, QStringLiteral("release"));
        QVERIFY2(!signature.isEmpty(), qPrintable(m_signer.error()));
        QFile encoded(dir.filePath(QStringLiteral("sig.b64")));
        QVERIFY(encoded.open(QIODevice::WriteOnly));
        encoded.write(signature.toBase64());
        encoded.close();

        auto run = [&](const QString& signatureFile, const QString& key, QByteArray* err) {
            QProcess tool;
            // The tool takes the package, the signature file and the key form, in that order.
            tool.start(QStringLiteral(VELMORA_VERIFY_TOOL), {package, signatureFile, key});
            // Waits at most 60 seconds; the exit code and standard error are then read.
            tool.waitForFinished(60000);
            *err = tool.readAllStandardError();
            return tool.exitCode();
        };
        QByteArray err;
        QCOMPARE(run(package + QStringLiteral(".minisig"), m_signer.publicKeyForm(), &err), 0);
        QCOMPARE(run(encoded.fileName(), m_signer.publicKeyForm(), &err), 0);
        QCOMPARE(run(package + QStringLiteral(".minisig"), m_other.publicKeyForm(), &err), 1);
        QVERIFY2(err.contains("signed with key"), err.constData());
        // ReadWrite keeps the contents, so only the byte at offset 7 is replaced before verifying
        // again.
        QVERIFY(out.open(QIODevice::ReadWrite));
        out.seek(7);
        out.write("?");
        out.close();
        QCOMPARE(run(package + QStringLiteral(".minisig"), m_signer.publicKeyForm(), &err), 1);
        // The refusal is exactly one line: "refused: " followed by the verdict's reason.
        QCOMPARE(err.trimmed(), QByteArray("refused: signature verification failed"));
    }
};

// A QCoreApplication is enough, since nothing here opens a window.
QTEST_GUILESS_MAIN(TstMinisign)
#include "tst_minisign.moc"
