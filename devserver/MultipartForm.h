#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora::devserver {

// A multipart/form-data body (RFC 7578) split into its parts. Parts reference copies of the
// body bytes; a malformed body yields isValid() == false rather than a partial result.
class MultipartForm
{
public:
    struct Part
    {
        QString name;
        QString fileName;
        QByteArray contentType;
        QByteArray data;
        bool isFile = false;
    };

    static MultipartForm parse(const QByteArray &contentTypeHeader, const QByteArray &body);

    bool isValid() const { return m_valid; }
    const QList<Part> &parts() const { return m_parts; }
    const Part *part(const QString &name) const;

private:
    bool m_valid = false;
    QList<Part> m_parts;
};

} // namespace velmora::devserver
