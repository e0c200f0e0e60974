#pragma once

// Debian's `minisign` run non-interactively in a temporary folder: a fresh key pair without a
// password, and signatures of files with it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace velmora::test {

class MinisignTool {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty(); }

    // Generates the key pair; false (with the tool's output in error()) when that failed.
    bool generate()
    {
        return run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), publicKeyPath(),
                    QStringLiteral("-s"), secretKeyPath()});
    }

    // Signs a file into `signaturePath` (pre-hashed by default, legacy on request); answers the
    // signature text, empty on failure.
    QByteArray sign(const QString& file, const QString& trustedComment, bool legacy = false, QString signaturePath = {})
    {
        if (signaturePath.isEmpty())
            signaturePath = file + QStringLiteral(".minisig");
        QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), secretKeyPath(), QStringLiteral("-m"), file,
                         QStringLiteral("-x"), signaturePath, QStringLiteral("-t"), trustedComment};
        if (legacy)
            args << QStringLiteral("-l");
        if (!run(args))
            return {};
        QFile out(signaturePath);
        return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
    }
    QByteArray signBytes(const QByteArray& bytes, const QString& trustedComment, bool legacy = false)
    {
        const QString path = m_dir.filePath(QStringLiteral("data-%1.bin").arg(++m_counter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        file.close();
        return sign(path, trustedComment, legacy);
    }

    // The two-line public key file, and the form the application is built with (its Base64).
    QByteArray publicKeyFile() const
    {
        QFile file(publicKeyPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString publicKeyForm() const { return QString::fromLatin1(publicKeyFile().toBase64()); }

    QString publicKeyPath() const { return m_dir.filePath(QStringLiteral("test.pub")); }
    QString secretKeyPath() const { return m_dir.filePath(QStringLiteral("test.key")); }
    QString error() const { return m_error; }

private:
    bool run(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MINISIGN_CONFIG_DIR"), m_dir.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("minisign"), args);
        process.closeWriteChannel();
        const bool done = process.waitForFinished(60000);
        m_error = QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_error;
    int m_counter = 0;
};

} // namespace velmora::test
